// The drawn form of names: every bidirectional control, invisible character, format character
// and line separator is shown as its code, the parts of an emoji stay, nothing else changes.
#include <QtTest>

#include "desktop/foundation/display_name.h"

// Qt Test pairs controlsShown with controlsShown_data by name and runs it once for each row, so a
// new case needs only a new row. The rows fix the exact text; everyFormatCharacterShown checks
// breadth instead, asking only that the name changes.
class DisplayNameTest : public QObject {
  Q_OBJECT

 private slots:
  void controlsShown_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "照片 2024.jpg"
                           << "照片 2024.jpg";
    // Right-to-left letters are not controls: only characters that steer the direction are
    // replaced, so names in such scripts stay readable.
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
    // The joiner here follows U+200C, not a pictograph, so joinsPictographs refuses it and it is
    // shown like the others.
    QTest::newRow("joiners, word joiner, byte order mark")
        << QStringLiteral("\u200C\u200D\u2060\uFEFFx") << "[U+200C][U+200D][U+2060][U+FEFF]x";
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("report.pdf\u2028.exe\u2029") << "report.pdf[U+2028].exe[U+2029]";
    // U+00AD checks the padding to four digits. U+180E lies between the Mongolian selectors U+180D
    // and U+180F but is no selector itself, so it is shown.
    QTest::newRow("other invisible ones")
        << QStringLiteral("\u00AD\u034F\u180E\u2061\u2064\u206A\u206F\uFFF9\uFFFB")
        << "[U+00AD][U+034F][U+180E][U+2061][U+2064][U+206A][U+206F][U+FFF9][U+FFFB]";
    // In the second picture a U+FE0F stands between the heart and the joiner; joinsPictographs
    // steps back over it to find the heart.
    QTest::newRow("a joiner inside an emoji stays")
        << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F\u200D\U0001F525")
        << QStringLiteral(
               "\U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F\u200D\U0001F525");
    // One case for each way to fail: a letter before the joiner, a letter after it, and a space
    // before it. Both neighbours must be pictographs.
    QTest::newRow("a joiner beside a letter is shown")
        << QStringLiteral("a\u200D\U0001F469 \U0001F468\u200Db \u200D\U0001F469")
        << QStringLiteral("a[U+200D]\U0001F469 \U0001F468[U+200D]b [U+200D]\U0001F469");
    // Code points just outside the table's ranges, such as U+200A before U+200B and U+202F after
    // U+202E, to catch a bound that is off by one.
    QTest::newRow("neighbours stay")
        << QStringLiteral("\u00AC\u200A\u2027\u202F\u2070\u2764\uFE0F")
        << QStringLiteral("\u00AC\u200A\u2027\u202F\u2070\u2764\uFE0F");
    // Outside the basic plane, and the default-ignorable letters and marks.
    QTest::newRow("musical beam") << QStringLiteral("mus\U0001D173ic.jpg") << "mus[U+1D173]ic.jpg";
    QTest::newRow("all musical beams and phrases")
        << QStringLiteral("\U0001D174\U0001D175\U0001D176\U0001D177\U0001D178\U0001D179\U0001D17A")
        << "[U+1D174][U+1D175][U+1D176][U+1D177][U+1D178][U+1D179][U+1D17A]";
    // Outside the basic plane each tag takes two UTF-16 units but gives one code, and the code
    // grows to five digits since four is only the minimum width.
    QTest::newRow("tags") << QStringLiteral("tag\U000E0041\U000E0042.jpg")
                          << "tag[U+E0041][U+E0042].jpg";
    // The last four sit around the selectors U+E0100 to U+E01EF, which the table leaves out. A
    // cancel tag with no flag before it is shown as well.
    QTest::newRow("language tag, cancel tag, unassigned tags")
        << QStringLiteral("\U000E0001\U000E007F\U000E0000\U000E0080\U000E01F0\U000E0FFF")
        << "[U+E0001][U+E007F][U+E0000][U+E0080][U+E01F0][U+E0FFF]";
    QTest::newRow("Khmer inherent vowels")
        << QStringLiteral("khmer\u17B4x\u17B5.jpg") << "khmer[U+17B4]x[U+17B5].jpg";
    QTest::newRow("Hangul fillers") << QStringLiteral("\u115F\u1160a\u3164b\uFFA0.jpg")
                                    << "[U+115F][U+1160]a[U+3164]b[U+FFA0].jpg";
    QTest::newRow("reserved ignorables")
        << QStringLiteral("\u2065\uFFF0\uFFF8") << "[U+2065][U+FFF0][U+FFF8]";
    QTest::newRow("other format characters")
        << QStringLiteral("\u0600\u06DD\u070F\U000110BD\U0001BCA0\U00013430\U0001343F")
        << "[U+0600][U+06DD][U+070F][U+110BD][U+1BCA0][U+13430][U+1343F]";
    // A selector needs a drawn character directly before it. After "a" the first one stays and
    // uses up that base, so the second is shown; the others follow the start, a space or a shown
    // U+200B.
    QTest::newRow("stray variation selectors")
        << QStringLiteral("\uFE0Fa\uFE0E\uFE0F \u200B\uFE0F \U000E0100.jpg")
        << QStringLiteral("[U+FE0F]a\uFE0E[U+FE0F] [U+200B][U+FE0F] [U+E0100].jpg");
    QTest::newRow("selectors after their characters stay")
        << QStringLiteral("1\uFE0F\u20E3 \u845B\U000E0100 \u1820\u180B \u2229\uFE00")
        << QStringLiteral("1\uFE0F\u20E3 \u845B\U000E0100 \u1820\u180B \u2229\uFE00");
    // A black flag, five tag letters ("gbeng" as U+E0067, U+E0062 and so on) and the cancel tag: 2
    // + 10 + 2 = 14 UTF-16 units, kept in one step. Scotland and Wales have the same length.
    const QString england =
        QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F");
    const QString scotland =
        QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F");
    const QString wales =
        QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F");
    QTest::newRow("flags of England, Scotland and Wales stay")
        << england + scotland + wales + ".jpg" << england + scotland + wales + ".jpg";
    // Three failures: the right letters without the cancel tag, the unknown letter "x" with it,
    // and tags after a face instead of a black flag. The pictures stay and each tag is shown by
    // itself.
    QTest::newRow("a flag's tags without their end, or unknown, are shown")
        << QStringLiteral(
               "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067 "
               "\U0001F3F4\U000E0078\U000E007F \U0001F600\U000E0067\U000E007F")
        << QStringLiteral(
               "\U0001F3F4[U+E0067][U+E0062][U+E0065][U+E006E][U+E0067] "
               "\U0001F3F4[U+E0078][U+E007F] \U0001F600[U+E0067][U+E007F]");
    // The black flag has no tags here, so it is kept alone and the joiner is judged as usual. The
    // skin tone lies in the pictograph range, so a joiner may follow it.
    QTest::newRow("a pirate flag and a skin tone stay")
        << QStringLiteral("\U0001F3F4\u200D\u2620\uFE0F \U0001F469\U0001F3FD\u200D\U0001F4BB")
        << QStringLiteral("\U0001F3F4\u200D\u2620\uFE0F \U0001F469\U0001F3FD\u200D\U0001F4BB");
    // U+E0100 closes the row because it is a selector after a drawn character, which keeps it.
    QTest::newRow("neighbours outside the basic plane stay")
        << QStringLiteral("\U0001D172\U0001D17B\u17B3\u17B6\u1161\u3165\uFFA1\U000E0100")
        << QStringLiteral("\U0001D172\U0001D17B\u17B3\u17B6\u1161\u3165\uFFA1\U000E0100");
    // Built from a QChar because half a pair is no valid character for a literal. pointAt returns
    // it as itself, one unit long, and no range holds it.
    QTest::newRow("a lone surrogate stays")
        << QString(QChar(0xD834)) + "a" << QString(QChar(0xD834)) + "a";
  }
  void controlsShown() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(displayName(name), shown);
  }

  // Whatever this Qt's Unicode tables call a format character is shown, past the table above.
  void everyFormatCharacterShown() {
    int checked = 0;
    for (char32_t u = 0; u <= 0x10FFFF; ++u) {
      if (QChar::category(uint(u)) != QChar::Other_Format) continue;
      // Not fromUcs4: it takes a leading U+FEFF for a byte order mark and drops it.
      QString one = QChar(char16_t(u));
      if (QChar::requiresSurrogates(uint(u)))
        one = QString(QChar(QChar::highSurrogate(uint(u)))) + QChar(QChar::lowSurrogate(uint(u)));
      // The leading "a" is a drawn base, so a format character wrongly taken for a variation
      // selector would be kept and fail here. On failure the code point is printed in hex.
      QVERIFY2(displayName("a" + one) != "a" + one, qPrintable(QString::number(uint(u), 16)));
      ++checked;
    }
    // Guards against an empty pass: if the category test matched little or nothing, the loop would
    // check nothing and still succeed.
    QVERIFY(checked > 150);
  }
};

QTEST_MAIN(DisplayNameTest)
#include "display_name_qtest.moc"
