// The request threads against the real brevane. Started by
// tests/e2e/test_desktop_request_threads.py, which passes, in the environment:
// TESSALY_TEST_SERVER_PORT, TESSALY_TEST_SESSION, TESSALY_TEST_THREADS (a JSON array of {"class",
// "args", "docfilter"}, run one after another) and XDG_CACHE_HOME. Prints one JSON line per thread:
// its signals with their arguments, the helper calls it made, the debug lines it wrote and the
// error interpreter's signals.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <cstdio>
#include <functional>

#include "desktop/foundation/backup_threads.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/http_thread.h"
#include "desktop/foundation/list_threads.h"
#include "desktop/foundation/manage_threads.h"
#include "desktop/foundation/request_thread_testing.h"
#include "desktop/foundation/safebox_threads.h"

using namespace request_testing;

namespace {

// Anything but an array gives an empty list. Items that are not strings become empty strings, so
// positions are kept: ["a", 5] gives "a" and "".
QStringList texts(const QJsonValue& value) {
  QStringList out;
  for (const QJsonValue& item : value.toArray()) out << item.toString();
  return out;
}

// Turns one signal argument into JSON. The two record lists are spelled out field by field,
// because fromVariant() does not know these types and would lose their contents.
QJsonValue toJson(const QVariant& value) {
  // canConvert() can also accept other types that have a converter; the userType() comparison
  // narrows this to exactly the file list.
  if (value.canConvert<VarnekPC::FileInfoList>() &&
      value.userType() == qMetaTypeId<VarnekPC::FileInfoList>()) {
    QJsonArray out;
    for (const VarnekPC::FileInfo& f : value.value<VarnekPC::FileInfoList>())
      out << QJsonObject{{"id", f.id},         {"name", f.name},       {"showpath", f.showpath},
                         {"path", f.path},     {"type", f.type},       {"showtime", f.showtime},
                         {"cttime", f.cttime}, {"modtime", f.modtime}, {"sttime", f.sttime},
                         {"size", f.size},     {"udelete", f.udelete}, {"isdir", f.isdir}};
    return out;
  }
  if (value.userType() == qMetaTypeId<VarnekPC::UuidnameInfoList>()) {
    QJsonArray out;
    for (const VarnekPC::UuidnameInfo& u : value.value<VarnekPC::UuidnameInfoList>())
      out << QJsonObject{{"uuid", u.uuid},
                         {"client", u.client},
                         {"display_name", u.display_name},
                         {"udelete", u.udelete}};
    return out;
  }
  return QJsonValue::fromVariant(value);
}

// Keeps one inner array per emission: a signal never emitted gives [], one emitted once without
// arguments gives [[]].
QJsonArray signalsJson(const QList<QVariantList>& emitted) {
  QJsonArray out;
  for (const QVariantList& args : emitted) {
    QJsonArray one;
    for (const QVariant& arg : args) one << toJson(arg);
    out << one;
  }
  return out;
}

using Factory = std::function<QThread*(const QJsonArray&, SettingsStore*, ErrorHandle*)>;

// The argument count picks the constructor: with eight, the second argument is an array of
// strings; with any other count it is a single string. Reading past the end of the array yields an
// undefined value, which becomes 0 or an empty string.
QThread* makeListThread(const QJsonArray& a, SettingsStore* c, ErrorHandle* e) {
  if (a.size() == 8)
    return new FileInfoListThread(a[0].toInt(), texts(a[1]), a[2].toString(), a[3].toString(),
                                  a[4].toString(), a[5].toString(), a[6].toInt(), a[7].toInt(), c,
                                  e);
  return new FileInfoListThread(a[0].toInt(), a[1].toString(), a[2].toString(), a[3].toString(),
                                a[4].toString(), a[5].toInt(), a[6].toInt(), c, e);
}

// The first argument is an array of numbers, such as [1, 2]; the remaining five are read by
// position.
QThread* makeDbThread(const QJsonArray& a, SettingsStore* c, ErrorHandle* e) {
  QList<int> areas;
  for (const QJsonValue& area : a[0].toArray()) areas << area.toInt();
  return new FileDBThread(areas, a[1].toString(), a[2].toString(), a[3].toString(), a[4].toInt(),
                          a[5].toInt(), c, e);
}

// Maps a job's class name to the code that builds its thread. Built on the first call and kept
// afterwards. Arguments are taken by position, so an entry's indexes must match the order in which
// the jobs list them.
const QMap<QString, Factory>& factories() {
  static const QMap<QString, Factory> map = {
      {"FileInfoListThread", makeListThread},
      {"FileDBThread", makeDbThread},
      {"SearchFileInfoListThread",
       [](const QJsonArray& a, SettingsStore* c, ErrorHandle* e) -> QThread* {
         return new SearchFileInfoListThread(a[0].toString(), texts(a[1]), a[2].toString(),
                                             a[3].toString(), a[4].toString(), a[5].toString(), c,
                                             e);
       }},
      {"BakUpDirThread",
       [](const QJsonArray& a, SettingsStore* c, ErrorHandle* e) -> QThread* {
         return new BakUpDirThread(a[0].toString(), a[1].toString(), c, e);
       }},
      {"BakPathStatusThread",
       [](const QJsonArray&, SettingsStore* c, ErrorHandle* e) -> QThread* {
         return new BakPathStatusThread(c, e);
       }},
      {"ReBakPathMoveThread",
       [](const QJsonArray&, SettingsStore* c, ErrorHandle* e) -> QThread* {
         return new ReBakPathMoveThread(c, e);
       }},
      {"BakUserListThread",
       [](const QJsonArray&, SettingsStore* c, ErrorHandle* e) -> QThread* {
         return new BakUserListThread(c, e);
       }},
      {"OperateShareListThread",
       [](const QJsonArray& a, SettingsStore* c, ErrorHandle* e) -> QThread* {
         return new OperateShareListThread(a[0].toString(), texts(a[1]), a[2].toString(), c, e);
       }},
      {"FileAttributesThread",
       [](const QJsonArray& a, SettingsStore* c, ErrorHandle* e) -> QThread* {
         return new FileAttributesThread(a[0].toString(), c, e);
       }},
      {"GetDirAttributes",
       [](const QJsonArray& a, SettingsStore* c, ErrorHandle* e) -> QThread* {
         return new GetDirAttributes(a[0].toString(), c, e);
       }},
      {"RenameThread",
       [](const QJsonArray& a, SettingsStore* c, ErrorHandle* e) -> QThread* {
         return new RenameThread(a[0].toString(), a[1].toString(), c, e);
       }},
      {"DelBackupFile",
       [](const QJsonArray& a, SettingsStore* c, ErrorHandle* e) -> QThread* {
         return new DelBackupFile(texts(a[0]), c, e);
       }},
      {"OpenSafeBoxFile",
       [](const QJsonArray& a, SettingsStore* c, ErrorHandle* e) -> QThread* {
         return new OpenSafeBoxFile(a[0].toString(), a[1].toString(), c, e);
       }},
      {"ClearTempThread",
       [](const QJsonArray&, SettingsStore*, ErrorHandle*) -> QThread* {
         // This constructor takes neither settings nor error handle, so the job's arguments are
         // ignored.
         return new ClearTempThread;
       }},
  };
  return map;
}

// Compact form keeps each object on one line, as the reader expects. The flush matters when stdout
// is a pipe, which is buffered: finished lines get out even if a later thread aborts the program.
void print(const QJsonObject& line) {
  std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
  std::fflush(stdout);
}

}  // namespace

