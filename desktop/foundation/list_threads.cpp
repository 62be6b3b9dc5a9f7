#include "desktop/foundation/list_threads.h"

#include <QDebug>
#include <QJsonArray>

using VarnekPC::FileInfo;
using VarnekPC::FileInfoList;

namespace {

constexpr RequestHeadings kListHeadings{"list file:", "error msg for list file:"};
const char* const kListFailed = QT_TRANSLATE_NOOP("FileInfoListThread", "获取文件列表失败");

bool isAreaRoot(const QString& path) {
  return path == QLatin1String("backup/") || path == QLatin1String("safebox/") ||
         path == QLatin1String("share/");
}

QJsonArray textArray(const QStringList& texts) { return QJsonArray::fromStringList(texts); }

QJsonObject listDataOf(const QJsonObject& answer) {
  return answer.value(QLatin1String("data")).toObject();
}

int pagesOf(const QJsonObject& data) {
  return VarnekPC::replyIntOnly(data.value(QLatin1String("pages")));
}

// "files" as a list; missing, null or another type is empty.
QJsonArray filesOf(const QJsonObject& data) { return data.value(QLatin1String("files")).toArray(); }

// What one entry can take in an answer: a 4 KiB path with its backslashes escaped, its name,
// tags and numbers, with room to spare; and the frame around the entries.
constexpr qint64 kEntryBytes = 16 << 10;
constexpr qint64 kFrameBytes = 64 << 10;
// Area roots come unpaged: every backup client, safebox client or share at once.
constexpr int kRootEntries = 10000;

// How many entries a page keeps: those asked for; a peer that sends more would otherwise fill
// the window with them. The rest are dropped, told once.
int keptCount(const QJsonArray& files, int limit, const char* heading) {
  if (files.size() <= limit) return files.size();
  qDebug().noquote() << heading << "kept" << limit << "of" << files.size() << "entries";
  return limit;
}

qint64 pageAnswerLimit(int entries) {
  return qMin(kFrameBytes + qint64(entries) * kEntryBytes, kWholeListLimit);
}

int pageEntries(int num) { return num > 0 ? qMin(num, kRootEntries) : kRootEntries; }

// The fields every listing reads alike.
FileInfo commonEntry(const QJsonObject& entry) {
  FileInfo info;
  info.id = VarnekPC::replyIntOnly(entry.value(QLatin1String("id")));
  info.name = entry.value(QLatin1String("name")).toString();
  info.path = VarnekPC::slashPath(entry.value(QLatin1String("path")).toString());
  info.size = VarnekPC::replySize(entry.value(QLatin1String("size")));
  info.type = entry.value(QLatin1String("type")).toString();
  info.isdir = info.type == QLatin1String("dir");
  info.uid = VarnekPC::replyIntOrText(entry.value(QLatin1String("uid")));
  info.gid = VarnekPC::replyIntOrText(entry.value(QLatin1String("gid")));
  return info;
}

// The fields an index entry ("listdb", "searchdb") adds; `showtime` is left to the caller.
FileInfo indexEntry(const QJsonObject& entry) {
  FileInfo info = commonEntry(entry);
  info.cttime = VarnekPC::replyNumber(entry.value(QLatin1String("cttime")));
  info.modtime = VarnekPC::replyNumber(entry.value(QLatin1String("modtime")));
  info.sttime = VarnekPC::replyNumber(entry.value(QLatin1String("sttime")));
  info.showpath = info.path;
  info.duration = VarnekPC::replyIntOnly(entry.value(QLatin1String("duration")));
  return info;
}

QVariant listVariant(const FileInfoList& list) { return QVariant::fromValue(list); }

}  // namespace

QJsonValue categoryFtype(const QString& ftype, const QString& docfilter) {
  if (ftype != QLatin1String("docall")) return ftype;
  if (docfilter != QLatin1String("docall")) return docfilter;
  return QJsonArray{"doc", "xls", "txt", "pdf", "ppt"};
}

// ---- FileInfoListThread ----

FileInfoListThread::FileInfoListThread(int area, QString path, QString showpath, QString ftype,
                                       QString order, int page, int num, SettingsStore* config,
                                       ErrorHandle* errorHandle)
    : RequestThread(config, errorHandle, kFileRoute, kListHeadings, kListFailed),
      m_area(area),
      m_path(isAreaRoot(path) ? QString() : path),
      m_showpath(showpath),
      m_hideRemovedShares(showpath == QLatin1String("share/")),
      m_entries(m_path.isEmpty() ? kRootEntries : pageEntries(num)) {
  setRequest("list", listParams(ftype, order, page, num));
}

FileInfoListThread::FileInfoListThread(int area, QStringList clients, QString path,
                                       QString showpath, QString ftype, QString order, int page,
                                       int num, SettingsStore* config, ErrorHandle* errorHandle)
    : RequestThread(config, errorHandle, kFileRoute, kListHeadings, kListFailed),
      m_area(area),
      m_path(isAreaRoot(path) ? QString() : path),
      m_showpath(showpath),
      m_hideRemovedShares(showpath == QLatin1String("share/")),
      m_entries(m_path.isEmpty() ? kRootEntries : pageEntries(num)) {
  QJsonObject params = listParams(ftype, order, page, num);
  params.insert("client", textArray(clients));
  setRequest("list", params);
}

