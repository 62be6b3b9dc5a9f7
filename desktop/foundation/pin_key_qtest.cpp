#include <QtTest>

#include "desktop/foundation/pin_key.h"

class PinKeyTest : public QObject {
  Q_OBJECT

 private slots:
  void knownKeys_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("salt");
    QTest::addColumn<QString>("key");
    QTest::newRow("digits") << "123456"
                            << "abcdefgh"
                            << "9fcb5157884be0835f5768917697fb9b97e6413928e4535f4a591016c094bd74";
    QTest::newRow("letters and digits")
        << "Ab3xYz"
        << "Q1w2E3r4t5"
        << "7608684aa2c31c6a54438d08dd0ba55f486c180c0dcdaf7fefb5a34c67f19a01";
  }

  void knownKeys() {
    QFETCH(QString, password);
    QFETCH(QString, salt);
    QFETCH(QString, key);
    QCOMPARE(derivePinKey(password, salt), key);
  }

  // One round too few or too many gives another key: the count is part of the format.
  void roundCountMatters() {
    const QString key = derivePinKey("123456", "abcdefgh");
    QVERIFY(derivePinKey("123456", "abcdefgh", 127999) != key);
    QVERIFY(derivePinKey("123456", "abcdefgh", 128001) != key);
    QCOMPARE(derivePinKey("123456", "abcdefgh", 128000), key);
  }

  // The first round hashes the password's UTF-8, the later ones the hex text: check both
  // against a plain SHA-256 so a one-round key is exactly the digest of password + salt.
  void firstRoundIsPlainSha256() {
    const QString password = QStringLiteral("密码1");
    const QByteArray digest =
        QCryptographicHash::hash((password + "salt").toUtf8(), QCryptographicHash::Sha256);
    QCOMPARE(derivePinKey(password, "salt", 1), QString::fromLatin1(digest.toHex()));
    const QByteArray second =
        QCryptographicHash::hash(digest.toHex() + "salt", QCryptographicHash::Sha256);
    QCOMPARE(derivePinKey(password, "salt", 2), QString::fromLatin1(second.toHex()));
  }
};

QTEST_GUILESS_MAIN(PinKeyTest)
#include "pin_key_qtest.moc"
