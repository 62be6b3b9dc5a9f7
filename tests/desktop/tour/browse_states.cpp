// The main window in four browsing places: pictures on the timeline, documents filtered to PDF,
// audio by singer and a shared folder. The window is driven as the user would (left column,
// tool bar buttons, opening a folder); its requests get answers from a small script behind the
// HTTP helpers' test seam, so no server runs.
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include "desktop/browser/file_model.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnails.h"
#include "desktop/shell/main_widget.h"
#include "desktop/widgets/xpush_button.h"
#include "tests/desktop/tour/tour.h"

namespace {

QByteArray okAnswer(const QJsonValue& data) {
  return QJsonDocument(QJsonObject{{"result", true}, {"data", data}})
      .toJson(QJsonDocument::Compact);
}

// One page holds the whole listing; answer() looks at no page number and would repeat the same
// files for a second one.
QByteArray page(const QJsonArray& files) {
  return okAnswer(QJsonObject{{"files", files}, {"pages", 1}});
}

// Local time in seconds. Midday keeps each entry well away from the edges of its date.
double noon(int y, int m, int d) {
  return double(QDateTime(QDate(y, m, d), QTime(12, 0)).toSecsSinceEpoch());
}

// All three times are equal, so a view shows the same day whichever one it goes by. Size and id
// are the same for every entry.
QJsonObject entry(const QString& name, const QString& path, const QString& type, double time) {
  return QJsonObject{{"name", name},    {"path", path},   {"type", type},   {"size", 2400000},
                     {"modtime", time}, {"cttime", time}, {"sttime", time}, {"id", 1}};
}

QJsonArray pictures() {
  QJsonArray files;
  const double days[] = {noon(2024, 5, 18), noon(2024, 5, 3), noon(2023, 12, 24)};
  // Seven, three and four pictures: two groups in May 2024 and one in December 2023. The day index
  // leads each name, so IMG_06 is the last of the first day and IMG_10 the first of the second.
  const int counts[] = {7, 3, 4};
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < counts[d]; ++i) {
      const QString name = QStringLiteral("IMG_%1%2.jpg").arg(d).arg(i);
      files << entry(name, "\\backup\\a1\\DCIM\\" + name, "pic", days[d]);
    }
  return files;
}

QJsonArray documents() {
  QJsonArray files;
  const QStringList names = {"2024年度报告.pdf", "租房合同.pdf", "boarding-pass.pdf",
                             "产品说明书.pdf", "invoice-0412.pdf"};
  // Dates run from 1 to 5 April, one per document, giving the list a definite order by time.
  for (int i = 0; i < names.size(); ++i)
    files << entry(names[i], "\\backup\\a1\\Download\\" + names[i], "doc", noon(2024, 4, 1 + i));
  return files;
}

QJsonArray songs() {
  QJsonArray files;
  // Matched to titles by index: the loop runs over titles, so both lists must keep the same length
  // and order.
  const QStringList artists = {"周杰伦", "周杰伦", "周杰伦", "Adele", "Adele", "#"};
  const QStringList titles = {"晴天.mp3",  "七里香.mp3",  "稻香.mp3",
                              "Hello.mp3", "Skyfall.mp3", "录音 03.m4a"};
  for (int i = 0; i < titles.size(); ++i) {
    QJsonObject song = entry(titles[i], "\\backup\\a1\\Music\\" + titles[i], "music", 1.6e9);
    song["artist"] = artists[i];
    song["album_name"] = QStringLiteral("专辑");
    // Durations climb from 200 to 285, so no two rows look alike.
    song["duration"] = 200 + i * 17;
    files << song;
  }
  return files;
}

QJsonArray shareRoots() {
  QJsonArray files;
  // shareFolderState opens row 0 and shareFolder() holds the contents of 家庭照片, so that folder is
  // listed first.
  for (const QString& name : {"家庭照片", "项目资料", "movies"})
    files << entry(name, "\\srv\\" + name, "dir", noon(2024, 3, 9));
  return files;
}

