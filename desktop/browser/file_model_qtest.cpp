// FileModel's loading: the requests it sends, first pages, further pages, searches, failures
// and malformed answers. Answers come from the HTTP helpers' seam in this process.
#include "desktop/browser/model_test_support.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/worker_threads_testing.h"

using namespace browser_testing;

namespace {

// Answers every request with `answer(body)`.
struct Answers {
  // Gets the request's JSON body, so an answer can depend on what was asked, for instance on the
  // page number. The two codes below default to a successful transfer; a test changes them to play
  // a failure.
  std::function<QByteArray(const QJsonObject&)> answer;
  int httpcode = 200;
  int curlcode = 0;

  // The lambda keeps a pointer to this object and reads the codes at the time of each call. The
  // Answers must therefore outlive the recorder, which the tests ensure by declaring it first.
  HttpCallRecorder::Responder responder() const {
    return [this](const HttpCall& call, HttpReply* reply) {
      const QJsonObject body = QJsonDocument::fromJson(call.body).object();
      reply->body = answer(body);
      reply->httpcode = httpcode;
      reply->curlcode = curlcode;
      return true;
    };
  }
};

}  // namespace

// init() and cleanup() run around every data row, not just around each test function. That keeps
// the rows apart even though they share one folder and one process.
class FileModelTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { useTestFolders(m_dir); }
  void init() {
    // The tests compare the number of usage events exactly, so the log has to start empty;
    // otherwise events of earlier rows would be counted as well.
    QFile::remove(m_dir.filePath("usage.jsonl"));
    // Notes the state of the threads before the row starts, so that cleanup() can wait for the
    // workers this row adds and fail if one keeps running.
    m_threads.mark();
  }
  void cleanup();
  void requestOfLocation_data();
  void requestOfLocation();
  void sortKeys_data();
  void sortKeys();
  void pagesOfAClientRoot();
  void emptyClientRoot();
  void searches_data();
  void searches();
  void failures_data();
  void failures();
  void malformedAnswers_data();
  void malformedAnswers();
  void emptyStateCodes_data();
  void emptyStateCodes();

 private:
  QTemporaryDir m_dir;
  worker_testing::ThreadMark m_threads;
};

// Worker threads delete themselves on the window thread after their last signal.
void FileModelTest::cleanup() { QVERIFY2(m_threads.settle(), m_threads.stillRunning()); }

