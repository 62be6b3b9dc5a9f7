// What each request thread sends and how it reads the server's answers, over the HTTP seam.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/foundation/backup_threads.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/list_threads.h"
#include "desktop/foundation/manage_threads.h"
#include "desktop/foundation/request_thread_testing.h"
#include "desktop/foundation/safebox_threads.h"

using namespace request_testing;
using VarnekPC::FileInfo;
using VarnekPC::FileInfoList;
using VarnekPC::UuidnameInfoList;

namespace {

// Gives the same body to each call. The body is captured by value because the responder outlives
// this function.
HttpCallRecorder::Responder answering(const QByteArray& body) {
  return [body](const HttpCall&, HttpReply* reply) {
    reply->body = body;
    return true;
  };
}

// Wraps `data` in the envelope of a successful answer.
QByteArray success(const QJsonValue& data) {
  return QJsonDocument(QJsonObject{{"result", true}, {"data", data}}).toJson();
}

// `pages` is a QJsonValue rather than an int so that a case can send the wrong type, such as the
// text "3".
QByteArray filesAnswer(const QJsonArray& files, const QJsonValue& pages = 1) {
  return success(QJsonObject{{"pages", pages}, {"files", files}});
}

// Takes the first argument of the first result signal. value() gives a default for a missing
// index, so a run without a result reads as an empty list instead of reaching out of range.
FileInfoList listOf(const Outcome& outcome) {
  return outcome.result.value(0).value(0).value<FileInfoList>();
}

}  // namespace

// Each case builds a request thread, plays it against a canned answer through run(), and then
// checks one of two sides: the request that went out, kept in m_calls, or the arguments of the
// result signal, kept in the returned Outcome. Cases that check requests care little about the
// answer, and those that check answers ignore the request.
class RequestAnswersTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before each test function and again before each data row.
  void init() { configure(&m_config, "8123", "tok"); }
  void requests_data();
  void requests();
  void categoryFtypeRule_data();
  void categoryFtypeRule();
  void folderEntries();
  void removedSharesOnlyAtShareRoot();
  void oddListAnswers_data();
  void oddListAnswers();
  void categoryShowtime_data();
  void categoryShowtime();
  void searchEntry();
  void backupFolders();
  void moveStatus();
  void clientList_data();
  void clientList();
  void shareAlreadyShared();
  void dirAttributes_data();
  void dirAttributes();
  void safeboxState();
  void clearTempKeepsLinkTargets();

 private:
  // The recorder lives only for this one run, so its calls are copied out before it goes. Each run
  // replaces the calls of the run before; a case with several runs must look at m_calls in
  // between.
  Outcome run(QThread* thread, const QByteArray& answer, const char* result = "myfinished") {
    HttpCallRecorder seam(answering(answer));
    const Outcome outcome = runToEnd(thread, result);
    m_calls = seam.calls();
    return outcome;
  }

  // The threads receive pointers to these two members. Being members, they outlive the threads
  // that the data rows build long before requests() runs them.
  SettingsStore m_config;
  ErrorHandle m_errors;
  QList<HttpCall> m_calls;
};