// Runs the jobs one after another against one settings store and one error handle. Both are
// members, so they outlive every thread that holds pointers to them.
class RequestThreadsLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void runThreads();

 private:
  QJsonObject runOne(const QJsonObject& job);
  QJsonObject runHttp(const QJsonArray& args);

  SettingsStore m_config;
  ErrorHandle m_errors;
};

// Qt Test calls this before the test functions, so host, port and session are set before a
// thread's constructor copies them. An unset variable reads as an empty string.
void RequestThreadsLiveTest::initTestCase() {
  configure(&m_config, qEnvironmentVariable("TESSALY_TEST_SERVER_PORT"),
            qEnvironmentVariable("TESSALY_TEST_SESSION"));
}

// HttpThread is run by hand because it reports through hfinished, its atomic codes and a caller's
// buffer, not through the result and error signals that runToEnd() collects.
QJsonObject RequestThreadsLiveTest::runHttp(const QJsonArray& a) {
  // The marker shows whether the buffer was written. When the fifth argument is true the thread
  // gets a null pointer instead, and "untouched" is what gets printed.
  QByteArray reply("untouched");
  auto* thread = new HttpThread(a[0].toString().toUtf8(), a[1].toString().toUtf8(),
                                a[4].toBool() ? nullptr : &reply, a[2].toInt(), a[3].toBool());
  // Attached before start(), or a quick answer could be emitted with nobody counting.
  QSignalSpy done(thread, &HttpThread::hfinished);
  thread->start();
  // The thread may answer before a wait would start.
  const bool finished = QTest::qWaitFor([&done] { return done.count() > 0; }, 60000);
  // The signal can arrive while run() is still returning. Waiting here makes the buffer and codes
  // final and the delete below legal, since destroying a running QThread aborts the program. After
  // a 60-second timeout this still blocks until the thread ends.
  thread->wait();
  // The count, not a flag, is reported, so a second emission would show as 2.
  QJsonObject out{{"hfinished", done.size()},
                  {"curlcode", thread->curlcode.load()},
                  {"httpcode", thread->httpcode.load()},
                  {"reply", QString::fromUtf8(reply)},
                  {"finished", finished}};
  delete thread;
  return out;
}

