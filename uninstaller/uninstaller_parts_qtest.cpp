// The uninstaller's parts outside the removal sequence: the progress animation, the
// single-instance message, careful deletion, settings and pictures.
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QTest>
#include <memory>

#include "desktop/widgets/widget_kit.h"
#include "uninstaller/file_removal.h"
#include "uninstaller/main_widget.h"
#include "uninstaller/uninstaller_look.h"
#include "uninstaller/uninstaller_testing.h"

using namespace uninstaller_test;

// Checks the smaller parts directly, without walking the removal sequence. `init` gives each test
// a fresh `FakeTree` and empty logs, so files deleted by one test are not missed by the next. A
// slot ending in `_data` fills the rows that the slot of the same name reads with `QFETCH`, once
// per row. The tests that build a `MainWidget` clear `installFolder` first, so the window has no
// product to remove and the test alone drives it.
class UninstallerPartsTest : public QObject {
  Q_OBJECT
  WidgetKit m_kit{nullptr};  // the uninstaller's, as its entry makes it

 private slots:
  // The kit is handed over by address. As a member it lives as long as the test object, longer
  // than the windows, which are locals of the test methods.
  void initTestCase() { initUninstallerLook(&m_kit); }
  void init() {
    m_tree = std::make_unique<FakeTree>();
    m_log.clear();
    m_detached.clear();
  }

  void garbageSettingsGiveNoRoots();
  void onlyOwnPictures();
  void removalNeverFollowsSymlinksBelow();
  void insideWhateverTheSpelling_data();
  void insideWhateverTheSpelling();
  void unknownInstallFolderClosesTheWindow();
  void progressAnimation_data();
  void progressAnimation();
  void messageRaisesTheWindow();
  void statusRowStaysInTheTopBand();

 private:
  std::unique_ptr<FakeTree> m_tree;
  QStringList m_log;
  QList<QStringList> m_detached;
};

// Unreadable settings leave every root empty; the program still starts and names no folder of
// the settings.
void UninstallerPartsTest::garbageSettingsGiveNoRoots() {
  const QString path = m_tree->root + "/settings.json";
  // The object and the array are opened but not closed, so this is not valid JSON. Mode 0600 still
  // lets the owner read it, so the content is what fails, not the access.
  writeFile(path, "{\"uninstaller\": [garbage", 0600);
  qputenv("BREVANE_SETTINGS", QFile::encodeName(path));
  const UninstallPlatform platform = UninstallPlatform::fromEnvironment();
  // Unset before the first check: a failing `QCOMPARE` returns from the method at once and would
  // leave the variable set for the tests that follow.
  qunsetenv("BREVANE_SETTINGS");
  QCOMPARE(platform.brevaneSettings, path);
  QVERIFY(platform.registryRoot.isEmpty());
  QVERIFY(platform.firewallRoot.isEmpty());
  QVERIFY(platform.certRoot.isEmpty());
  QVERIFY(platform.machineDataDir.isEmpty());
}

// The kit's own pictures are not shipped: its tip path shows no icon, the uninstaller's do.
void UninstallerPartsTest::onlyOwnPictures() {
  QVERIFY(QPixmap(":/common/Common/tip.png").isNull());
  for (const char* path : {":/pic/close.png", ":/pic/close_h.png", ":/pic/close_p.png",
                           ":/pic/icon.png", ":/pic/tip.png"}) {
    // A path missing from the resources loads as a null pixmap without an error; passing `path` as
    // the message names the picture that failed.
    QVERIFY2(!QPixmap(path).isNull(), path);
  }
}