// Each row sets a location, sort keys, device, document filter and search text, and gives the
// complete request expected. The line breaks and the key order in the JSON do not matter because
// parsed objects are compared, but an additional or absent key does. A non-empty search text
// selects searchRefresh() instead of refresh().
void FileModelTest::requestOfLocation_data() {
  QTest::addColumn<int>("fileType");
  QTest::addColumn<int>("workStation");
  QTest::addColumn<QString>("area");
  QTest::addColumn<int>("sortOne");
  QTest::addColumn<int>("sortTwo");
  QTest::addColumn<QString>("device");  // uuid:kind
  QTest::addColumn<QString>("docfilter");
  QTest::addColumn<QString>("search");
  QTest::addColumn<QString>("route");
  QTest::addColumn<QString>("request");  // {"method", "params"}
  QTest::addColumn<QString>("event");    // category/action

  const QString v1 = "/quorrelapi/v1/file";
  // A backup root is listed without a path. The station decides the client list: 3 asks for win,
  // while 0 in the next row asks for android and ios.
  QTest::newRow("PC backups root")
      << 7 << 3 << "backup/" << 0 << 0 << "all:"
      << "docall"
      << "" << v1 << R"({"method":"list","params":{"area":0,"ftype":"all","order":"name_asc",
                   "num":200,"page":0,"client":["win"]}})"
      << "srvview/backup";
  QTest::newRow("mobile backups root")
      << 0 << 0 << "backup/" << 1 << 1 << "all:"
      << "docall"
      << "" << v1 << R"({"method":"list","params":{"area":0,"ftype":"all","order":"time_desc",
                   "num":200,"page":0,"client":["android","ios"]}})"
      << "srvview/backup";
  QTest::newRow("safebox of a phone")
      << 6 << 2 << "safebox/u1/" << 0 << 0 << "all:"
      << "docall"
      << "" << v1 << R"({"method":"list","params":{"area":2,"path":"safebox/u1/","ftype":"all",
                   "order":"name_asc","num":200,"page":0,"client":["android","ios"]}})"
      << "srvview/safe";
  // The share area sends no client list. Its root has no path either, while a folder below it
  // sends its location unchanged, as the next row shows.
  QTest::newRow("share root")
      << 5 << 1 << "share/" << 0 << 0 << "all:"
      << "docall"
      << "" << v1
      << R"({"method":"list","params":{"area":1,"ftype":"all","order":"name_asc","num":200,
                   "page":0}})"
      << "srvview/share";
  QTest::newRow("shared folder")
      << 5 << 1 << "/srv/S/sub/" << 0 << 0 << "all:"
      << "docall"
      << "" << v1 << R"({"method":"list","params":{"area":1,"path":"/srv/S/sub/","ftype":"all",
                   "order":"name_asc","num":200,"page":0}})"
      << "srvview/share";
  // Inside one client's folder the path already names the client, so the client list is dropped.
  QTest::newRow("PC client root")
      << 7 << 3 << "backup/pc1" << 2 << 0 << "all:"
      << "docall"
      << "" << v1 << R"({"method":"list","params":{"area":0,"path":"backup/pc1","ftype":"all",
                   "order":"size_asc","num":200,"page":0}})"
      << "srvview/backup";
  // The area number in the request follows the safebox/ location, whereas the usage event follows
  // file type 7 and is still counted as backup.
  QTest::newRow("PC client safebox")
      << 7 << 3 << "safebox/pc1/" << 3 << 1 << "all:"
      << "docall"
      << "" << v1 << R"({"method":"list","params":{"area":2,"path":"safebox/pc1/","ftype":"all",
                   "order":"duration_desc","num":200,"page":0}})"
      << "srvview/backup";
  // File types 1 to 3 are listed with listdb across folders, so area is an array and no path is
  // sent. The docall filter expands to five document types; a single filter such as pdf is sent as
  // a plain string.
  QTest::newRow("documents, every device")
      << 1 << 0 << "backup/" << 0 << 0 << "all:"
      << "docall"
      << "" << v1 << R"({"method":"listdb","params":{"ftype":["doc","xls","txt","pdf","ppt"],
                   "area":[0],"num":200,"page":0,"order":"name_asc"}})"
      << "srvview/doc";
  QTest::newRow("documents, pdf only")
      << 1 << 0 << "backup/" << 0 << 0 << "all:"
      << "pdf"
      << "" << v1 << R"({"method":"listdb","params":{"ftype":"pdf","area":[0],"num":200,"page":0,
                   "order":"name_asc"}})"
      << "srvview/doc";
  // For audio the uuid of an ios device is left out of the request, while an android device keeps
  // its own. Pictures of the same ios device do send it, so the exception is tied to the file type
  // as well as to the device kind.
  QTest::newRow("audio of an iPhone")
      << 3 << 0 << "backup/" << 0 << 0 << "i1:ios"
      << "docall"
      << "" << v1 << R"({"method":"listdb","params":{"ftype":"audio","area":[0],"num":200,
                   "page":0,"order":"name_asc"}})"
      << "srvview/music";
  QTest::newRow("audio of an Android phone")
      << 3 << 0 << "backup/" << 0 << 0 << "u1:android"
      << "docall"
      << "" << v1 << R"({"method":"listdb","params":{"ftype":"audio","area":[0],
                   "uuid":"u1","num":200,"page":0,"order":"name_asc"}})"
      << "srvview/music";
  QTest::newRow("pictures of an iPhone keep the device")
      << 2 << 0 << "backup/" << 1 << 0 << "i1:ios"
      << "docall"
      << "" << v1 << R"({"method":"listdb","params":{"ftype":"pic",
                   "area":[0],"uuid":"i1","num":200,"page":0,"order":"time_asc"}})"
      << "srvview/pic";
  // A search goes to another route than a listing and has no page parameter. The client key is
  // present even when its list is empty, and the time key for pictures becomes sttime.
  QTest::newRow("search pictures") << 2 << 0 << "backup/" << 1 << 1 << "all:"
                                   << "docall"
                                   << "ab"
                                   << "/quorrelapi/file"
                                   << R"({"method":"searchdb","params":{"path":"/","num":200,
                   "ftype":"pic","pattern":"ab","order":"sttime_desc","client":[]}})"
                                   << "srvaction/search";
  // A folder search sends that folder as its path, where the searches by file type use a single
  // slash. Sorting by duration is not passed on to a search, so the order is none.
  QTest::newRow("search a PC folder") << 7 << 3 << "backup/pc1/D/" << 3 << 0 << "all:"
                                      << "docall"
                                      << "ab"
                                      << "/quorrelapi/file"
                                      << R"({"method":"searchdb","params":{"path":"backup/pc1/D/",
                   "num":200,"ftype":"all","pattern":"ab","order":"none","client":["win"]}})"
                                      << "srvaction/search";
  QTest::newRow("search audio of an iPhone") << 3 << 0 << "backup/" << 0 << 0 << "i1:ios"
                                             << "docall"
                                             << "x"
                                             << "/quorrelapi/file"
                                             << R"({"method":"searchdb","params":{"path":"/",
                   "num":200,"ftype":"audio","pattern":"x","order":"name_asc","client":[]}})"
                                             << "srvaction/search";
}