// Each row holds a thread that is built here but started only by requests(). Qt Test matches the
// type of a value against its column, so the pointers to derived classes are cast to QThread*.
void RequestAnswersTest::requests_data() {
  QTest::addColumn<QThread*>("thread");
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("method");
  QTest::addColumn<QByteArray>("params");
  configure(&m_config, "8123", "tok");  // rows are made before init()
  SettingsStore* c = &m_config;
  ErrorHandle* e = &m_errors;
  const QString file = "http://127.0.0.1:8123/quorrelapi/v1/file";
  const QString sys = "http://127.0.0.1:8123/quorrelapi/v1/sys";
  // The root "share/" itself is not sent: the expected parameters have an area but no "path" key.
  QTest::newRow("share root")
      << (QThread*)new FileInfoListThread(1, "share/", "share/", "all", "none", 0, 200, c, e)
      << file << "list"
      << QByteArray(R"({"area":1,"ftype":"all","order":"none","num":200,"page":0})");
  QTest::newRow("path below a root is sent")
      << (QThread*)new FileInfoListThread(1, "share/S", "share/S", "all", "name_asc", 2, 50, c, e)
      << file << "list"
      << QByteArray(
             R"({"area":1,"path":"share/S","ftype":"all","order":"name_asc","num":50,"page":2})");
  // A client list that is given but empty still goes out as "client":[]. The constructor without a
  // list, used in the rows above, sends no such key.
  QTest::newRow("clients, none given")
      << (QThread*)new FileInfoListThread(0, QStringList(), "backup/", "backup/", "all", "none", 0,
                                          200, c, e)
      << file << "list"
      << QByteArray(R"({"area":0,"ftype":"all","order":"none","num":200,"page":0,"client":[]})");
  QTest::newRow("category")
      << (QThread*)new FileDBThread({0}, "u1", "video", "time_desc", 1, 100, c, e) << file
      << "listdb"
      << QByteArray(
             R"({"ftype":"video","area":[0],"uuid":"u1","num":100,"page":1,"order":"time_desc"})");
  // The only row whose address has no "v1" part. The empty path is sent as an empty text here, not
  // left out.
  QTest::newRow("search") << (QThread*)new SearchFileInfoListThread("a", {"android", "ios"}, "",
                                                                    "all", "all", "none", c, e)
                          << "http://127.0.0.1:8123/quorrelapi/file"
                          << "searchdb"
                          << QByteArray(
                                 R"({"path":"","num":200,"ftype":"all","pattern":"a","order":"none",
                        "client":["android","ios"]})");
  // An empty path is dropped from the parameters; the next row shows a path being sent.
  QTest::newRow("backup dir") << (QThread*)new BakUpDirThread("", "dir", c, e) << sys << "backup"
                              << QByteArray(R"({"cmd":"dir"})");
  QTest::newRow("backup chdir") << (QThread*)new BakUpDirThread("/n", "chdir", c, e) << sys
                                << "backup" << QByteArray(R"({"cmd":"chdir","path":"/n"})");
  QTest::newRow("move status") << (QThread*)new BakPathStatusThread(c, e) << sys << "backup"
                               << QByteArray(R"({"cmd":"chdir_status"})");
  QTest::newRow("move continue") << (QThread*)new ReBakPathMoveThread(c, e) << sys << "backup"
                                 << QByteArray(R"({"cmd":"chdir_continue"})");
  QTest::newRow("clients") << (QThread*)new BakUserListThread(c, e)
                           << "http://127.0.0.1:8123/quorrelapi/v1/backup"
                           << "list" << QByteArray("{}");
  QTest::newRow("share add named")
      << (QThread*)new OperateShareListThread("add", {"/a", "/b"}, "N", c, e) << sys << "share"
      << QByteArray(R"({"cmd":"add","path":["/a","/b"],"name":"N"})");
  // The name is passed in as for "add", but must not appear in the parameters.
  QTest::newRow("share del drops name")
      << (QThread*)new OperateShareListThread("del", {"/a"}, "N", c, e) << sys << "share"
      << QByteArray(R"({"cmd":"del","path":["/a"]})");
  QTest::newRow("attributes") << (QThread*)new GetDirAttributes("/a", c, e) << file << "manage"
                              << QByteArray(R"({"cmd":"attributes","path":"/a"})");
  // An empty new name is sent as it is, so the server gets to judge it.
  QTest::newRow("rename, empty name")
      << (QThread*)new RenameThread("/a", "", c, e) << file << "manage"
      << QByteArray(R"({"cmd":"rename","path":"/a","newname":""})");
  QTest::newRow("delete") << (QThread*)new DelBackupFile({"/a", "/b"}, c, e) << file << "manage"
                          << QByteArray(R"({"cmd":"delete","path":["/a","/b"]})");
  QTest::newRow("decrypt") << (QThread*)new OpenSafeBoxFile("/s/f", "/t/safebox", c, e) << file
                           << "decrypt" << QByteArray(R"({"path":"/s/f","to_dir":"/t/safebox"})");
}