// Puts one link to a folder and one link to a file inside the doomed tree, both leading to the
// sentinel. Following either would delete or empty `keep/file`, so its bytes are read back after
// each removal.
void UninstallerPartsTest::removalNeverFollowsSymlinksBelow() {
  const QString sentinel = m_tree->root + "/sentinel";
  writeFile(sentinel + "/keep/file", "keep");
  const QString doomed = m_tree->root + "/doomed";
  writeFile(doomed + "/a/b/c", "x");
  QVERIFY(QFile::link(sentinel, doomed + "/a/dirlink"));
  QVERIFY(QFile::link(sentinel + "/keep/file", doomed + "/a/b/filelink"));
  QVERIFY(removeTree(doomed));
  QVERIFY(!QFileInfo::exists(doomed));
  QCOMPARE(readAll(sentinel + "/keep/file"), QByteArray("keep"));
  // A link given as the top is removed as a link.
  QVERIFY(QFile::link(sentinel, m_tree->root + "/top"));
  QVERIFY(removeTree(m_tree->root + "/top"));
  QCOMPARE(readAll(sentinel + "/keep/file"), QByteArray("keep"));
  // A path that does not exist counts as removed, so a caller gets true without checking for
  // existence first.
  QVERIFY(removeTree(m_tree->root + "/never-there"));
}

// The tree real/install/{work,libs}, link -> real, real/install2 and real/out, real/install/away
// -> real/out; paths relative to the tree's root.
void UninstallerPartsTest::insideWhateverTheSpelling_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("folder");
  QTest::addColumn<bool>("inside");
  QTest::newRow("plain") << "real/install/work"
                         << "real/install" << true;
  QTest::newRow("the folder itself") << "real/install"
                                     << "real/install" << true;
  QTest::newRow("through a link") << "link/install/work"
                                  << "real/install" << true;
  QTest::newRow("folder through a link") << "real/install/work"
                                         << "link/install" << true;
  QTest::newRow("dot-dot") << "real/install/libs/../work"
                           << "real/install" << true;
  // `real/up` links to `real/install/libs`, so following it first gives `real/install/libs/..`,
  // then `real/install/work`: inside. Shortening the text first would give `real/work`, which is
  // outside.
  QTest::newRow("dot-dot after a link") << "real/up/../work"
                                        << "real/install" << true;
  // `new/db` does not exist, and Qt returns an empty canonical path for a missing file. The answer
  // has to come from the part of the path that does exist.
  QTest::newRow("missing below") << "link/install/work/new/db"
                                 << "real/install" << true;
  QTest::newRow("relative") << "./link/install/work"
                            << "real/install" << true;
  // `real/install2` begins with the text `real/install`, so a plain prefix comparison without a
  // separator would wrongly accept it.
  QTest::newRow("name sharing a prefix") << "real/install2/work"
                                         << "real/install" << false;
  QTest::newRow("dot-dot leaving") << "real/install/../out"
                                   << "real/install" << false;
  // The text lies below the folder, but `away` leads to `real/out`, so the real place is
  // `real/out/w`.
  QTest::newRow("link leading out") << "real/install/away/w"
                                    << "real/install" << false;
  QTest::newRow("above") << "real"
                         << "real/install" << false;
}

// Builds the same small tree for each row and asks `isInside` once. Rows are made absolute under
// `root`, except those starting with a dot, which go in unchanged and so depend on the current
// directory.
void UninstallerPartsTest::insideWhateverTheSpelling() {
  QFETCH(QString, path);
  QFETCH(QString, folder);
  QFETCH(bool, inside);
  const QString root = m_tree->root + "/spell";
  for (const char* name :
       {"real/install/work/db", "real/install/libs", "real/install2/work", "real/out"}) {
    QVERIFY(QDir().mkpath(root + '/' + name));
  }
  QVERIFY(QFile::link(root + "/real", root + "/link"));
  QVERIFY(QFile::link(root + "/real/install/libs", root + "/real/up"));
  QVERIFY(QFile::link(root + "/real/out", root + "/real/install/away"));
  const QString cwd = QDir::currentPath();
  QVERIFY(QDir::setCurrent(root));
  const bool got = isInside(path.startsWith('.') ? path : root + '/' + path, root + '/' + folder);
  // The current directory belongs to the whole process, so it is restored before the comparison,
  // which may leave the method early.
  QDir::setCurrent(cwd);
  QCOMPARE(got, inside);
}