void FileModelTest::requestOfLocation() {
  QFETCH(int, fileType);
  QFETCH(int, workStation);
  QFETCH(QString, area);
  QFETCH(int, sortOne);
  QFETCH(int, sortTwo);
  QFETCH(QString, device);
  QFETCH(QString, docfilter);
  QFETCH(QString, search);
  QFETCH(QString, route);
  QFETCH(QString, request);
  QFETCH(QString, event);
  Answers answers{[](const QJsonObject&) { return pageAnswer({}, 0); }};
  HttpCallRecorder recorder(answers.responder());
  ModelRig rig;
  rig.host.setLocation(area, area, workStation, fileType);
  // Splits the device column at the colon: i1:ios gives uuid i1 and kind ios, and all: gives uuid
  // all with an empty kind.
  rig.host.deviceUuid = device.section(':', 0, 0);
  rig.host.deviceKind = device.section(':', 1);
  rig.config.sorttypeone = sortOne;
  rig.config.sorttypetwo = sortTwo;
  rig.config.docfilter = docfilter;
  // Host and configuration are complete before the request starts, and the spy exists before it
  // too, so that the signal cannot be missed.
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  if (search.isEmpty())
    rig.model->refresh();
  else
    rig.model->searchRefresh(search);
  QVERIFY(over.wait(10000));

  const QList<HttpCall> calls = recorder.calls();
  QCOMPARE(calls.size(), 1);
  QCOMPARE(calls[0].url, "http://127.0.0.1:9" + route.toUtf8());
  // The session is taken out and checked by itself; what remains must equal the expected object as
  // a whole.
  QJsonObject sent = QJsonDocument::fromJson(calls[0].body).object();
  QCOMPARE(sent.take("session").toString(), QString("test-session"));
  QCOMPARE(sent, QJsonDocument::fromJson(request.toUtf8()).object());
  const QList<QJsonArray> events = usageEvents(m_dir);
  QCOMPARE(events.size(), 1);
  QCOMPARE(events[0][0].toString() + "/" + events[0][1].toString(), event);
}