void RequestAnswersTest::requests() {
  QFETCH(QThread*, thread);
  QFETCH(QString, url);
  QFETCH(QString, method);
  QFETCH(QByteArray, params);
  // The answer stays empty because only the outgoing request is checked.
  run(thread, QByteArray());
  QCOMPARE(m_calls.size(), 1);
  QCOMPARE(QString(m_calls.first().url), url);
  const QJsonObject body = bodyObject(m_calls.first().body);
  QCOMPARE(body.value("method").toString(), method);
  QCOMPARE(body.value("session").toString(), QString("tok"));
  // Both sides are compared as parsed objects: key order and spacing do not matter, but a missing
  // or additional key fails the row.
  QCOMPARE(body.value("params").toObject(), QJsonDocument::fromJson(params).object());
}

// The kind sent depends on two settings: only the category "docall" looks at `docfilter`. If that
// is "docall" as well, an array of five kinds goes out; if it is "pdf", the plain text "pdf" does.
// For "video" the filter is ignored.
void RequestAnswersTest::categoryFtypeRule_data() {
  QTest::addColumn<QString>("ftype");
  QTest::addColumn<QString>("docfilter");
  QTest::addColumn<QByteArray>("sent");
  QTest::newRow("all documents") << "docall"
                                 << "docall" << QByteArray(R"(["doc","xls","txt","pdf","ppt"])");
  QTest::newRow("one kind") << "docall"
                            << "pdf" << QByteArray(R"("pdf")");
  QTest::newRow("other category") << "video"
                                  << "pdf" << QByteArray(R"("video")");
}

void RequestAnswersTest::categoryFtypeRule() {
  QFETCH(QString, ftype);
  QFETCH(QString, docfilter);
  QFETCH(QByteArray, sent);
  m_config.docfilter = docfilter;
  // The expected value may be a bare text, which cannot stand alone as a document here, so it is
  // wrapped in an array and taken out again.
  const QJsonValue expected = QJsonDocument::fromJson("[" + sent + "]").array().at(0);
  // The category listing and the search must apply the same rule, so both run with the same
  // settings. No result signal is named, as only the request matters.
  run(new FileDBThread({0}, "", ftype, "name_asc", 0, 100, &m_config, &m_errors), "");
  QCOMPARE(bodyObject(m_calls.first().body)["params"].toObject()["ftype"], expected);
  run(new SearchFileInfoListThread("", {}, "", "", ftype, "none", &m_config, &m_errors), "");
  QCOMPARE(bodyObject(m_calls.first().body)["params"].toObject()["ftype"], expected);
}

void RequestAnswersTest::folderEntries() {
  // The entries mix value types on purpose: size and uid come as texts, id as a number, and the
  // last path has no separator at all.
  const QJsonArray files{QJsonObject{{"name", "a.jpg"},
                                     {"path", "D:\\photos\\a.jpg"},
                                     {"type", "pic"},
                                     {"size", "1024.9"},
                                     {"modtime", 1600000000},
                                     {"uid", "7"},
                                     {"id", 3}},
                         QJsonObject{{"name", "2020"},
                                     {"path", "D:\\photos\\2020\\"},
                                     {"type", "dir"},
                                     {"size", 5000000000.0}},
                         QJsonObject{{"name", "x"}, {"path", "nofolder"}, {"type", "pic"}}};
  // The server path "D:/photos" and the navigation path "share/photos" differ, which shows that
  // showpath is built from the second one.
  const FileInfoList list = listOf(run(new FileInfoListThread(1, "D:/photos", "share/photos", "all",
                                                              "none", 0, 200, &m_config, &m_errors),
                                       filesAnswer(files)));
  QCOMPARE(list.size(), 3);
  QCOMPARE(list[0].path, QString("D:/photos/a.jpg"));
  QCOMPARE(list[0].showpath, QString("share/photos/a.jpg"));
  // The text "1024.9" is cut to its whole part.
  QCOMPARE(list[0].size, 1024.0);
  // A folder listing shows the modification time.
  QCOMPARE(list[0].showtime, 1600000000.0);
  QCOMPARE(list[0].uid, 7);
  QCOMPARE(list[0].id, 3);
  QVERIFY(!list[0].isdir);
  // The trailing separator of "D:\photos\2020\" is trimmed to find "2020", then a slash is added
  // again because the entry is a folder.
  QCOMPARE(list[1].showpath, QString("share/photos/2020/"));
  QCOMPARE(list[1].size, 5000000000.0);
  QVERIFY(list[1].isdir);
  // "nofolder" has no separator and so no base name; the work path with its slash is all that
  // remains.
  QCOMPARE(list[2].showpath, QString("share/photos/"));

  // Area 0 names an entry by "name", whatever its path.
  const FileInfoList backup = listOf(run(
      new FileInfoListThread(0, "backup/", "backup/", "all", "none", 0, 200, &m_config, &m_errors),
      filesAnswer({QJsonObject{{"name", "Phone A"}, {"path", "/s/u1"}, {"type", "dir"}}})));
  QCOMPARE(backup.value(0).showpath, QString("backup/Phone A/"));
}