// With no install folder the window closes by itself. State 0 and an empty log show that it did so
// without starting a step or scanning for the program.
void UninstallerPartsTest::unknownInstallFolderClosesTheWindow() {
  auto platform = m_tree->platform(&m_log, &m_detached);
  platform.installFolder.clear();
  MainWidget window(platform);
  window.show();
  QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 2000);
  QCOMPARE(window.progressState(), 0);
  QVERIFY(m_log.isEmpty());
}

void UninstallerPartsTest::progressAnimation_data() {
  QTest::addColumn<int>("state");
  QTest::addColumn<int>("from");
  QTest::addColumn<QList<int>>("values");
  // The values fit a step of one third of the distance left to 18, rounded up: 18 left gives 6, 12
  // gives 4, 8 gives 3, 5 gives 2, then 1 at a time. At 18 the bar waits for the next state.
  QTest::newRow("state 1 from 0") << 1 << 0 << QList<int>{6, 10, 13, 15, 16, 17, 18, 18};
  QTest::newRow("state 5 from 80") << 5 << 80 << QList<int>{86, 90, 93, 95, 96, 97, 98, 98, 98};
  // The final state jumps straight to 100 in one tick, whatever the bar showed before.
  QTest::newRow("state 6") << 6 << 40 << QList<int>{100};
  QTest::newRow("state 0") << 0 << 30 << QList<int>{30, 30};
}

// Calls `onTimer` by hand, one tick per expected value, so the result does not depend on real
// time. The window's own value and the visible bar are both compared, as they must stay equal.
void UninstallerPartsTest::progressAnimation() {
  QFETCH(int, state);
  QFETCH(int, from);
  QFETCH(QList<int>, values);
  auto platform = m_tree->platform(&m_log, &m_detached);
  platform.installFolder.clear();  // nothing runs by itself
  MainWidget window(platform);
  window.setProgress(state, from);
  for (int want : values) {
    window.onTimer();
    QCOMPARE(window.progressValue(), want);
    QCOMPARE(window.progressBar()->value(), want);
  }
}

// An unknown text leaves the window hidden, while the agreed text shows it. After `hide`, an empty
// message shows it again, so empty input counts as a request too.
void UninstallerPartsTest::messageRaisesTheWindow() {
  auto platform = m_tree->platform(&m_log, &m_detached);
  platform.installFolder.clear();
  MainWidget window(platform);
  window.messageReceived("something else");
  QVERIFY(!window.isVisible());
  window.messageReceived("varnek_pc_client_uninstall");
  QVERIFY(window.isVisible());
  window.hide();
  window.messageReceived(QString());
  QVERIFY(window.isVisible());
}

// The title row (30 px) and the status block (45 px) lie inside the 80 px dark band painted
// under them: neither the status line nor the product icon is cut by the band's edge.
void UninstallerPartsTest::statusRowStaysInTheTopBand() {
  auto platform = m_tree->platform(&m_log, &m_detached);
  platform.installFolder.clear();
  MainWidget window(platform);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  auto bottomInWindow = [&window](const QWidget* w) {
    // `height() - 1` is the widget's last pixel row, mapped to window coordinates so that nested
    // parents do not matter.
    return w->mapTo(&window, QPoint(0, w->height() - 1)).y();
  };
  // With the 1 px edge above the rows, the last row is 1 + 30 + 45 - 1 = 75.
  QCOMPARE(bottomInWindow(window.statusLabel()), 75);
  int icons = 0;
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    if (label->pixmap() == nullptr || label->pixmap()->isNull()) continue;
    ++icons;
    QVERIFY(bottomInWindow(label) <= 80);
  }
  // Requiring exactly one icon keeps the loop from passing merely because it found no picture.
  QCOMPARE(icons, 1);
}

// The attribute has to be set before the application object is built, and it keeps the pixel sums
// above unscaled. `test` is declared after `app`, so it is destroyed while the application still
// exists.
int main(int argc, char** argv) {
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication app(argc, argv);
  UninstallerPartsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "uninstaller_parts_qtest.moc"
