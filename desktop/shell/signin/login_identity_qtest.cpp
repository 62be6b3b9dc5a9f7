// The machine identity read through the real smbios.so from fixture tables. A process of its
// own: the library reads the settings file once per process.
#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/signin/signin_test_support.h"

// Each row writes a new table, builds a window and compares the resulting uuid with the SHA-256 of
// the serial number's UTF-8 bytes.
class LoginIdentityTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir m_dir;
  FakeHost m_host;
  ErrorHandle m_errorHandle;

 private slots:
  void initTestCase() {
    QVERIFY(m_dir.isValid());
    QFile settings(m_dir.path() + "/settings.json");
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // The table path is the same for all rows; the rows differ in the content that the script
    // writes there.
    settings.write(R"({"smbios_table":")" + m_dir.path().toUtf8() + R"(/table/table.bin"})");
    settings.close();
    settings.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    qputenv("BREVANE_SETTINGS", settings.fileName().toUtf8());
  }

  void serialHashedAsUtf8_data() {
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("hashed");
    QTest::newRow("ascii") << QByteArray("ABC") << QByteArray("ABC");
    // Byte E9 is "é" in Latin-1 and becomes the two bytes C3 A9 in UTF-8; the hash must cover
    // those two.
    QTest::newRow("latin-1 byte") << QByteArray("\xE9") << QByteArray("\xC3\xA9");
  }

  void serialHashedAsUtf8() {
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, hashed);
    QProcess script;
    // The serial travels as hex, for example "hex:e9", so a byte that is not valid UTF-8 reaches
    // the script unchanged.
    script.start("python3",
                 {QString(TESSALY_SOURCE_DIR) + "/helpers/smbios/testdata/make_smbios_fixture.py",
                  m_dir.path() + "/table", "hex:" + serial.toHex()});
    QVERIFY(script.waitForFinished(30000));
    QCOMPARE(script.exitCode(), 0);

    SettingsStore config;
    config.init(m_dir.path());
    SigninServices services;
    services.errorHandle = &m_errorHandle;
    services.settings.smbiosPath = qgetenv("BREVANE_BUILD_DIR") + "/libs/smbios.so";
    LoginWidget window(nullptr, &m_host, &config, services);
    // Nothing is called between construction and these checks, so the constructor has to read the
    // identity.
    QCOMPARE(window.biosVersion(), QString("BVF1.07.3"));
    // toHex() yields lowercase digits, so the stored uuid must be lowercase as well.
    QCOMPARE(config.m_httpConf.uuid,
             QString(QCryptographicHash::hash(hashed, QCryptographicHash::Sha256).toHex()));
  }
};

QTEST_MAIN(LoginIdentityTest)
#include "login_identity_qtest.moc"
