/*
 * Fetches folder, category and search listings in worker threads and keeps the delivered entries
 * as table rows, together with paging and selection state. A refresh or search resets the paging,
 * clears the rows and picks a thread by the host's file type; the answer returns through
 * connectThread to a slot that fills the rows and emits the closing signals. The worker callbacks
 * compare the generation they captured with m_generation, so starting a new listing leaves older
 * answers without effect, while further pages share the generation of their first page.
 */
#include "desktop/browser/file_model.h"

#include <QDebug>
#include <QItemSelectionModel>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/browser_resources.h"
#include "desktop/foundation/list_threads.h"
#include "desktop/foundation/settings_store.h"

namespace {

// Indexed directly by the sort setting, so the order here must match the numeric values of SortKey
// from kName to kDuration.
const char* const kSortKeys[] = {"name", "time", "size", "duration"};

// "docall", "pic", "audio", "video" for the categories documents to video.
QString categoryFtype(FileType fileType) {
  // The index is the distance from kDocuments, so the four categories must stay consecutive in
  // FileType and callers must pass nothing but a category. Pictures lie one after documents and
  // give "pic".
  static const char* const kinds[] = {"docall", "pic", "audio", "video"};
  return QString::fromLatin1(kinds[code(fileType) - code(FileType::kDocuments)]);
}

}  // namespace

QString listOrder(int sorttypeone, int sorttypetwo) {
  // The setting is a plain int, so it is checked before it indexes the table. Key 2 in ascending
  // order gives "size_asc"; a second setting other than ascending counts as descending.
  if (sorttypeone < code(SortKey::kName) || sorttypeone > code(SortKey::kDuration))
    return QStringLiteral("none");
  return QString::fromLatin1(kSortKeys[sorttypeone]) + (sorttypetwo == code(SortOrder::kAscending)
                                                            ? QStringLiteral("_asc")
                                                            : QStringLiteral("_desc"));
}

QString searchOrder(int sorttypeone, int sorttypetwo, int fileType) {
  // Duration has to be caught here, because listOrder would accept it and return a duration order.
  if (sorttypeone == code(SortKey::kDuration)) return QStringLiteral("none");
  const QString order = listOrder(sorttypeone, sorttypetwo);
  const FileType type = fileTypeOf(fileType);
  // The prefix turns "time_desc" into "sttime_desc"; name and size sorts of the same file types
  // keep the plain form.
  if (sorttypeone == code(SortKey::kTime) &&
      (type == FileType::kPictures || type == FileType::kVideo))
    return "st" + order;
  return order;
}

FileModel::FileModel(BrowserHost* host, SettingsStore* config, ErrorHandle* errors, QObject* parent)
    : QAbstractTableModel(parent), m_host(host), m_config(config), m_errors(errors) {
  initBrowserResources();
  connect(this, &FileModel::tokentimeout, this, [this] { m_host->OnTokenTimeOut(); });
}

FileModel::~FileModel() { qDebug() << "delete SFileModel"; }

// The empty reset changes no row or flag. It makes attached views ask for everything again,
// including the column count, which depends on the show mode; their selection models drop their
// selection on it.
void FileModel::resetView() {
  beginResetModel();
  endResetModel();
}

void FileModel::refresh() { refresh(QString(), QString()); }

void FileModel::refresh(QString path, QString showpath) {
  // Cleared before modelchanged, so a slot that reads shownSearch() already finds a listing and no
  // search.
  m_search.clear();
  emit modelchanged();
  beginRequest();
  emit loadingBegun();
  clearRows();
  emit getfilenull(code(EmptyPage::kNone));
  // An empty argument stands for the host's current location, which is how the overload without
  // arguments reloads the present place. Each argument falls back on its own.
  if (path.isEmpty()) path = m_host->currentArea();
  if (showpath.isEmpty()) showpath = m_host->currentPath();
  requestListing(path, showpath);
}

// Called for a new listing or search but not by nextPage, whose answers must still pass the
// generation check. A page count of 0 keeps hasNextPage() false until an answer arrives.
void FileModel::beginRequest() {
  ++m_generation;
  m_page = 0;
  m_maxpage = 0;
  m_anchor = 0;
}

void FileModel::clearRows() {
  beginResetModel();
  m_rows.clear();
  // The flag describes the last row, so it has to fall together with the rows; applyPage would
  // otherwise compute its insert position one too low.
  m_safeboxRow = false;
  endResetModel();
}