// One answer is read twice. At the share root the entry with "fdelete" 1 is left out; in a listing
// below the root the same entry stays.
void RequestAnswersTest::removedSharesOnlyAtShareRoot() {
  const QByteArray answer =
      filesAnswer({QJsonObject{{"name", "gone"}, {"path", "/g"}, {"type", "dir"}, {"fdelete", 1}},
                   QJsonObject{{"name", "kept"}, {"path", "/k"}, {"type", "dir"}}});
  auto names = [](const FileInfoList& list) {
    QStringList out;
    for (const FileInfo& info : list) out << info.name;
    return out;
  };
  QCOMPARE(names(listOf(run(new FileInfoListThread(1, "share/", "share/", "all", "none", 0, 200,
                                                   &m_config, &m_errors),
                            answer))),
           QStringList{"kept"});
  // Only the requested path has changed, from "share/" to "/g", so the difference comes from the
  // place listed and not from the entry.
  QCOMPARE(names(listOf(run(new FileInfoListThread(1, "/g", "share/g/", "all", "none", 0, 200,
                                                   &m_config, &m_errors),
                            answer))),
           (QStringList{"gone", "kept"}));
}

// Answers of the wrong shape must still end in a normal result, with the parts that cannot be read
// taken as empty or 0.
void RequestAnswersTest::oddListAnswers_data() {
  QTest::addColumn<QByteArray>("answer");
  QTest::addColumn<int>("entries");
  QTest::addColumn<int>("maxpage");
  // The elements 1 and "text" are not objects, yet they count: two entries and two pages.
  QTest::newRow("scalar elements") << filesAnswer({1, "text"}, 2) << 2 << 2;
  // toJson() prints the empty array as a bracket, a line break, eight spaces and a bracket. The
  // replacement matches exactly this layout, so a different nesting depth in filesAnswer would
  // leave the array in place.
  QTest::newRow("files null") << filesAnswer(QJsonArray()).replace("[\n        ]", "null") << 0
                              << 1;
  // A page count must be a JSON number; the text "3" reads as 0.
  QTest::newRow("pages as text") << filesAnswer({}, "3") << 0 << 0;
  QTest::newRow("data an array") << success(QJsonArray{1, 2}) << 0 << 0;
  QTest::newRow("no pages") << success(QJsonObject{{"files", QJsonArray()}}) << 0 << 0;
}

