// The drawn form of names: every bidirectional control is shown as its code, nothing else
// changes.
#include <QtTest>

#include "desktop/foundation/display_name.h"

class DisplayNameTest : public QObject {
  Q_OBJECT

 private slots:
  void controlsShown_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "照片 2024.jpg"
                           << "照片 2024.jpg";
    QTest::newRow("Arabic letters stay") << "ملف.txt"
                                         << "ملف.txt";
    QTest::newRow("right-to-left override")
        << QStringLiteral("a\u202Efdp.txt") << QStringLiteral("a[U+202E]fdp.txt");
    QTest::newRow("embeddings and pop")
        << QStringLiteral("\u202A\u202B\u202C\u202Dx") << "[U+202A][U+202B][U+202C][U+202D]x";
    QTest::newRow("isolates") << QStringLiteral("\u2066\u2067\u2068\u2069")
                              << "[U+2066][U+2067][U+2068][U+2069]";
    QTest::newRow("marks") << QStringLiteral("\u200E\u200F\u061C") << "[U+200E][U+200F][U+061C]";
    QTest::newRow("neighbours stay") << QStringLiteral("\u200D\u2029\u2065\u206A\u202F")
                                     << QStringLiteral("\u200D\u2029\u2065\u206A\u202F");
  }
  void controlsShown() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(displayName(name), shown);
  }
};

QTEST_MAIN(DisplayNameTest)
#include "display_name_qtest.moc"