// The first key picks the field, 0 to 3 for name, time, size and duration. The second is the
// direction: 0 is ascending and the other values tried, 1 and 5, are descending. A search differs
// twice: time becomes sttime for types 2 and 4 when ascending or descending alike only if the type
// calls for it, and duration becomes none.
void FileModelTest::sortKeys_data() {
  QTest::addColumn<int>("one");
  QTest::addColumn<int>("two");
  QTest::addColumn<int>("fileType");
  QTest::addColumn<QString>("list");
  QTest::addColumn<QString>("search");
  QTest::newRow("name up") << 0 << 0 << 7 << "name_asc"
                           << "name_asc";
  QTest::newRow("time down, PC") << 1 << 5 << 7 << "time_desc"
                                 << "time_desc";
  QTest::newRow("time up, video") << 1 << 0 << 4 << "time_asc"
                                  << "sttime_asc";
  QTest::newRow("time down, audio") << 1 << 1 << 3 << "time_desc"
                                    << "time_desc";
  QTest::newRow("size down") << 2 << 1 << 2 << "size_desc"
                             << "size_desc";
  QTest::newRow("duration") << 3 << 0 << 4 << "duration_asc"
                            << "none";
  QTest::newRow("unknown key") << 4 << 0 << 2 << "none"
                               << "none";
  QTest::newRow("negative key") << -1 << 1 << 2 << "none"
                                << "none";
}

void FileModelTest::sortKeys() {
  QFETCH(int, one);
  QFETCH(int, two);
  QFETCH(int, fileType);
  QFETCH(QString, list);
  QFETCH(QString, search);
  QCOMPARE(listOrder(one, two), list);
  QCOMPARE(searchOrder(one, two, fileType), search);
}

// 250 entries in a PC client's root: a first page of 200 with the safebox entry last, a second
// page inserted before it, then the end of the listing without a request.
void FileModelTest::pagesOfAClientRoot() {
  // The answer is worked out from the page number in the request and needs no counter. Page 0
  // gives entries 0 to 199 and page 1 gives 200 to 249; the numbers sent start at 0, while the
  // page total of 2 is a count.
  Answers answers{[](const QJsonObject& body) {
    const int page = body["params"]["page"].toInt();
    return pageAnswer(fileEntries("backup/pc1/", page * 200, page == 0 ? 200 : 50), 2);
  }};
  HttpCallRecorder recorder(answers.responder());
  ModelRig rig;
  rig.host.setLocation("backup/pc1", "backup/PC-1/", 3, 7);
  SignalLog log(rig);
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  QSignalSpy added(rig.model.get(), &FileModel::getfilesaddover);
  QSignalSpy inserted(rig.model.get(), &QAbstractItemModel::rowsInserted);
  QSignalSpy resets(rig.model.get(), &QAbstractItemModel::modelReset);

  rig.model->refresh();
  QVERIFY(over.wait(10000));
  // The order matters to the view: the old rows go first, then the empty page is reset with the
  // loading text, and the end is signalled once the status line already shows the result.
  QCOMPARE(log.lines, QStringList({"modelchanged", "getfilenull 0 [获取文件列表...|0]",
                                   "getfilesover [获取文件列表完成|1000]"}));
  QCOMPARE(rig.model->rowCount(), 201);
  // The server's answer does not contain this entry; the model adds it behind the 200 listed ones.
  // Its paths are those of the location with backup replaced by safebox, and the display path
  // loses its trailing slash.
  const VarnekPC::FileInfo safebox = rig.model->fileAt(200);
  QCOMPARE(safebox.name, QString("保险箱"));
  QCOMPARE(safebox.path, QString("safebox/pc1"));
  QCOMPARE(safebox.showpath, QString("safebox/PC-1"));
  QVERIFY(safebox.isdir);
  QCOMPARE(safebox.type, QString("dir"));
  QVERIFY(rig.model->hasNextPage());

  log.lines.clear();
  // The first load may reset the model, so earlier resets are forgotten here. What counts is that
  // the second page causes none.
  resets.clear();
  rig.model->nextPage();
  QVERIFY(added.wait(10000));
  QCOMPARE(log.lines, QStringList({"modelchanged", "getfilesaddover [获取文件列表完成|1000]"}));
  // A reset would cost an attached view its scroll position and selection. The page has to arrive
  // as one insertion at rows 200 to 249, in front of the safebox entry, which moves from 200 to
  // 250; the total is 200 + 50 + 1 = 251.
  QCOMPARE(resets.size(), 0);
  QCOMPARE(inserted.size(), 1);
  QCOMPARE(inserted[0][1].toInt(), 200);
  QCOMPARE(inserted[0][2].toInt(), 249);
  QCOMPARE(rig.model->rowCount(), 251);
  QCOMPARE(rig.model->fileAt(249).name, QString("f249.txt"));
  QCOMPARE(rig.model->fileAt(250).name, QString("保险箱"));
  QVERIFY(!rig.model->hasNextPage());

  log.lines.clear();
  // Both pages are loaded, so this call signals the end before it returns, which is why nothing is
  // waited for. page() stays at maxpage() and the recorder still holds two calls.
  rig.model->nextPage();
  QCOMPARE(log.lines, QStringList({"getfilesover [|0]"}));
  QCOMPARE(rig.model->page(), 2);
  QCOMPARE(rig.model->maxpage(), 2);
  QCOMPARE(recorder.calls().size(), 2);
  QCOMPARE(usageEvents(m_dir).size(), 2);
}