FileInfoListThread::~FileInfoListThread() { stopAndWait(); }

QJsonObject FileInfoListThread::listParams(const QString& ftype, const QString& order, int page,
                                           int num) {
  QJsonObject params{
      {"area", m_area}, {"ftype", ftype}, {"order", order}, {"num", num}, {"page", page}};
  if (!m_path.isEmpty()) params.insert("path", m_path);
  return params;
}

qint64 FileInfoListThread::replyLimit() const { return pageAnswerLimit(m_entries); }

void FileInfoListThread::readAnswer(const QJsonObject& answer) {
  const QJsonObject data = listDataOf(answer);
  const bool listedRoot = m_area == 0 || m_path.isEmpty();
  const QJsonArray files = filesOf(data);
  FileInfoList list;
  for (int i = 0, kept = keptCount(files, m_entries, "list file:"); i < kept; ++i) {
    const QJsonObject entry = files.at(i).toObject();
    if (m_hideRemovedShares && VarnekPC::replyIntOnly(entry.value("fdelete")) == 1) continue;
    FileInfo info = commonEntry(entry);
    info.showtime = VarnekPC::replyNumber(entry.value(QLatin1String("modtime")));
    info.udelete = VarnekPC::replyIntOnly(entry.value(QLatin1String("udelete")));
    info.showpath =
        VarnekPC::folderShowpath(info.path, info.name, info.type, m_showpath, listedRoot);
    list << info;
  }
  emit myfinished(listVariant(list), pagesOf(data));
}

// ---- FileDBThread ----

FileDBThread::FileDBThread(QList<int> areas, QString uuid, QString ftype, QString order, int page,
                           int num, SettingsStore* config, ErrorHandle* errorHandle)
    : RequestThread(config, errorHandle, kFileRoute, {nullptr, "error msg for filedb:"},
                    QT_TRANSLATE_NOOP("FileDBThread", "获取分类文件失败")),
      m_ftype(ftype),
      m_order(order),
      m_entries(pageEntries(num)) {
  QJsonArray areaArray;
  for (int area : areas) areaArray << area;
  QJsonObject params{{"ftype", categoryFtype(ftype, config->docfilter)},
                     {"area", areaArray},
                     {"num", num},
                     {"page", page},
                     {"order", order}};
  if (!uuid.isEmpty() && uuid != QLatin1String("all")) params.insert("uuid", uuid);
  setRequest("listdb", params);
}

FileDBThread::~FileDBThread() { stopAndWait(); }

qint64 FileDBThread::replyLimit() const { return pageAnswerLimit(m_entries); }

void FileDBThread::readAnswer(const QJsonObject& answer) {
  const QJsonObject data = listDataOf(answer);
  const QJsonArray files = filesOf(data);
  // Pictures sorted by shot time show it; one without a shot time falls back to its creation
  // time, so it still lands in a dated group.
  const bool shotTime =
      m_ftype == QLatin1String("pic") && m_order.startsWith(QLatin1String("sttime"));
  FileInfoList list;
  for (int i = 0, kept = keptCount(files, m_entries, "filedb:"); i < kept; ++i) {
    const QJsonObject entry = files.at(i).toObject();
    FileInfo info = indexEntry(entry);
    info.showtime = shotTime && info.sttime >= 1.0 ? info.sttime : info.cttime;
    info.album_name = entry.value(QLatin1String("album_name")).toString();
    info.artist = entry.value(QLatin1String("artist")).toString();
    list << info;
  }
  emit myfinished(listVariant(list), pagesOf(data));
}

// ---- SearchFileInfoListThread ----

SearchFileInfoListThread::SearchFileInfoListThread(QString pattern, QStringList clients,
                                                   QString path, QString uuid, QString ftype,
                                                   QString order, SettingsStore* config,
                                                   ErrorHandle* errorHandle)
    : RequestThread(config, errorHandle, "quorrelapi/file", {"search "},
                    QT_TRANSLATE_NOOP("SearchFileInfoListThread", "搜索文件失败")) {
  QJsonObject params{{"path", path},
                     {"num", kSearchHits},
                     {"ftype", categoryFtype(ftype, config->docfilter)},
                     {"pattern", pattern},
                     {"order", order},
                     {"client", textArray(clients)}};
  if (!uuid.isEmpty() && uuid != QLatin1String("all")) params.insert("uuid", uuid);
  setRequest("searchdb", params);
}

SearchFileInfoListThread::~SearchFileInfoListThread() { stopAndWait(); }

qint64 SearchFileInfoListThread::replyLimit() const { return pageAnswerLimit(kSearchHits); }

void SearchFileInfoListThread::readAnswer(const QJsonObject& answer) {
  const QJsonObject data = listDataOf(answer);
  const QJsonArray files = filesOf(data);
  FileInfoList list;
  for (int i = 0, kept = keptCount(files, kSearchHits, "search:"); i < kept; ++i) {
    FileInfo info = indexEntry(files.at(i).toObject());
    info.showtime = info.modtime;
    list << info;
  }
  emit myfinished(listVariant(list), pagesOf(data));
}
