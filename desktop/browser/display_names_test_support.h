// The names of the display-rule walks (display_names_qtest over the views, the column and the
// dialogs; the chrome's over the device filter and the title bar): each is a name as a phone or a
// PC may send it, with what it reads as when drawn as it is, how the rule shows it, and the
// character that must never reach the screen. Header-only; tests alone.
#ifndef DESKTOP_BROWSER_DISPLAY_NAMES_TEST_SUPPORT_H_
#define DESKTOP_BROWSER_DISPLAY_NAMES_TEST_SUPPORT_H_

#include <QtTest>

namespace display_names_testing {

struct Names {
  QString spoof;
  QString lookAlike;
  QString shown;
  QString hidden;
};

// For a test's initTestCase_data: every test function then runs once per name.
inline void addNameRows() {
  QTest::addColumn<QString>("spoof");
  QTest::addColumn<QString>("lookAlike");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QString>("hidden");
  QTest::newRow("right-to-left override") << QStringLiteral("a\u202Efdp.txt") << "atxt.pdf"
                                          << "a[U+202E]fdp.txt" << QStringLiteral("\u202E");
  QTest::newRow("zero-width space") << QStringLiteral("zwsp_a\u200B.txt") << "zwsp_a.txt"
                                    << "zwsp_a[U+200B].txt" << QStringLiteral("\u200B");
  QTest::newRow("line separator") << QStringLiteral("report.pdf\u2028.exe") << "report.pdf"
                                  << "report.pdf[U+2028].exe" << QStringLiteral("\u2028");
  QTest::newRow("byte order mark") << QStringLiteral("\uFEFFa.txt") << "a.txt"
                                   << "[U+FEFF]a.txt" << QStringLiteral("\uFEFF");
  QTest::newRow("musical beam outside the basic plane")
      << QStringLiteral("mus\U0001D173ic.jpg") << "music.jpg"
      << "mus[U+1D173]ic.jpg" << QStringLiteral("\U0001D173");
}

inline Names rowNames() {
  QFETCH_GLOBAL(QString, spoof);
  QFETCH_GLOBAL(QString, lookAlike);
  QFETCH_GLOBAL(QString, shown);
  QFETCH_GLOBAL(QString, hidden);
  return {spoof, lookAlike, shown, hidden};
}

}  // namespace display_names_testing

#endif  // DESKTOP_BROWSER_DISPLAY_NAMES_TEST_SUPPORT_H_