void FileModelTest::emptyClientRoot() {
  Answers answers{[](const QJsonObject&) { return pageAnswer({}, 0); }};
  HttpCallRecorder recorder(answers.responder());
  ModelRig rig;
  rig.host.setLocation("backup/pc1", "backup/PC-1/", 3, 7);
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  rig.model->refresh();
  QVERIFY(over.wait(10000));
  // An empty listing must not get the added safebox entry, or the folder would show one row
  // instead of its empty page.
  QCOMPARE(rig.model->rowCount(), 0);
  QCOMPARE(rig.host.nullTypes, QList<int>());  // the model signals; the view relays
  // Attached after the first load, so it counts the second one alone: 0 when loading starts, then
  // 9, the code for an empty listing at station 3.
  QSignalSpy nulls(rig.model.get(), &FileModel::getfilenull);
  rig.model->refresh();
  QVERIFY(over.wait(10000));
  QCOMPARE(nulls.size(), 2);
  QCOMPARE(nulls[0][0].toInt(), 0);
  QCOMPARE(nulls[1][0].toInt(), 9);
}

// The first row claims five pages for three hits, and the model must still treat the result as a
// single page. An empty text clears the list without sending a request, and it does not show the
// no-hit page, code 8.
void FileModelTest::searches_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("hits");
  QTest::addColumn<int>("pages");  // what the answer claims
  QTest::addColumn<QList<int>>("nulls");
  QTest::addColumn<int>("requests");
  QTest::newRow("hits never page") << "IMG" << 3 << 5 << QList<int>{0} << 1;
  QTest::newRow("no hit") << "zz" << 0 << 0 << QList<int>{0, 8} << 1;
  QTest::newRow("empty text sends nothing") << "" << 0 << 0 << QList<int>{0} << 0;
}

void FileModelTest::searches() {
  QFETCH(QString, text);
  QFETCH(int, hits);
  QFETCH(int, pages);
  QFETCH(QList<int>, nulls);
  QFETCH(int, requests);
  Answers answers{
      [=](const QJsonObject&) { return pageAnswer(fileEntries("backup/u1/", 0, hits), pages); }};
  HttpCallRecorder recorder(answers.responder());
  ModelRig rig;
  rig.host.setLocation("backup/", "backup/", 0, 2);
  rig.setRows({fileRow("old")});
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  QSignalSpy nullSpy(rig.model.get(), &FileModel::getfilenull);
  rig.model->searchRefresh(text);
  // With an empty text the signal is sent inside searchRefresh(), before a wait could see it, and
  // waiting would then run into the timeout. The spy is therefore looked at first.
  QVERIFY(!over.isEmpty() || over.wait(10000));
  QCOMPARE(over.size(), 1);
  QCOMPARE(rig.model->rowCount(), hits);
  // The expected page total happens to equal the number of requests: 1 once a search was answered,
  // even without hits, and 0 when nothing was sent.
  QCOMPARE(rig.model->maxpage(), requests);
  QVERIFY(!rig.model->hasNextPage());
  QList<int> seen;
  for (const QVariantList& args : nullSpy) seen << args[0].toInt();
  QCOMPARE(seen, nulls);
  QCOMPARE(recorder.calls().size(), requests);
  if (requests == 0) QCOMPARE(statusOf(rig.host), QString("|0"));
}

