/*
 * Runs SettingsStore against real temporary folders and checks both what it holds in memory and
 * the bytes, modes and file types it leaves on disk. A typical test seeds a folder through one
 * store or writes raw text there, calls init on a second store, and often reads a save back
 * through a further one. init has to come before save, because it gives the store its path. The
 * tests share no objects, but some change process-wide state, an environment variable or the file
 * size limit, and undo that before their checks.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <csignal>
#include <future>

#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/settings_store.h"

using VarnekPC::UserInfo;

namespace {

QString configFile(const QString& folder) { return folder + "/configure.ini"; }

// A failed QVERIFY here leaves only this helper: the failure is recorded, but the calling test
// runs on. The file is flushed and closed by the QFile destructor, so its content is complete on
// return.
void writeText(const QString& path, const QByteArray& text) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

// A file that is missing or cannot be opened gives the same empty array as an empty file.
QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Text that is not a JSON object gives an empty object. A key that is absent then reads as
// undefined, which differs even from QJsonValue(false), so comparing against false also proves
// that the key was written.
QJsonObject readJson(const QString& folder) {
  return QJsonDocument::fromJson(readBytes(configFile(folder))).object();
}

// Keeps only the permission bits. The -1 for a failed stat equals no mode, so a missing file fails
// the comparison.
int modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Derives the other values from the arguments: "ann" with "tok" gives the uid "ann-uid" and the
// refresh token "tok-refresh", which later tests spell out. joinplan starts false so that a change
// to true can be seen.
UserInfo account(const QString& name, const QString& sn, const QString& token) {
  UserInfo u;
  u.username = name;
  u.sn = sn;
  u.uid = name + "-uid";
  u.session = token;
  u.refreshtoken = token + "-refresh";
  u.joinplan = false;
  return u;
}

// Saves one account with tokens so that a later store in `folder` finds them.
void seedAccount(const QString& folder, const QString& token) {
  SettingsStore store;
  store.init(folder);
  store.userlist = {account("ann", "SN1", token)};
  // The current user is set as well as the list, since a save writes the current user's values
  // into its entry. The last name and sn tell the next init which entry to pick.
  store.user = store.userlist.first();
  store.lastUser = "ann";
  store.lastSN = "SN1";
  store.save();
}

// lstat does not follow links, so a link to a regular file counts as false here.
bool isRegularFile(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// init on another thread. When it blocks on `fifo`, a writer is opened there so that the test
// can end, and false comes back.
bool initEnds(SettingsStore* store, const QString& folder, const QString& fifo) {
  // Capturing by reference works because both returns come after the task has finished. The future
  // of std::async also waits in its destructor, so leaving early would not free a blocked test.
  auto done = std::async(std::launch::async, [&] { store->init(folder); });
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
  // With O_NONBLOCK this open fails at once if nobody is reading the FIFO. Otherwise it releases
  // the blocked reader, and the close then gives that reader end of file.
  const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);
  done.wait();
  return false;
}

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot named before that ending, which runs once per row.
class SettingsStoreTest : public QObject {
  Q_OBJECT

 private slots:
  void firstStartWritesDefaultsPrivately() {
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    SettingsStore store;
    store.init();
    // Removed before the checks, because a failing QCOMPARE returns from the slot and would leave
    // the variable set for later tests.
    qunsetenv("XDG_CACHE_HOME");
    const QString folder = home.filePath("cache/Tessaly");
    QCOMPARE(store.configpath, configFile(folder));
    QVERIFY(store.isfirstrun);
    const QJsonObject o = readJson(folder);
    QCOMPARE(o.value("isshowtray"), QJsonValue(true));
    QCOMPARE(o.value("isautorun"), QJsonValue(true));
    QCOMPARE(o.value("appupdatehour"), QJsonValue(24));
    QCOMPARE(o.value("isfirstuse"), QJsonValue(true));
    QCOMPARE(o.value("relogin"), QJsonValue(false));
    QCOMPARE(o.value("userlist"), QJsonValue(QJsonArray()));
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(configFile(folder)), 0600);
    QCOMPARE(modeOf(folder + "/tokenkey"), 0600);
    QCOMPARE(store.clientlist.size(), 1);
    QCOMPARE(store.clientlist.first().display_name, QStringLiteral("所有设备"));
  }

  void productFolderRefusesUnsafeFolders_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("symlink") << "symlink";
    // The group bits 050 are the only difference from the 0700 that the first start gives its
    // folder.
    QTest::newRow("group readable") << "0750";
    QTest::newRow("a file") << "file";
  }

  void productFolderRefusesUnsafeFolders() {
    QFETCH(QString, kind);
    QTemporaryDir home;
    const QString folder = home.filePath("Tessaly");
    if (kind == "symlink") {
      QVERIFY(QDir().mkdir(home.filePath("elsewhere")));
      QVERIFY(QFile::link(home.filePath("elsewhere"), folder));
    } else if (kind == "file") {
      writeText(folder, "x");
    } else {
      QVERIFY(QDir().mkdir(folder));
      // The mode given by mkdir depends on the umask, so the exact bits are set afterwards.
      QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0750) == 0);
    }
    qputenv("XDG_CACHE_HOME", home.path().toUtf8());
    // Has to be registered before init. It also makes the warning compulsory: the test fails if no
    // matching message arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("product folder: .* refused"));
    SettingsStore store;
    store.init();
    qunsetenv("XDG_CACHE_HOME");
    QVERIFY(store.configpath.isEmpty());
    store.save();
    // In the link case a store that followed the link would leave its file in the target folder,
    // so both places are checked.
    QVERIFY(!QFile::exists(home.filePath("elsewhere/configure.ini")));
    QVERIFY(!QFile::exists(home.filePath("Tessaly/configure.ini")));
  }

  void fileThatIsNotJsonReadsAsMissingKeys_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not json") << QByteArray("not json");
    QTest::newRow("array") << QByteArray("[1,2]");
    QTest::newRow("10 MB garbage") << QByteArray(10 << 20, '\x9f');
    // Valid JSON with a wrong type for each key: an object for a list, text for a bool and for a
    // number, a number for text. Each is expected to read as if the key were absent.
    QTest::newRow("wrong types") << QByteArray(
        R"({"userlist":{"a":1},"isshowtray":"yes","appupdatehour":"12","lastUser":7})");
  }

  void fileThatIsNotJsonReadsAsMissingKeys() {
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    writeText(configFile(dir.path()), content);
    SettingsStore store;
    store.init(dir.path());
    // Missing keys do not take the first-start defaults: there the tray and autorun flags are true
    // and the hour is 24, here they are false and 1. Only a start without a usable file counts as
    // a first run.
    QVERIFY(!store.isshowtray);
    QVERIFY(!store.isautorun);
    QCOMPARE(store.appupdatehour, 1);
    QVERIFY(store.isfirstuse && store.isfirstusemini && store.hasUwpWakeUp);
    QVERIFY(!store.isfirstrun);
    QVERIFY(store.userlist.isEmpty());
    QVERIFY(store.lastUser.isEmpty());
    QCOMPARE(readBytes(configFile(dir.path())), content);  // untouched until a save
  }

  void updateHourIsClamped_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("hours");
    QTest::newRow("0") << QByteArray("0") << 1;
    QTest::newRow("-3") << QByteArray("-3") << 1;
    QTest::newRow("100") << QByteArray("100") << 24;
    QTest::newRow("12") << QByteArray("12") << 12;
    // Too large for an int, and expected to give 1, as a missing key does, whereas 100 is cut to
    // the upper limit of 24.
    QTest::newRow("1e30") << QByteArray("1e30") << 1;
  }

  void updateHourIsClamped() {
    QFETCH(QByteArray, value);
    QTemporaryDir dir;
    // The value is pasted in as raw JSON, so 1e30 reaches the store as a number in that notation.
    writeText(configFile(dir.path()), "{\"appupdatehour\":" + value + "}");
    SettingsStore store;
    store.init(dir.path());
    QTEST(store.appupdatehour, "hours");
  }

  void missingReloginDropsEveryToken() {
    QTemporaryDir dir;
    seedAccount(dir.path(), "tok-1");
    QJsonObject o = readJson(dir.path());
    // Everything else in the file stays, including the enciphered tokens and the key that opens
    // them, so only the absent key can explain their loss.
    o.remove("relogin");
    writeText(configFile(dir.path()), QJsonDocument(o).toJson());

    SettingsStore store;
    store.init(dir.path());
    QCOMPARE(store.userlist.size(), 1);
    QVERIFY(store.userlist.first().session.isEmpty());
    QVERIFY(store.user.refreshtoken.isEmpty());
    QCOMPARE(store.user.uid, QStringLiteral("ann-uid"));
    store.save();
    QCOMPARE(readJson(dir.path()).value("relogin"), QJsonValue(false));
    // The saved file has relogin again, so a third store finding no tokens shows that the drop
    // itself reached the disk.
    SettingsStore again;
    again.init(dir.path());
    QVERIFY(again.user.session.isEmpty() && again.user.refreshtoken.isEmpty());
  }

  void tokensSurviveSaveAndLoad() {
    QTemporaryDir dir;
    // Mixes ASCII with two- and three-byte UTF-8 characters. The ASCII start serves the last
    // check: the stored Base64 alphabet has no hyphen, so "tok-" could appear in the file only as
    // clear text.
    const QString token = QStringLiteral("tok-令牌-\u00e9");
    seedAccount(dir.path(), token);
    SettingsStore store;
    store.init(dir.path());
    QCOMPARE(store.user.session, token);
    QCOMPARE(store.user.refreshtoken, token + "-refresh");
    QVERIFY(!store.user.joinplan);
    // Stored enciphered, never in clear.
    QVERIFY(!readBytes(configFile(dir.path())).contains("tok-"));
  }

  void joinplanAndCurrentUser_data() {
    QTest::addColumn<QByteArray>("joinplan");
    QTest::addColumn<bool>("expected");
    // An explicit null counts as true, while a missing key or a value of another type counts as
    // false.
    QTest::newRow("null") << QByteArray(",\"joinplan\":null") << true;
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("text") << QByteArray(",\"joinplan\":\"yes\"") << false;
    QTest::newRow("true") << QByteArray(",\"joinplan\":true") << true;
  }

  void joinplanAndCurrentUser() {
    QFETCH(QByteArray, joinplan);
    QTemporaryDir dir;
    writeText(configFile(dir.path()),
              R"({"lastUser":"ann","lastSN":"S","relogin":false,"userlist":[)"
              R"({"username":"ann","sn":"S","uid":"1"},)"
              R"({"username":"bob","sn":"S","uid":"2"},5,{"username":5},)"
              R"({"username":"ann","sn":"S","uid":"3","session":"%%not base64%%")" +
                  joinplan + "}]}");
    SettingsStore store;
    store.init(dir.path());
    // Entries that are not proper accounts keep their places: the bare 5 is at index 2 and the
    // object with a numeric username at index 3, so the second "ann" is at index 4.
    QCOMPARE(store.userlist.size(), 5);
    QVERIFY(store.userlist.at(3).username.isEmpty());
    QCOMPARE(store.user.uid, QStringLiteral("3"));  // the later match
    QTEST(store.user.joinplan, "expected");
    // The first "ann" has no joinplan of its own, so the row's value must not spill over to it.
    QVERIFY(store.userlist.first().joinplan == false);
  }

  void saveWritesTheCurrentUsersValues() {
    QTemporaryDir dir;
    seedAccount(dir.path(), "old");
    SettingsStore store;
    store.init(dir.path());
    store.userlist.append(account("cat", "SN2", "cat-token"));
    // Only the current user is changed, not its list entry. The save has to merge these values
    // into the written entry for ann and leave cat's alone.
    store.user.uid = "new-uid";
    store.user.session = "new-session";
    store.user.joinplan = true;
    store.save();
    QCOMPARE(store.userlist.first().session, QStringLiteral("old"));  // the list keeps its own

    const QJsonObject o = readJson(dir.path());
    // The full set of keys, so a key added to or dropped from the file fails here until this list
    // is changed too.
    QStringList keys{
        "lastUser",       "lastSN",           "userlist",      "showmode",          "isshowtray",
        "isautorun",      "isprintdebug",     "sorttypeone",   "sorttypetwo",       "isfirstuse",
        "isfirstusemini", "appupdateversion", "appupdatehour", "showRedDotVersion", "hasUwpWakeUp",
        "relogin"};
    keys.sort();
    QCOMPARE(o.keys(), keys);  // sorted, as QJsonObject keeps them
    SettingsStore again;
    again.init(dir.path());
    QCOMPARE(again.userlist.size(), 2);
    QCOMPARE(again.userlist.at(0).uid, QStringLiteral("new-uid"));
    QCOMPARE(again.userlist.at(0).session, QStringLiteral("new-session"));
    // Not changed above, so it is still the value loaded from the seeded file.
    QCOMPARE(again.userlist.at(0).refreshtoken, QStringLiteral("old-refresh"));
    QVERIFY(again.userlist.at(0).joinplan);
    QCOMPARE(again.userlist.at(1).session, QStringLiteral("cat-token"));
    QVERIFY(!again.userlist.at(1).joinplan);
  }

  void clearLoginForgetsTheSignIn() {
    QTemporaryDir dir;
    seedAccount(dir.path(), "tok");
    SettingsStore store;
    store.init(dir.path());
    store.islogin = true;
    store.backuppath = "/srv/backup";
    store.m_httpConf.session = "tok";
    // No save follows in this test, so the second store below sees the cleared sign-in only if
    // clearLogin writes the file itself.
    store.clearLogin();
    QVERIFY(store.clientlist.isEmpty());
    QVERIFY(!store.islogin && store.backuppath.isEmpty());
    QVERIFY(store.m_httpConf.session.isEmpty());
    QVERIFY(store.user.session.isEmpty() && store.user.joinplan);
    SettingsStore again;
    again.init(dir.path());
    QVERIFY(again.user.session.isEmpty() && again.user.refreshtoken.isEmpty());
    QVERIFY(again.user.joinplan);
  }

  // Each folder has its own random key: a copied configure.ini is useless elsewhere.
  void tokenKeyIsPerFolderAndItsLossDropsTokens() {
    QTemporaryDir one, two;
    seedAccount(one.path(), "same");
    seedAccount(two.path(), "same");
    const auto session = [](const QString& folder) {
      return readJson(folder).value("userlist").toArray().first().toObject().value("session");
    };
    // Compares the stored texts, not the tokens. Both folders hold the same token and the cipher
    // gives a fixed text for a given key, as cipherVectors expects, so a difference has to come
    // from the key.
    QVERIFY(session(one.path()) != session(two.path()));

    QVERIFY(QFile::remove(one.path() + "/tokenkey"));
    SettingsStore store;
    store.init(one.path());
    QVERIFY(store.user.session.isEmpty() && store.user.refreshtoken.isEmpty());
    QCOMPARE(store.user.username, QStringLiteral("ann"));

    // A key others could read is not trusted either.
    writeText(two.path() + "/tokenkey", QByteArray(16, 'k'));
    // Needed because rewriting an existing file keeps its mode, which was 0600 from the seeding.
    QVERIFY(::chmod(QFile::encodeName(two.path() + "/tokenkey").constData(), 0644) == 0);
    SettingsStore other;
    other.init(two.path());
    QVERIFY(other.user.session.isEmpty());
    other.save();
    QCOMPARE(modeOf(two.path() + "/tokenkey"), 0600);
  }

  // A FIFO or a link planted under a product file's name: the start goes on with what can be
  // trusted, and the file becomes a regular one of ours again.
  void plantedFilesAreRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fifo");  // else a link to a file outside
    QTest::newRow("configure.ini FIFO") << "configure.ini" << true;
    QTest::newRow("tokenkey FIFO") << "tokenkey" << true;
    QTest::newRow("configure.ini link") << "configure.ini" << false;
    QTest::newRow("tokenkey link") << "tokenkey" << false;
  }

  void plantedFilesAreRefused() {
    QFETCH(QString, name);
    QFETCH(bool, fifo);
    QTemporaryDir dir;
    seedAccount(dir.path(), "tok");
    // A showmode of 1 differs from the default 0, so the test can tell whether this file was read.
    writeText(configFile(dir.path()), R"({"showmode":1,"relogin":false,"userlist":[]})");
    const QString planted = dir.filePath(name);
    const QString victim = dir.filePath("outside");
    writeText(victim, "not ours");
    // Both mkfifo and link fail on a name that exists, so the real file has to go first.
    QVERIFY(QFile::remove(planted));
    if (fifo)
      QVERIFY(::mkfifo(QFile::encodeName(planted).constData(), 0600) == 0);
    else
      QVERIFY(QFile::link(victim, planted));

    SettingsStore store;
    QVERIFY2(initEnds(&store, dir.path(), planted), "start-up blocked");
    // With only the key planted, configure.ini is still the real file, so this is no first run and
    // its showmode counts.
    const bool configPlanted = name == "configure.ini";
    QCOMPARE(store.isfirstrun, configPlanted);
    QCOMPARE(store.showmode, configPlanted ? 0 : 1);  // defaults, or the real file's values
    store.save();
    QVERIFY(isRegularFile(planted));
    QCOMPARE(modeOf(planted), 0600);
    QCOMPARE(readBytes(victim), QByteArray("not ours"));
  }

  void failedSaveKeepsTheOldFile() {
    QTemporaryDir dir;
    seedAccount(dir.path(), "tok");
    const QByteArray before = readBytes(configFile(dir.path()));
    SettingsStore store;
    store.init(dir.path());
    // Makes the new file larger than the 1024-byte limit set below, so that the write has to fail.
    store.lastUser = QString(4096, QLatin1Char('x'));

    // A write past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error that the store can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    rlimit small = old;
    // Only the soft limit is lowered. The hard one stays, so an ordinary process may raise the
    // limit again afterwards.
    small.rlim_cur = 1024;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    store.save();
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &old) == 0);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(readBytes(configFile(dir.path())), before);
    // Hidden files are listed too, so a temporary file left behind by the failed save would show
    // up.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"configure.ini", "tokenkey"}));
  }

  void cipherVectors_data() {
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<bool>("zeroKey");
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty") << QByteArray() << true << "CjrqQUCpupQ=";
    QTest::newRow("6 bytes") << QByteArray("abcdef") << true << "t9ory7J+VS4=";
    // One byte more than the row above, yet its stored text decodes to 16 bytes instead of 8: the
    // step to a second block lies between these rows.
    QTest::newRow("7 bytes") << QByteArray("abcdefg") << true << "sRUD9gpMRvgKOupBQKm6lA==";
    QTest::newRow("non-ASCII") << QStringLiteral("tok-令牌").toUtf8() << false
                               << "G5kPlKZh0E/U6U0660lazg==";
  }

  void cipherVectors() {
    QFETCH(QByteArray, plain);
    QFETCH(bool, zeroKey);
    const TeaKey key = zeroKey ? TeaKey{} : TeaKey{0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210};
    const QString stored = encryptStoredToken(plain, key);
    // Fixed texts pin the stored format. A change that still deciphers its own output would pass
    // the round trip below but make tokens already on disk unreadable.
    QTEST(stored, "stored");
    QCOMPARE(decryptStoredTokenText(stored, key), QString::fromUtf8(plain));
  }

  void cipherSurvivesBadInput() {
    const TeaKey key{1, 2, 3, 4};
    for (const QString& text : {QStringLiteral("%%%"), QStringLiteral("a"), QString(),
                                QStringLiteral("令牌"), QString(1001, QLatin1Char('A'))}) {
      // Whatever the text, the result is expected to be whole 8-byte blocks and at least one. The
      // 1001 letters, for example, hold 750 full bytes, which is not a multiple of 8.
      const QByteArray plain = decryptStoredToken(text, key);
      QCOMPARE(plain.size() % 8, 0);
      QVERIFY(plain.size() > 0);
      // The result is not compared; the call only has to return on such input.
      decryptStoredTokenText(text, key);
    }
  }
};

// Runs with a core application, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "settings_store_qtest.moc"