void FileModel::requestListing(const QString& path, const QString& showpath) {
  const QString order = listOrder(m_config->sorttypeone, m_config->sorttypetwo);
  // Only requestFolder sets the path again. It stays empty for a category, so no safebox row can
  // be derived from an earlier folder.
  m_listpath.clear();
  const FileType fileType = m_host->fileType();
  if (isCategory(fileType))
    requestIndex(fileType, order);
  else
    requestFolder(fileType, path, showpath, order);
}

// Listing and search of a category both take the uuid from here, so they cover the same devices.
QString FileModel::categoryUuid(FileType fileType) const {
  if ((fileType == FileType::kDocuments || fileType == FileType::kAudio) &&
      m_host->selectedClientKind() == "ios")
    return QStringLiteral("all");
  return m_host->currentDeviceUuid();
}

void FileModel::requestIndex(FileType fileType, const QString& order) {
  const QString ftype = categoryFtype(fileType);
  auto* thread = new FileDBThread({0}, categoryUuid(fileType), ftype, order, m_page, kPageSize,
                                  m_config, m_errors);
  connectThread(thread, &FileModel::getfilesdb, &FileModel::geterror);
  emit listingRequested(fileType);
}

void FileModel::requestFolder(FileType fileType, const QString& path, const QString& showpath,
                              const QString& order) {
  QStringList clients;
  bool safebox = false;
  // The exact comparison limits the client filter to the backup root. Below it a path such as
  // "backup/ab" goes out without a filter, since the folder already belongs to one client.
  if (path == "backup/") {
    if (fileType == FileType::kPcBackups) clients = QStringList{"win"};
    if (fileType == FileType::kMobileBackups) clients = QStringList{"android", "ios"};
    safebox = fileType == FileType::kSafebox;
  } else if (fileType == FileType::kSafebox) {
    clients = QStringList{"android", "ios"};
    safebox = true;
  } else {
    // The safebox row of a PC client carries a "safebox/" path while the file type is still a
    // backup type, so the path decides here.
    safebox = path.startsWith("safebox");
  }
  // The safebox wins over the server share: "safebox/ab" gives 2, the share 1 and everything else
  // 0.
  const int area = safebox ? 2 : (fileType == FileType::kServerShare ? 1 : 0);
  // Kept until the answer arrives, when appendSafeboxRow reads the client's uuid out of it.
  m_listpath = path;
  FileInfoListThread* thread =
      clients.isEmpty() ? new FileInfoListThread(area, path, showpath, "all", order, m_page,
                                                 kPageSize, m_config, m_errors)
                        : new FileInfoListThread(area, clients, path, showpath, "all", order,
                                                 m_page, kPageSize, m_config, m_errors);
  connectThread(thread, &FileModel::getfiles, &FileModel::geterror);
  emit listingRequested(fileType);
}

// The thread belongs to nobody and deletes itself; its answers reach the model only while the
// model lives and the listing is still the current one.
template <class Thread>
void FileModel::connectThread(Thread* thread, void (FileModel::*done)(QVariant, int),
                              void (FileModel::*error)(int, QString)) {
  // Copied into both lambdas, so each answer is compared with the value from the time of its
  // request and not with a later one.
  const int generation = m_generation;
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  // Passing the model as context object makes Qt run the lambda in the model's thread and cut the
  // connection when the model is destroyed.
  connect(thread, &Thread::myfinished, this, [this, generation, done](QVariant var, int max) {
    if (generation == m_generation) (this->*done)(var, max);
  });
  connect(thread, &Thread::myerror, this, [this, generation, error](int code, QString msg) {
    if (generation == m_generation) (this->*error)(code, msg);
  });
  // Started only after the connections stand, so no early answer or error can be lost.
  thread->start(QThread::InheritPriority);
}

void FileModel::getfiles(QVariant var, int maxpage) {
  applyPage(var.value<VarnekPC::FileInfoList>(), maxpage, true);
}

void FileModel::getfilesdb(QVariant var, int maxpage) {
  applyPage(var.value<VarnekPC::FileInfoList>(), maxpage, false);
}