QJsonObject RequestThreadsLiveTest::runOne(const QJsonObject& job) {
  const QString name = job.value("class").toString();
  const QJsonArray args = job.value("args").toArray();
  // Set for every job, so a filter from one job does not carry over into the next; a job without
  // one gets "docall".
  m_config.docfilter = job.value("docfilter").toString("docall");
  if (name == QLatin1String("HttpThread")) return runHttp(args);
  // An unlisted name yields an empty function, which is reported as "unknown" instead of being
  // called.
  const Factory factory = factories().value(name);
  if (!factory) return QJsonObject{{"unknown", name}};
  // The error handle is shared by all jobs, but these spies are new for each, so their counts
  // start at zero.
  QSignalSpy tokentimeout(&m_errors, &ErrorHandle::tokentimeout);
  QSignalSpy bakpath(&m_errors, &ErrorHandle::bakpathmodifying);
  DebugCapture capture;
  // The captured lines sit in static storage that outlives the capture object, so those of the
  // previous job must be dropped here.
  DebugCapture::clear();
  HttpCallRecorder seam;
  // For ClearTempThread, QThread's own finished signal is listed as the result. A name the class
  // lacks would leave that list empty without an error.
  const char* result = name == QLatin1String("ClearTempThread") ? "finished" : "myfinished";
  // runToEnd() takes ownership and deletes the thread. One that runs beyond 120 seconds ends the
  // whole program through qFatal, so the later jobs are not run.
  const Outcome outcome = runToEnd(factory(args, &m_config, &m_errors), result, 120000);
  QJsonArray calls;
  // Read only after the thread has ended, so the list of calls is complete.
  for (const HttpCall& call : seam.calls())
    calls << QJsonObject{{"helper", call.helper},
                         {"url", QString::fromUtf8(call.url)},
                         {"body", QString::fromUtf8(call.body)},
                         {"timeout", call.timeout}};
  return QJsonObject{{"class", name},
                     {"result", signalsJson(outcome.result)},
                     {"error", signalsJson(outcome.error)},
                     {"calls", calls},
                     {"debug", QJsonArray::fromStringList(DebugCapture::lines())},
                     {"tokentimeout", tokentimeout.size()},
                     {"bakpathmodifying", bakpath.size()}};
}

// Compares nothing itself: the test passes once every job has run, and judging the printed lines
// is left to the program that started it.
void RequestThreadsLiveTest::runThreads() {
  const QJsonArray jobs = QJsonDocument::fromJson(qgetenv("TESSALY_TEST_THREADS")).array();
  // A missing or malformed variable parses to an empty array, which would otherwise pass without
  // running anything.
  QVERIFY(!jobs.isEmpty());
  for (const QJsonValue& job : jobs) print(runOne(job.toObject()));
}

// Gives a QCoreApplication without a GUI, enough for the event processing in qWaitFor(), so no
// display is needed.
QTEST_GUILESS_MAIN(RequestThreadsLiveTest)
#include "request_threads_live_qtest.moc"