// The same refusal is handled differently by the two paths: a search reports the expired session
// to the host once, a listing does not. The gate answer fails both without such a report.
void FileModelTest::failures_data() {
  QTest::addColumn<bool>("search");
  QTest::addColumn<int>("httpcode");
  QTest::addColumn<int>("curlcode");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QString>("status");
  QTest::addColumn<int>("tokenTimeOuts");
  const QByteArray expired = R"({"result":false,"error":{"code":-40001,"msg":"no session"}})";
  const QByteArray gate =
      R"({"result":false,"error":{"code":-40120,"msg":"Is modifing backup root dir"}})";
  QTest::newRow("listing, session refused")
      << false << 200 << 0 << expired << "获取文件列表失败！|0" << 0;
  QTest::newRow("listing, backup root moving")
      << false << 400 << 0 << gate << "获取文件列表失败！|0" << 0;
  // Curl's code 7 means that no connection was made. The HTTP code is left at 200, so the failure
  // cannot be read from the HTTP status here.
  QTest::newRow("listing, transfer failed")
      << false << 200 << 7 << QByteArray() << "获取文件列表失败！|0" << 0;
  QTest::newRow("search, session refused")
      << true << 200 << 0 << expired << "搜索文件失败！|0" << 1;
  QTest::newRow("search, backup root moving")
      << true << 400 << 0 << gate << "搜索文件失败！|0" << 0;
}

void FileModelTest::failures() {
  QFETCH(bool, search);
  QFETCH(int, httpcode);
  QFETCH(int, curlcode);
  QFETCH(QByteArray, body);
  QFETCH(QString, status);
  QFETCH(int, tokenTimeOuts);
  Answers answers{[=](const QJsonObject&) { return body; }};
  answers.httpcode = httpcode;
  answers.curlcode = curlcode;
  HttpCallRecorder recorder(answers.responder());
  ModelRig rig;
  rig.host.setLocation("share/", "share/", 1, 5);
  // Two old rows are in place before the request, so the row count of 0 below proves that a
  // failure does not leave the previous list on show.
  rig.setRows({fileRow("a"), fileRow("b")});
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  QSignalSpy nulls(rig.model.get(), &FileModel::getfilenull);
  if (search)
    rig.model->searchRefresh("a");
  else
    rig.model->refresh();
  QVERIFY(over.wait(10000));
  QCOMPARE(rig.model->rowCount(), 0);
  QCOMPARE(statusOf(rig.host), status);
  // A failure must also stop the busy indicator; a timer still active would keep it turning after
  // the request has ended.
  QVERIFY(!rig.host.statusBar()->spinner()->timer()->isActive());
  // Cleared, then the failure page in the list's place: never the bare "no files" list.
  QCOMPARE(nulls.size(), 2);
  QCOMPARE(nulls[0][0].toInt(), 0);
  QCOMPARE(nulls[1][0].toInt(), code(search ? EmptyPage::kSearchFailed : EmptyPage::kListFailed));
  QCOMPARE(rig.host.tokenTimeOuts, tokenTimeOuts);
}