void FileModel::applyPage(const VarnekPC::FileInfoList& delivered, int maxpage, bool withSafebox) {
  // m_page still holds the requested page, so page 0 replaces the rows and later pages are added.
  // For the page count below, an empty page 3 with a claimed count of 10 yields 4, and
  // hasNextPage() turns false.
  const bool first = m_page == 0;
  if (first) {
    beginResetModel();
    m_rows = delivered;
    m_safeboxRow = false;
    if (withSafebox) appendSafeboxRow();
    endResetModel();
  } else if (!delivered.isEmpty()) {
    // Later pages go in before the safebox entry, which stays the last row.
    const int at = m_rows.size() - (m_safeboxRow ? 1 : 0);
    // The last index is inclusive, which is why empty pages are kept out of this branch. With 201
    // rows including the safebox entry and 50 new ones, rows 200 to 249 are announced and the
    // entry moves to 250.
    beginInsertRows(QModelIndex(), at, at + delivered.size() - 1);
    for (int i = 0; i < delivered.size(); ++i) m_rows.insert(at + i, delivered.at(i));
    endInsertRows();
  }
  if (m_rows.isEmpty()) EmptySendSig();
  // A page without entries ends the listing, whatever page count a malformed answer claims.
  m_maxpage = delivered.isEmpty() ? qMin(maxpage, m_page + 1) : maxpage;
  emit loadingEnded(LoadEnd::kLoaded);
  if (first)
    emit getfilesover();
  else
    emit getfilesaddover();
}

// The root folder of a PC client ("backup/<uuid>") with entries shows that client's safebox
// as one more folder after them.
bool FileModel::appendSafeboxRow() {
  // Skipping empty parts makes "backup/ab" and "backup/ab/" equal. Exactly two parts mean a
  // client's root; the backup root has one and a subfolder more.
  const QStringList parts = m_listpath.split('/', Qt::SkipEmptyParts);
  if (m_host->fileType() != FileType::kPcBackups || !m_listpath.startsWith("backup") ||
      m_rows.isEmpty() || parts.size() != 2)
    return false;
  // Copying a real row fills the remaining fields with that client's values; the ones that must
  // differ are overwritten below.
  VarnekPC::FileInfo entry = m_rows.first();
  entry.name = QStringLiteral("保险箱");
  entry.path = "safebox/" + parts.at(1);
  // value(1) yields an empty string when the shown path has no second part, where at(1) would need
  // one to exist.
  entry.showpath = "safebox/" + entry.showpath.split('/').value(1);
  // Opening it enters the safebox, so it is a folder whatever the first row was.
  entry.type = QStringLiteral("dir");
  entry.isdir = true;
  entry.selected = false;
  // No insert signal is needed, because applyPage calls this between beginResetModel and
  // endResetModel.
  m_rows.append(entry);
  m_safeboxRow = true;
  return true;
}

void FileModel::nextPage() {
  emit loadingBegun();
  // The page advances before the check. With a count of 3, page 0 becomes 1 and is requested;
  // after a search the count is 1, so the call ends at once without a request.
  ++m_page;
  if (m_page >= m_maxpage) {
    emit loadingEnded(LoadEnd::kNothing);
    emit getfilesover();
    return;
  }
  emit modelchanged();
  requestListing(m_host->currentArea(), m_host->currentPath());
}

void FileModel::searchRefresh(QString name) {
  m_search = name;
  emit modelchanged();
  // Runs for an empty text too, so answers to the previous request can no longer fill the cleared
  // list.
  beginRequest();
  emit loadingBegun();
  clearRows();
  emit getfilenull(code(EmptyPage::kNone));
  if (name.isEmpty()) {
    emit loadingEnded(LoadEnd::kNothing);
    emit getfilesover();
    return;
  }
  const FileType fileType = m_host->fileType();
  const QString order = searchOrder(m_config->sorttypeone, m_config->sorttypetwo, code(fileType));
  QString ftype = QStringLiteral("all");
  QString uuid = QStringLiteral("all");
  QString path = QStringLiteral("/");
  QStringList clients;
  if (fileType == FileType::kPcBackups) clients = QStringList{"win"};
  if (fileType == FileType::kMobileBackups) clients = QStringList{"android", "ios"};
  // A category is searched by kind and device from "/", other places by the current area with kind
  // and device left at "all".
  if (isCategory(fileType)) {
    ftype = categoryFtype(fileType);
    uuid = categoryUuid(fileType);
  } else {
    path = m_host->currentArea();
  }
  auto* thread =
      new SearchFileInfoListThread(name, clients, path, uuid, ftype, order, m_config, m_errors);
  connectThread(thread, &FileModel::getsearchfiles, &FileModel::getsearcherror);
  emit searchRequested();
}

// The whole result replaces the rows in one reset, so the delivered page count is ignored.
void FileModel::getsearchfiles(QVariant var, int) {
  beginResetModel();
  m_rows = var.value<VarnekPC::FileInfoList>();
  m_safeboxRow = false;
  endResetModel();
  m_maxpage = 1;  // a search never pages
  emit loadingEnded(LoadEnd::kLoaded);
  emit getfilesover();
  if (m_rows.isEmpty()) emit getfilenull(code(EmptyPage::kSearch));
}

void FileModel::geterror(int, QString) { failed(LoadEnd::kListFailed); }