// Paths here must stay below the first entry of shareRoots(). Folders, pictures and a text file
// are mixed, and only the six pictures get thumbnails.
QJsonArray shareFolder() {
  QJsonArray files;
  files << entry("2023 旅行", "\\srv\\家庭照片\\2023 旅行", "dir", noon(2023, 8, 1));
  files << entry("扫描件", "\\srv\\家庭照片\\扫描件", "dir", noon(2023, 9, 1));
  for (int i = 1; i <= 6; ++i) {
    const QString name = QStringLiteral("DSC_00%1.jpg").arg(i);
    files << entry(name, "\\srv\\家庭照片\\" + name, "pic", noon(2024, 1, i));
  }
  files << entry("相册说明.txt", "\\srv\\家庭照片\\相册说明.txt", "txt", noon(2024, 2, 2));
  return files;
}

QJsonArray devices() {
  return QJsonArray{QJsonObject{{"uuid", "a1"}, {"client", "android"}, {"display_name", "小米 13"}},
                    QJsonObject{{"uuid", "i1"}, {"client", "ios"}, {"display_name", "iPhone"}}};
}

// What the local server would answer; anything else is a refused connection.
bool answer(const HttpCall& call, HttpReply* reply) {
  // A body that is not JSON parses to an empty object, so its method is empty and the call ends in
  // the refusal below.
  const QJsonObject request = QJsonDocument::fromJson(call.body).object();
  const QString method = request.value("method").toString();
  const QJsonObject params = request.value("params").toObject();
  const QString ftype = params.value("ftype").toString();
  // The method "list" is shared with the folder listing further down; here the URL tells the
  // device request apart.
  if (call.url.contains("v1/backup") && method == "list") {
    reply->body = okAnswer(devices());
  } else if (method == "listdb") {
    // Only "pic" and "pdf" are told apart; any other ftype gets the songs.
    reply->body = page(ftype == "pic" ? pictures() : ftype == "pdf" ? documents() : songs());
  } else if (method == "list" && params.value("area").toInt() == 1) {
    // Without a path the roots are meant. Any path at all gets the contents of the one scripted
    // folder.
    reply->body = page(params.contains("path") ? shareFolder() : shareRoots());
  } else {
    // 7 is libcurl's code for a connection that could not be made.
    reply->curlcode = 7;
  }
  return true;
}

// A cached thumbnail, as the thumbnail loader would leave it.
void writeThumbnail(const VarnekPC::FileInfo& info, int shade) {
  const QString path = thumbnailCachePath(info);
  if (path.isEmpty()) return;
  QImage image(200, 170, QImage::Format_RGB32);
  // The modulo keeps the hue within 0 to 359 however far the caller has counted; the disc lies 150
  // degrees away so that it stands out from the background.
  image.fill(QColor::fromHsv(shade % 360, 110, 190));
  QPainter painter(&image);
  painter.setBrush(QColor::fromHsv((shade + 150) % 360, 80, 235));
  painter.drawEllipse(QRect(55, 35, 90, 90));
  // The painter lets go of the image before it is saved.
  painter.end();
  image.save(path, "PNG");
}

// Thumbnails for every picture a script's answer lists, named as the views will ask for them.
void cacheThumbnails(const QJsonArray& files, const QString& folder) {
  int shade = 20;
  for (const QJsonValue& value : files) {
    const QJsonObject file = value.toObject();
    if (file.value("type").toString() != "pic") continue;
    VarnekPC::FileInfo info;
    info.name = file.value("name").toString();
    // The cache path is worked out from this record, so its fields have to equal those the view
    // fills in. The scripted "\backup\a1\DCIM\IMG_00.jpg" becomes "/backup/a1/DCIM/IMG_00.jpg",
    // while showpath is the folder argument plus the name.
    info.path = QString(file.value("path").toString()).replace('\\', '/');
    info.showpath = folder + info.name;
    info.type = "pic";
    info.size = file.value("size").toDouble();
    info.modtime = file.value("modtime").toDouble();
    info.showtime = info.modtime;
    // Steps of 41 degrees keep neighbours apart: the first picture gets 61, and the ninth, at 389,
    // wraps to 29.
    writeThumbnail(info, shade += 41);
  }
}

// The script lives as long as the window: requests still running when it goes meet a refused
// connection.
class ScriptKeeper : public QObject {
 public:
  explicit ScriptKeeper(QObject* parent) : QObject(parent), m_recorder(answer) {}

 private:
  HttpCallRecorder m_recorder;
};

void usePrivateFolders() {
  // Static, so the folder lasts as long as the process and all states share one cache. Must run
  // before thumbnails are written, or they would land in the user's own cache.
  static QTemporaryDir folders;
  qputenv("XDG_CACHE_HOME", QFile::encodeName(folders.path() + "/cache"));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(folders.path() + "/config"));
}