void FileModelTest::malformedAnswers_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("rows");
  // Builds an otherwise correct answer around the given files and page total. An undefined total
  // leaves the key out altogether, which is a different case from sending 0.
  const auto page = [](const QJsonArray& files, const QJsonValue& pages) {
    QJsonObject data{{"files", files}};
    if (!pages.isUndefined()) data["pages"] = pages;
    return QJsonDocument(QJsonObject{{"result", true}, {"data", data}}).toJson();
  };
  const QJsonArray two = fileEntries("share/", 0, 2);
  QTest::newRow("not JSON") << QByteArray("<html>") << 0;
  QTest::newRow("false without error") << QByteArray(R"({"result":false})") << 0;
  QTest::newRow("no data") << QByteArray(R"({"result":true})") << 0;
  // Though the answer claims three pages, files of the wrong kind must give neither rows nor a
  // next page.
  QTest::newRow("files not an array")
      << QByteArray(R"({"result":true,"data":{"files":{"a":1},"pages":3}})") << 0;
  // A missing, zero or negative page total must not cost the two entries that did arrive, nor lead
  // to a request for another page.
  QTest::newRow("pages missing") << page(two, QJsonValue::Undefined) << 2;
  QTest::newRow("pages 0") << page(two, 0) << 2;
  QTest::newRow("pages -1") << page(two, -1) << 2;
  // Entries with missing or wrongly typed fields remain rows of their own. In the last case 300
  // entries come back although 200 were asked for, and all of them are kept.
  QTest::newRow("entry without name")
      << page(QJsonArray{QJsonObject{{"path", "share\\x"}, {"type", "doc"}}}, 1) << 1;
  QTest::newRow("size not a number")
      << page(QJsonArray{QJsonObject{{"name", "x"}, {"size", "x"}}}, 1) << 1;
  QTest::newRow("300 entries in a page") << page(fileEntries("share/", 0, 300), 1) << 300;
}

void FileModelTest::malformedAnswers() {
  QFETCH(QByteArray, body);
  QFETCH(int, rows);
  Answers answers{[=](const QJsonObject&) { return body; }};
  HttpCallRecorder recorder(answers.responder());
  ModelRig rig;
  rig.host.setLocation("share/", "share/", 1, 5);
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  rig.model->refresh();
  QVERIFY(over.wait(10000));
  QCOMPARE(rig.model->rowCount(), rows);
  QVERIFY(!rig.model->hasNextPage());
  // The text is thrown away on purpose. Asking for it runs the formatting of name, size and time
  // over the incomplete entries, and the row passes if that gets through.
  for (int row = 0; row < rows; ++row) rig.model->data(rig.model->index(row, 0), Qt::ToolTipRole);
}

void FileModelTest::emptyStateCodes_data() {
  QTest::addColumn<int>("workStation");
  QTest::addColumn<int>("fileType");
  QTest::addColumn<int>("code");  // -1: none
  // Each triple is station, file type and expected code. At station 0 the type decides, with
  // nothing sent for 5, 6 and 7. Stations 1, 2 and 3 have a code in the combinations tried here,
  // and station 4 has none.
  const int cases[][3] = {{0, 0, 1},  {0, 2, 2},  {0, 4, 3}, {0, 3, 4}, {0, 1, 5}, {0, 5, -1},
                          {0, 6, -1}, {0, 7, -1}, {1, 2, 6}, {2, 7, 7}, {3, 0, 9}, {4, 0, -1}};
  for (const auto& c : cases)
    QTest::addRow("station %d, type %d", c[0], c[1]) << c[0] << c[1] << c[2];
}

void FileModelTest::emptyStateCodes() {
  QFETCH(int, workStation);
  QFETCH(int, fileType);
  // This local variable hides the code() helper that failures() uses to turn an EmptyPage value
  // into a number.
  QFETCH(int, code);
  ModelRig rig;
  rig.host.setLocation("backup/", "backup/", workStation, fileType);
  QSignalSpy nulls(rig.model.get(), &FileModel::getfilenull);
  // Called directly, with no listing before it, so the signal depends on the location alone. For
  // -1 the spy must stay empty, since a view would otherwise switch to an empty page that does not
  // belong there.
  rig.model->EmptySendSig();
  QCOMPARE(nulls.size(), code < 0 ? 0 : 1);
  if (code >= 0) QCOMPARE(nulls[0][0].toInt(), code);
}

QTEST_MAIN(FileModelTest)
#include "file_model_qtest.moc"