void FileModel::getsearcherror(int code, QString) {
  // The list is cleared and its signals are sent before the token timeout is reported, so its
  // receivers find the model already settled.
  failed(LoadEnd::kSearchFailed);
  if (code == -40001) emit tokentimeout();
}

void FileModel::failed(LoadEnd end) {
  // A failed later page also removes the pages loaded before it.
  clearRows();
  emit loadingEnded(end);
  emit getfilesover();
  // Bare, the cleared list would read as a place without files.
  emit getfilenull(
      code(end == LoadEnd::kSearchFailed ? EmptyPage::kSearchFailed : EmptyPage::kListFailed));
}

// Does not look at the rows itself; applyPage calls it once they are known to be empty. A place
// without a code of its own emits nothing.
void FileModel::EmptySendSig() {
  EmptyPage page = EmptyPage::kNone;
  switch (m_host->currentWorkStation()) {
    case WorkStation::kCategory:
      switch (m_host->fileType()) {
        case FileType::kMobileBackups:
          page = EmptyPage::kMobileBackups;
          break;
        case FileType::kDocuments:
          page = EmptyPage::kDocuments;
          break;
        case FileType::kPictures:
          page = EmptyPage::kPictures;
          break;
        case FileType::kAudio:
          page = EmptyPage::kMusic;
          break;
        case FileType::kVideo:
          page = EmptyPage::kVideo;
          break;
        default:
          break;
      }
      break;
    case WorkStation::kShare:
      page = EmptyPage::kServerShare;
      break;
    case WorkStation::kSafebox:
      page = EmptyPage::kSafebox;
      break;
    case WorkStation::kBackup:
      page = EmptyPage::kPcBackups;
      break;
    default:
      break;
  }
  if (page != EmptyPage::kNone) emit getfilenull(code(page));
}

void FileModel::selectRow(int row) {
  if (row < 0 || row >= m_rows.size()) return;
  m_rows[row].selected = true;
  // The anchor is the fixed end of a later selectRange; deselectRow leaves it where it is.
  m_anchor = row;
}

void FileModel::deselectRow(int row) {
  if (row < 0 || row >= m_rows.size()) return;
  m_rows[row].selected = false;
}

void FileModel::selectRange(int row) {
  if (row < 0 || row >= m_rows.size()) return;
  const int low = qMin(row, m_anchor);
  const int high = qMax(row, m_anchor);
  // Rows outside the range lose their flag, so a range replaces the selection. With the anchor at
  // 5, row 2 selects 2 to 5, and row 7 afterwards selects 5 to 7.
  for (int i = 0; i < m_rows.size(); ++i) m_rows[i].selected = i >= low && i <= high;
}

void FileModel::selectAll() {
  for (VarnekPC::FileInfo& info : m_rows) info.selected = true;
  emit allSelected(m_rows.size(), m_rows.size() == 1 && m_rows.first().isdir);
}

void FileModel::clearSelection() {
  for (VarnekPC::FileInfo& info : m_rows) info.selected = false;
  emit selectionCleared();
}

int FileModel::selectedCount() const {
  const ShowMode mode = showModeOf(m_config->showmode);
  if (mode == ShowMode::kGrid) {
    int count = 0;
    for (const VarnekPC::FileInfo& info : m_rows) count += info.selected ? 1 : 0;
    return count;
  }
  // The QPointer becomes null when the selection model is destroyed, and the count is then 0.
  if (mode != ShowMode::kList || !m_detailsSelection) return 0;
  int count = 0;
  // The selection model lists cells, not rows: three full rows in four columns give twelve
  // indexes. Counting column 0 alone takes each row once.
  for (const QModelIndex& index : m_detailsSelection->selectedIndexes())
    count += index.column() == 0 && index.row() >= 0 && index.row() < m_rows.size() ? 1 : 0;
  return count;
}

VarnekPC::FileInfoList FileModel::selectedFiles() {
  // The member is rebuilt on each call from the same source that selectedCount uses for the
  // current show mode.
  m_selectedRows.clear();
  const ShowMode mode = showModeOf(m_config->showmode);
  if (mode == ShowMode::kGrid) {
    for (const VarnekPC::FileInfo& info : m_rows)
      if (info.selected) m_selectedRows << info;
  } else if (mode == ShowMode::kList && m_detailsSelection) {
    for (const QModelIndex& index : m_detailsSelection->selectedIndexes())
      if (index.column() == 0 && index.row() >= 0 && index.row() < m_rows.size())
        m_selectedRows << m_rows.at(index.row());
  }
  return m_selectedRows;
}