// Every listing class reads these alike; a scalar element reads as an empty record.
void RequestAnswersTest::oddListAnswers() {
  QFETCH(QByteArray, answer);
  QFETCH(int, entries);
  QFETCH(int, maxpage);
  const QList<QThread*> threads = {
      new FileInfoListThread(1, "/p", "share/p", "all", "none", 0, 200, &m_config, &m_errors),
      new FileDBThread({0}, "", "pic", "time_desc", 0, 100, &m_config, &m_errors),
      new SearchFileInfoListThread("", {}, "", "", "all", "none", &m_config, &m_errors)};
  for (QThread* thread : threads) {
    const Outcome outcome = run(thread, answer);
    // Exactly one result signal is expected, so odd data is not reported as an error.
    QCOMPARE(outcome.result.size(), 1);
    const FileInfoList list = listOf(outcome);
    QCOMPARE(list.size(), entries);
    QCOMPARE(outcome.result.first().at(1).toInt(), maxpage);
    for (const FileInfo& info : list) QCOMPARE(info.id, 0);
  }
}

// The entry in each row has creation time 100 and modification time 200. An expected 300 therefore
// means that the shot time was chosen, and 100 that the creation time was; no row expects 200.
void RequestAnswersTest::categoryShowtime_data() {
  QTest::addColumn<QString>("ftype");
  QTest::addColumn<QString>("order");
  QTest::addColumn<QJsonValue>("sttime");
  QTest::addColumn<double>("showtime");
  QTest::newRow("pic by shot time") << "pic"
                                    << "sttime_desc" << QJsonValue(300) << 300.0;
  // A shot time of 0 counts as unknown, and the creation time takes its place.
  QTest::newRow("pic without shot time") << "pic"
                                         << "sttime_asc" << QJsonValue(0) << 100.0;
  QTest::newRow("pic, shot time missing") << "pic"
                                          << "sttime_asc" << QJsonValue() << 100.0;
  QTest::newRow("pic by creation") << "pic"
                                   << "time_desc" << QJsonValue(300) << 100.0;
  // The order alone is not enough: a video keeps its creation time even when sorted by shot time.
  QTest::newRow("video by shot time") << "video"
                                      << "sttime_desc" << QJsonValue(300) << 100.0;
}

void RequestAnswersTest::categoryShowtime() {
  QFETCH(QString, ftype);
  QFETCH(QString, order);
  QFETCH(QJsonValue, sttime);
  QFETCH(double, showtime);
  QJsonObject entry{{"path", "a\\b.jpg"}, {"cttime", 100},  {"modtime", 200},
                    {"duration", "12"},   {"artist", "Ar"}, {"album_name", "Al"}};
  if (!sttime.isUndefined()) entry.insert("sttime", sttime);
  const FileInfoList list = listOf(run(
      new FileDBThread({0}, "", ftype, order, 0, 100, &m_config, &m_errors), filesAnswer({entry})));
  QCOMPARE(list.value(0).showtime, showtime);
  // A category entry has no work path; its showpath is the server path with the separators turned.
  QCOMPARE(list.value(0).showpath, QString("a/b.jpg"));
  QCOMPARE(list.value(0).duration, 0);  // a text is not a number here
  QCOMPARE(list.value(0).artist, QString("Ar"));
  QCOMPARE(list.value(0).album_name, QString("Al"));
}

// The three times are 1, 2 and 3, so the expected 2 shows that a search result takes its
// modification time, unlike a category entry.
void RequestAnswersTest::searchEntry() {
  const FileInfoList list =
      listOf(run(new SearchFileInfoListThread("b", {}, "", "", "all", "none", &m_config, &m_errors),
                 filesAnswer({QJsonObject{{"path", "x\\b.jpg"},
                                          {"cttime", 1},
                                          {"modtime", 2},
                                          {"sttime", 3},
                                          {"size", "12.5"},
                                          {"artist", "no"}}})));
  QCOMPARE(list.value(0).showtime, 2.0);
  QCOMPARE(list.value(0).size, 12.0);
  QCOMPARE(list.value(0).showpath, QString("x/b.jpg"));
  // The answer carries an artist, but a search result leaves the field empty.
  QCOMPARE(list.value(0).artist, QString());
}

