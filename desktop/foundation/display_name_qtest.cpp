// The drawn form of names: every bidirectional control, invisible character and line separator
// is shown as its code, nothing else changes.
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
    QTest::newRow("zero-width space") << QStringLiteral("zwsp_a\u200B.txt") << "zwsp_a[U+200B].txt";
    QTest::newRow("joiners, word joiner, byte order mark")
        << QStringLiteral("\u200C\u200D\u2060\uFEFFx") << "[U+200C][U+200D][U+2060][U+FEFF]x";
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("report.pdf\u2028.exe\u2029") << "report.pdf[U+2028].exe[U+2029]";
    QTest::newRow("other invisible ones")
        << QStringLiteral("\u00AD\u034F\u180E\u2061\u2064\u206A\u206F\uFFF9\uFFFB")
        << "[U+00AD][U+034F][U+180E][U+2061][U+2064][U+206A][U+206F][U+FFF9][U+FFFB]";
    QTest::newRow("a joiner inside an emoji stays")
        << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F\u200D\U0001F525")
        << QStringLiteral(
               "\U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F\u200D\U0001F525");
    QTest::newRow("a joiner beside a letter is shown")
        << QStringLiteral("a\u200D\U0001F469 \U0001F468\u200Db \u200D\U0001F469")
        << QStringLiteral("a[U+200D]\U0001F469 \U0001F468[U+200D]b [U+200D]\U0001F469");
    QTest::newRow("neighbours stay")
        << QStringLiteral("\u00AC\u200A\u2027\u202F\u2065\u2070\u2764\uFE0F")
        << QStringLiteral("\u00AC\u200A\u2027\u202F\u2065\u2070\u2764\uFE0F");
  }
  void controlsShown() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(displayName(name), shown);
  }
};

QTEST_MAIN(DisplayNameTest)
#include "display_name_qtest.moc"