// Any of the three views may be the one that loads, depending on the place and mode chosen, so all
// must be at rest.
bool idle(MainWidget* w) {
  return !w->fileView()->isLoading() && !w->treeView()->isLoading() &&
         !w->timeAxisWidget()->isLoading();
}

MainWidget* signedInWindow(TourContext& context) {
  usePrivateFolders();
  // Created before the window, so that requests made while it is being built already meet the
  // script. It has no parent until the window exists, and is then handed to it.
  auto* keeper = new ScriptKeeper(nullptr);
  auto* w = context.own(new MainWidget(context.config, nullptr, nullptr));
  keeper->setParent(w);
  context.config->m_httpConf.host = "127.0.0.1";
  context.config->m_httpConf.port = "9";
  context.config->showmode = 0;
  // Fixed starting values, so the button each state clicks always changes from the same mode: no
  // timeline, no audio grouping, all documents.
  context.config->istimeaxis = false;
  context.config->audiogroup = 0;
  context.config->docfilter = "docall";
  // Lifts any upper limit first, since resize would be cut down to it.
  w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  w->resize(1040, 690);
  // Called by name as if the loading had finished, so the title shows fixed names without a
  // request for them.
  QMetaObject::invokeMethod(w->titleWidget(), "loadNameOver", Q_ARG(QString, "王小明"));
  QMetaObject::invokeMethod(w->titleWidget(), "loadHostNameOver", Q_ARG(QString, "书房的电脑"));
  return w;
}

// Matches on objectName, not on the visible text. Without a match the result is nullptr, and
// choose() clicks it directly, so its names must exist.
XPushButton* leftEntry(MainWidget* w, const QString& name) {
  for (XPushButton* entry : w->leftWidget()->entries())
    if (entry->objectName() == name) return entry;
  return nullptr;
}

// Clicks a left-column entry and waits for the listing it starts.
void choose(MainWidget* w, const QString& entry) {
  leftEntry(w, entry)->click();
  // Runs the event loop until the views rest, for at most five seconds, then carries on either
  // way. The first check comes at once, so this counts on the click having marked a view as
  // loading before it returns.
  QTest::qWaitFor([w] { return idle(w); }, 5000);
}

void clickButton(MainWidget* w, const char* name) {
  w->pathWidget()->categoryButton(name)->click();
  QTest::qWaitFor([w] { return idle(w); }, 5000);
}

QWidget* picturesTimeline(TourContext& context) {
  MainWidget* w = signedInWindow(context);
  // After signedInWindow, which redirects the cache folder, and before the listing, so that the
  // views find the thumbnails ready.
  cacheThumbnails(pictures(), "backup/a1/DCIM/");
  choose(w, "pic");
  clickButton(w, "btnTimeAxis");
  return w;
}

QWidget* documentsPdf(TourContext& context) {
  MainWidget* w = signedInWindow(context);
  choose(w, "doc");
  // The click asks for the listing again, now filtered, and answer() meets ftype "pdf" with the
  // documents.
  clickButton(w, "pdf");
  return w;
}

QWidget* audioBySinger(TourContext& context) {
  MainWidget* w = signedInWindow(context);
  choose(w, "audio");
  clickButton(w, "btnSinger");
  return w;
}

// The share root, then its first folder opened as a double click would.
QWidget* shareFolderState(TourContext& context) {
  MainWidget* w = signedInWindow(context);
  cacheThumbnails(shareFolder(), "share/家庭照片/");
  choose(w, "pc");
  // Copied out first, because opening the folder refills the model this row comes from.
  const VarnekPC::FileInfo folder = w->fileView()->fileModel()->fileAt(0);
  w->handlePathChanged(folder.path, folder.showpath, WorkStation::kShare,
                       PathChangedReason::kOpened);
  QTest::qWaitFor([w] { return idle(w); }, 5000);
  return w;
}

}  // namespace

// Each function builds its own window through signedInWindow, so no state needs another to have
// run before it.
QList<TourState> browseTourStates() {
  return {
      {"browse_pictures_timeline", picturesTimeline, {}},
      {"browse_documents_pdf", documentsPdf, {}},
      {"browse_audio_singer", audioBySinger, {}},
      {"browse_share_folder", shareFolderState, {}},
  };
}