void RequestAnswersTest::backupFolders() {
  const Outcome outcome =
      run(new BakUpDirThread("", "dir", &m_config, &m_errors),
          success(QJsonObject{{"path", "D:\\photos\\backup"}, {"tmppath", "/srv/"}}));
  // The first folder gains the slash it lacked, and the second, which already ends in one, is not
  // given another.
  QCOMPARE(outcome.result.value(0), (QVariantList{"D:/photos/backup/", "/srv/"}));
  const Outcome empty = run(new BakUpDirThread("", "dir", &m_config, &m_errors),
                            success(QJsonObject{{"path", "\\srv\\store\\"}}));
  // A missing "tmppath" stays an empty text. Turning it into "/" would name the root folder.
  QCOMPARE(empty.result.value(0), (QVariantList{"/srv/store/", ""}));
}

// An answer without "status" reads as 0; a status of 2 is passed on unchanged.
void RequestAnswersTest::moveStatus() {
  QCOMPARE(
      run(new BakPathStatusThread(&m_config, &m_errors), success(QJsonObject())).result.value(0),
      QVariantList{0});
  QCOMPARE(run(new BakPathStatusThread(&m_config, &m_errors), success(QJsonObject{{"status", 2}}))
               .result.value(0),
           QVariantList{2});
}

// The list starts with a made-up entry for all devices, so even an empty answer, or an object in
// place of the array, gives one name.
void RequestAnswersTest::clientList_data() {
  QTest::addColumn<QJsonValue>("data");
  QTest::addColumn<QStringList>("names");
  QTest::newRow("empty") << QJsonValue(QJsonArray()) << QStringList{"所有设备"};
  QTest::newRow("an object") << QJsonValue(QJsonObject{{"uuid", "u"}}) << QStringList{"所有设备"};
  // Five elements leave two: "u1" is kept with a suffix because it is removed but has a name; "u2"
  // is removed and nameless and is skipped; the empty uuid and the number 5 are skipped too; "u3"
  // is kept as it is.
  QTest::newRow("removed and skipped")
      << QJsonValue(QJsonArray{
             QJsonObject{
                 {"uuid", "u1"}, {"client", "ios"}, {"display_name", "Pixel"}, {"udelete", 1}},
             QJsonObject{{"uuid", "u2"}, {"udelete", 1}},
             QJsonObject{{"uuid", ""}, {"display_name", "no uuid"}},
             QJsonObject{{"uuid", "u3"}, {"display_name", "Tab"}}, 5})
      << QStringList{"所有设备", "Pixel 已注销", "Tab"};
}

void RequestAnswersTest::clientList() {
  QFETCH(QJsonValue, data);
  QFETCH(QStringList, names);
  const Outcome outcome = run(new BakUserListThread(&m_config, &m_errors), success(data));
  const QVariant value = outcome.result.value(0).value(0);
  // The variant must hold exactly the registered list type.
  QCOMPARE(value.userType(), qMetaTypeId<UuidnameInfoList>());
  QCOMPARE(QMetaType::typeName(value.userType()), "VarnekPC::UuidnameInfoList");
  const UuidnameInfoList list = value.value<UuidnameInfoList>();
  QStringList shown;
  for (const auto& info : list) shown << info.display_name;
  QCOMPARE(shown, names);
  QCOMPARE(list.first().uuid, QString("all"));
  QCOMPARE(list.first().client, QString());
  // In the rows with more than one entry the second is "u1", the removed client, whose type "ios"
  // must survive. The size check keeps the index valid for the other rows.
  if (list.size() > 1) {
    QCOMPARE(list[1].udelete, 1);
    QCOMPARE(list[1].client, QString("ios"));
  }
}

// Two failed answers that differ only in their code: -40005 is turned into a successful result,
// while -40004 comes through as an error with no result signal.
void RequestAnswersTest::shareAlreadyShared() {
  const auto error = [](int code) {
    return QJsonDocument(
               QJsonObject{{"result", false}, {"error", QJsonObject{{"code", code}, {"msg", "m"}}}})
        .toJson();
  };
  QCOMPARE(run(new OperateShareListThread("add", {"/a"}, "", &m_config, &m_errors), error(-40005))
               .result.value(0),
           QVariantList{true});
  const Outcome missing =
      run(new OperateShareListThread("add", {"/a"}, "", &m_config, &m_errors), error(-40004));
  QCOMPARE(missing.errorCode(), -40004);
  QVERIFY(missing.result.isEmpty());
}

// The expected values are the signal's arguments in order: size, folders, files. The size is a
// double, the two counts are integers.
void RequestAnswersTest::dirAttributes_data() {
  QTest::addColumn<QJsonObject>("data");
  QTest::addColumn<QVariantList>("expected");
  QTest::newRow("text size") << QJsonObject{{"size", "1048576"}, {"dirs", 3}, {"files", 12}}
                             << QVariantList{1048576.0, 3, 12};
  // The size `true` is no number and gives 0. The counts 2.9 and "-1.5" become 2 and -1, so here,
  // unlike in replyIntOrText, a text with a fraction is accepted.
  QTest::newRow("cut toward zero")
      << QJsonObject{{"size", true}, {"dirs", 2.9}, {"files", "-1.5"}} << QVariantList{0.0, 2, -1};
  QTest::newRow("missing") << QJsonObject() << QVariantList{0.0, 0, 0};
}

void RequestAnswersTest::dirAttributes() {
  QFETCH(QJsonObject, data);
  QFETCH(QVariantList, expected);
  QCOMPARE(run(new GetDirAttributes("/a", &m_config, &m_errors), success(data)).result.value(0),
           expected);
}

// The envelope reports success both times, so "state" decides: 0 delivers the "pid", while -1 ends
// in an error with code 0 and a text of the program's own.
void RequestAnswersTest::safeboxState() {
  const Outcome ok = run(new OpenSafeBoxFile("/s", "/t", &m_config, &m_errors),
                         success(QJsonObject{{"pid", "dec.1"}, {"state", 0}}));
  QCOMPARE(ok.result.value(0), QVariantList{"dec.1"});
  const Outcome failed = run(new OpenSafeBoxFile("/s", "/t", &m_config, &m_errors),
                             success(QJsonObject{{"pid", "dec.1"}, {"state", -1}}));
  QCOMPARE(failed.errorCode(), 0);
  QCOMPARE(failed.errorText(), QString("打开保险箱文件失败"));
}

// The copies go; a linked folder outside is unlinked, never emptied.
void RequestAnswersTest::clearTempKeepsLinkTargets() {
  QTemporaryDir home;
  QTemporaryDir outside;
  // Moves the cache base into a temporary folder, so that the clearing below cannot touch the
  // user's real one.
  qputenv("XDG_CACHE_HOME", home.path().toUtf8());
  const QString folder = safeboxCopyFolder();
  QCOMPARE(folder, home.path() + "/Tessaly/safebox");
  QVERIFY(QDir().mkpath(folder + "/sub"));
  // The temporary QFile closes at the end of the statement and leaves an empty file behind.
  QFile(folder + "/sub/a.txt").open(QIODevice::WriteOnly);
  QFile keep(outside.filePath("keep.txt"));
  QVERIFY(keep.open(QIODevice::WriteOnly));
  keep.close();
  // One link leads to a folder and sits at the top; the next leads to a file and sits one level
  // down. A removal that followed either one would destroy keep.txt.
  QVERIFY(QFile::link(outside.path(), folder + "/link"));
  QVERIFY(QFile::link(outside.filePath("keep.txt"), folder + "/sub/filelink"));
  runToEnd(new ClearTempThread, "finished");
  QVERIFY(!QFileInfo::exists(folder));
  QVERIFY(QFile::exists(outside.filePath("keep.txt")));
  runToEnd(new ClearTempThread, "finished");  // nothing there: ends quietly
  // Only the copy folder is removed; the product folder around it stays.
  QVERIFY(QFileInfo::exists(home.path() + "/Tessaly"));
  // The temporary folder vanishes with this function, so the variable must not go on naming it.
  qunsetenv("XDG_CACHE_HOME");
}

// The threads need an application object but no window system.
QTEST_GUILESS_MAIN(RequestAnswersTest)
#include "request_answers_qtest.moc"
