/*
 * Tests the main window as a whole: construction, closing and quitting, the tray, sign-in, key
 * forwarding, icon tables, scaling and web links. Every test builds its window through a new
 * ShellWorld, then puts it into the wanted state by writing to the world's config or by passing
 * seams to build(). Input comes as real events, emitted signals or direct calls. Results are read
 * from the widgets, the stored settings, the debug log and the recorded calls. Settings the
 * constructor reads must be stored before build(); tests of quitting run an event loop that a
 * timer ends if no quit comes.
 */
#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QtTest>

#include "desktop/browser/view_styles.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/chrome/title_widget.h"
#include "desktop/shell/dpi_steps.h"
#include "desktop/shell/shell_test_support.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/spush_button.h"

namespace {

// A key event as a page received it.
struct ReceivedKey {
  QEvent::Type type;
  int key;
  QString text;
  Qt::KeyboardModifiers modifiers;
  bool autoRepeat;
  int count;
};

// Records the key events that reach a page, before the page handles them.
class KeyRecorder : public QObject {
 public:
  // The filter sees an event before the page does, so keys the page ignores are recorded too.
  explicit KeyRecorder(QWidget* page) : m_page(page) { page->installEventFilter(this); }
  ~KeyRecorder() override {
    // The pointer turns null when the page is destroyed first, and there is then no filter left to
    // remove.
    if (m_page) m_page->removeEventFilter(this);
  }
  QList<ReceivedKey> keys;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_page &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
      auto* e = static_cast<QKeyEvent*>(event);
      keys.append({e->type(), e->key(), e->text(), e->modifiers(), e->isAutoRepeat(), e->count()});
    }
    // Returning false passes the event on, so recording does not change what the page does with
    // it.
    return false;
  }

 private:
  QPointer<QWidget> m_page;
};

// The sizes each scaled part of the window takes from its scale.
QStringList scaledParts(MainWidget* w) {
  // Maximum sizes hold without a layout pass, so parts that are hidden or not yet laid out can be
  // read as well.
  const QSize empty = w->fileNullWidget()->maximumSize();
  const QSize notice = w->codeWidget()->maximumSize();
  // The header's scale shows only in its style sheet. Anything but the exact 2x sheet counts as
  // 1x.
  const bool header2x =
      w->treeView()->header()->styleSheet() == browserStyleSheet("TreeViewHeader2x");
  // Each entry carries its label, so a failed comparison names the part. The order must match the
  // list expected in dpiChangeReachesEveryPart.
  return {QString("left %1").arg(w->leftWidget()->maximumWidth()),
          QString("panel %1").arg(w->setWidget()->pageStack()->maximumWidth()),
          QString("empty page %1x%2").arg(empty.width()).arg(empty.height()),
          QString("details header %1").arg(header2x ? "2x" : "1x"),
          QString("timeline index %1").arg(w->timeAxisWidget()->indexPanel()->maximumWidth()),
          QString("notice %1x%2").arg(notice.width()).arg(notice.height()),
          QString("sign-in %1").arg(w->loginWidget()->scale()),
          QString("update dialog %1").arg(w->appUpdateWidget()->maximumWidth())};
}

}  // namespace

// Tests write to m_world->config after build() to reach a state such as "signed in", without going
// through the sign-in itself. Most cases come from a _data function, and each row gets its own
// init() and cleanup().
class MainWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { m_world = std::make_unique<ShellWorld>(); }
  void cleanup() {
    // The window goes before the loop below runs, so a quit posted while it is torn down is taken
    // by that loop too.
    m_world.reset();
    // A quit outside a running loop stays pending and would end the next test's modal loops
    // at once; a loop of our own takes it.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    // The zero timer ends this loop even when no quit was pending.
    QCoreApplication::exec();
  }

  void construction_data() {
    QTest::addColumn<int>("showmode");
    QTest::addColumn<bool>("autorun");
    QTest::newRow("details, autorun") << 1 << true;
    QTest::newRow("icons, no autorun") << 0 << false;
  }
  void construction() {
    QFETCH(int, showmode);
    QFETCH(bool, autorun);
    // Stored before build(), since the constructor takes the starting page and the autostart
    // choice from these settings.
    m_world->storeSettings([&](SettingsStore& s) {
      s.showmode = showmode;
      s.isautorun = autorun;
    });
    MainWidget* w = m_world->build();
    // Sizes are checked on a large screen (geometry test); this one is 800 x 600.
    QCOMPARE(w->resizeBorderForTest(), QRect(1, 1, 1, 1));
    // showmode serves directly as the page index: 0 shows the icons, 1 the details.
    QCOMPARE(w->browserStack()->currentIndex(), showmode);
    QCOMPARE(QFileInfo::exists(autoStartPath()), autorun);
    // The entry must lie in the world's own home, or the test would change the autostart of the
    // user running it.
    QVERIFY(autoStartPath().startsWith(m_world->home() + "/config/autostart/"));
    QVERIFY(w->tokenTimer()->isActive());
    // 6000000 ms are 100 minutes. The update timer below is set to one minute but must not run
    // yet.
    QCOMPARE(w->tokenTimer()->interval(), 6000000);
    QCOMPARE(w->updateFlow()->appUpdateTimer()->interval(), 60000);
    QVERIFY(!w->updateFlow()->appUpdateTimer()->isActive());
    QVERIFY(w->styleSheet().contains("{"));
    // A press in the top 65 pixels starts a drag, one below does not.
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(500, 64));
    QCOMPARE(w->dragState(), 1);
    // Rows count from 0, so row 64 is the last of the 65. The release ends the first drag before
    // the second press is judged.
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(500, 64));
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(500, 66));
    QCOMPARE(w->dragState(), 0);
  }

  // The 1 px outline is black on all four sides, the right and bottom ones too.
  void outlineIsBlack() {
    MainWidget* w = m_world->build();
    const QImage image = w->grab().toImage();
    // The middle of each side is tested; the last column is width - 1 and the last row height - 1.
    const int x = image.width() / 2, y = image.height() / 2;
    for (const QPoint& p : {QPoint(0, y), QPoint(image.width() - 1, y), QPoint(x, 0),
                            QPoint(x, image.height() - 1)}) {
      QCOMPARE(image.pixelColor(p), QColor("#000000"));
    }
  }

  void missingStyleSheetStillBuilds() {
    MainWidgetSeams seams;
    // Names a resource that does not exist. The window must come up unstyled but with all the
    // parts checked below.
    seams.styleSheet = ":/qss/Qss/none.qss";
    MainWidget* w = m_world->build(seams);
    QVERIFY(w->styleSheet().isEmpty());
    QVERIFY(w->fileView() && w->loginWidget() && w->codeWidget());
  }

  void corruptSettingsGiveDefaults() {
    QDir().mkpath(m_world->product());
    QFile file(m_world->product() + "/configure.ini");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A control byte followed by broken JSON, so parsing cannot succeed and the default page 0
    // must be used.
    file.write("\x01{not json");
    file.close();
    m_world->build();
    QCOMPARE(m_world->config.showmode, 0);
    QCOMPARE(m_world->window->browserStack()->currentIndex(), 0);
  }

  void destructionLogsFirstAndSaves() {
    m_world->build();
    m_world->config.showmode = 1;  // changed in memory only
    // Only the window is destroyed. The config belongs to the world and is still there for the
    // window to save on its way out.
    m_world->window.reset();
    QCOMPARE(m_world->storedSettings().value("showmode").toInt(), 1);
    const QByteArray log = m_world->debugLog();
    QVERIFY(log.contains(" 程序退出\r\n\n"));
  }

  void closeWithTrayNoteOnce() {
    // Answers the modal note in place of a user and records it. Without it closeWidget() would
    // wait for a click.
    MessageBoxResponder responder(0);
    MainWidget* w = m_world->build();
    m_world->config.ismainshown = true;
    w->show();
    w->closeWidget();
    QCOMPARE(responder.calls().size(), 1);
    const MessageCall call = responder.calls()[0];
    QCOMPARE(call.title, QString("提示"));
    QCOMPARE(call.text, QString("关闭后最小化到托盘"));
    QCOMPARE(call.note, QString("该功能可在设置中修改"));
    QCOMPARE(call.buttonSet, 0);
    QCOMPARE(call.iconPath, QString(":/common/Common/tip.png"));
    // The fallback is true, so a key missing from the file fails the check just as an unsaved flag
    // would.
    QCOMPARE(m_world->storedSettings().value("isfirstusemini").toBool(true), false);
    QVERIFY(!w->isVisible());
    w->show();
    w->closeWidget();
    // Still one call: the flag saved at the first close keeps the note from coming again.
    QCOMPARE(responder.calls().size(), 1);
    QVERIFY(!w->isVisible());
    // Closing by the window system hides to the tray too.
    w->show();
    w->close();
    QVERIFY(!w->isVisible());
  }

  void closeWithoutTrayQuits() {
    MainWidget* w = m_world->build();
    m_world->config.isshowtray = false;
    // Turned off so that hiding the last window does not end the loop by itself; the close has to
    // bring about the quit.
    QApplication::setQuitOnLastWindowClosed(false);
    w->show();
    // Queued so that the close happens inside the loop below, where a quit can end it.
    QTimer::singleShot(0, w, &MainWidget::closeWidget);
    // If no quit comes, the loop ends after 10 seconds with code 7, and the comparison with 0
    // fails instead of hanging.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(7); });  // never quit
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!w->isVisible());
  }

  // The title bar's close button, clicked, on a desktop with and without a tray and with both
  // closing choices. Without a tray the window used to hide into nothing: the program ran on
  // with no window and no way back.
  void closeButtonFollowsTray_data() {
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("toTray");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("tray, to the tray") << true << true << "hidden";
    QTest::newRow("no tray, to the tray") << false << true << "minimised";
    QTest::newRow("no tray, quit") << false << false << "quit";
    QTest::newRow("tray, quit") << true << false << "quit";
  }
  void closeButtonFollowsTray() {
    QFETCH(bool, tray);
    QFETCH(bool, toTray);
    QFETCH(QString, outcome);
    MessageBoxResponder responder(0);
    MainWidgetSeams seams;
    // Decides whether the desktop has a tray, whatever the machine running the test offers.
    seams.trayAvailable = [tray] { return tray; };
    MainWidget* w = m_world->build(seams);
    m_world->config.ismainshown = true;
    // This holds the user's closing choice. Whether a tray exists is a separate matter, answered
    // by the seam above, and the outcome depends on both.
    m_world->config.isshowtray = toTray;
    QApplication::setQuitOnLastWindowClosed(false);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    SPushButton* close = w->titleWidget()->closeButton();
    if (outcome == "quit") {
      // The click is queued for the same reason as in closeWithoutTrayQuits: the quit must come
      // while the loop is running.
      QTimer::singleShot(0, close, [close] { QTest::mouseClick(close, Qt::LeftButton); });
      QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(7); });  // never quit
      QCOMPARE(QCoreApplication::exec(), 0);
      QVERIFY(!w->isVisible());
      return;
    }
    QTest::mouseClick(close, Qt::LeftButton);
    if (outcome == "hidden") {
      QVERIFY(!w->isVisible());
      QCOMPARE(responder.calls().size(), 1);
      QCOMPARE(responder.calls()[0].text, QString("关闭后最小化到托盘"));
      return;
    }
    // The window system may take a moment to minimise. A minimised window still counts as visible,
    // which is how the next check tells it from one hidden in the tray.
    QTRY_VERIFY(w->isMinimized());
    QVERIFY(w->isVisible());
    // No note about a tray that is not there; it stays due for a desktop that has one.
    QVERIFY(responder.calls().isEmpty());
    QVERIFY(m_world->config.isfirstusemini);
    // Closing by the window system minimises too.
    w->showNormal();
    w->close();
    QTRY_VERIFY(w->isMinimized());
    QVERIFY(w->isVisible());
  }

  void trayQuit_data() {
    QTest::addColumn<bool>("mainShown");
    QTest::addColumn<int>("loginRejected");
    QTest::addColumn<int>("noticeRejected");
    // Before sign-in only the sign-in dialog is rejected; afterwards it is the notice and the
    // update dialog, which share one expected count.
    QTest::newRow("before sign-in") << false << 1 << 0;
    QTest::newRow("after sign-in") << true << 0 << 1;
  }
  void trayQuit() {
    QFETCH(bool, mainShown);
    QFETCH(int, loginRejected);
    QFETCH(int, noticeRejected);
    MainWidget* w = m_world->build();
    m_world->config.ismainshown = mainShown;
    QApplication::setQuitOnLastWindowClosed(false);
    if (mainShown) w->show();
    m_world->clearCalls();
    QSignalSpy login(w->loginWidget(), &QDialog::rejected);
    QSignalSpy notice(w->codeWidget(), &QDialog::rejected);
    QSignalSpy update(w->appUpdateWidget(), &QDialog::rejected);
    // Emitted directly, as if the user had chosen to quit in the tray menu.
    emit w->systemTray()->trayquit();
    QCOMPARE(login.count(), loginRejected);
    QCOMPARE(notice.count(), noticeRejected);
    QCOMPARE(update.count(), noticeRejected);
    // Quitting turns this back on after the test switched it off, so that closing the last window
    // can end the program.
    QVERIFY(QApplication::quitOnLastWindowClosed());
    QVERIFY(!w->isVisible());
  }

  void trayActivation_data() {
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("startVisible");
    QTest::addColumn<bool>("mainVisible");
    QTest::addColumn<bool>("loginVisible");
    // The numbers are Qt's activation reasons: 1 context menu, 2 double click, 3 trigger, 4 middle
    // click. Only the trigger rows expect a window to appear.
    QTest::newRow("trigger raises hidden") << 3 << true << false << true << false;
    QTest::newRow("trigger keeps visible") << 3 << true << true << true << false;
    QTest::newRow("trigger before sign-in") << 3 << false << false << false << true;
    QTest::newRow("double click") << 2 << true << false << false << false;
    QTest::newRow("context") << 1 << true << false << false << false;
    QTest::newRow("middle click") << 4 << false << false << false << false;
  }
  void trayActivation() {
    QFETCH(int, reason);
    QFETCH(bool, signedIn);
    QFETCH(bool, startVisible);
    QFETCH(bool, mainVisible);
    QFETCH(bool, loginVisible);
    MainWidget* w = m_world->build();
    m_world->config.islogin = signedIn;
    // Both flags move together here: signed in means the main window is the one to raise,
    // otherwise it is the sign-in dialog.
    m_world->config.ismainshown = signedIn;
    if (startVisible) w->show();
    emit w->systemTray()->activated(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(w->isVisible(), mainVisible);
    QCOMPARE(w->loginWidget()->isVisible(), loginVisible);
  }

  void showFromLoginStartedHidden() {
    MainWidget* w = m_world->build();
    m_world->config.starthidden = true;
    w->startUp();
    QVERIFY(!w->loginWidget()->isVisible());
    w->showWidgetFromLogin();
    QVERIFY(m_world->debugLog().contains(" hide show\r\n"));
    QVERIFY(w->systemTray()->isVisible());
    // The hidden start is used up by this one showing, so a later one is not suppressed.
    // ismainshown is set although the window itself stays hidden.
    QVERIFY(!m_world->config.starthidden);
    QVERIFY(m_world->config.ismainshown);
    QVERIFY(!w->isVisible());
    QTest::qWait(2200);  // the move check of a visible start would run by now
    QVERIFY(!m_world->calls().contains("MainWidget::OnBakPathModifying"));
  }

  void showFromLoginFirstUse() {
    MainWidget* w = m_world->build();
    m_world->config.isfirstuse = true;
    QElapsedTimer clock;
    clock.start();
    w->showWidgetFromLogin();
    QVERIFY(w->isVisible());
    // The border was 1 on all sides after construction and is 0 once the window is shown this way.
    QCOMPARE(w->resizeBorderForTest(), QRect(0, 0, 0, 0));
    QVERIFY(w->maskWidget()->isVisible());
    QCOMPARE(w->maskWidget()->page, 0);
    // The mask leaves out the 1 px outline: a window of 800 x 600 gives a mask of 798 x 598 at (1,
    // 1).
    QCOMPARE(w->maskWidget()->geometry(), w->rect().adjusted(1, 1, -1, -1));
    QVERIFY(!m_world->calls().contains("MainWidget::OnBakPathModifying"));
    // The check must not have run when showWidgetFromLogin() returned, and then comes by itself.
    // The long limit allows for a slow machine, and 1900 ms is 2000 less 5 %.
    QTRY_VERIFY_WITH_TIMEOUT(m_world->calls().contains("MainWidget::OnBakPathModifying"), 20000);
    QVERIFY(clock.elapsed() >= 1900);  // a coarse timer may fire 5 % early
    QCOMPARE(m_world->calls().count("MainWidget::OnBakPathModifying"), 1);
  }

  void showWidgetOffersPendingUpdate() {
    MainWidget* w = m_world->build();
    m_world->config.ismainshown = true;
    m_world->config.showRedDotVersion = "1.0.0.9";  // the red dots were seen; the offer waits
    UpdateFlow* flow = w->updateFlow();
    // Filled in by hand, as if an update had been found while the window was away.
    flow->showPendingUpdate = true;
    flow->pendingUpdateVersion = "1.0.0.9";
    flow->pendingUpdatePath = "/tmp/x.pkg";
    QPixmap other(32, 32);
    other.fill(Qt::red);
    w->systemTray()->setIcon(QIcon(other));  // the update's red-dot icon
    int offers = 0;
    // Set up before showWidget(), because the offer is answered while that call is still running.
    // Rejecting the dialog lets the call return.
    whenShown(w->appUpdateWidget(), [&] {
      ++offers;
      w->appUpdateWidget()->reject();
    });
    w->showWidget();
    QCOMPARE(offers, 1);
    // Icons cannot be compared directly, so both are drawn at 32 pixels and the images compared.
    // The red one set above makes sure that an unchanged icon fails.
    QCOMPARE(w->systemTray()->icon().pixmap(32).toImage(),
             QIcon(":/appIcon.ico").pixmap(32).toImage());
    w->showWidget();  // offered once
    QVERIFY(!w->appUpdateWidget()->isVisible());
    QVERIFY(!flow->showPendingUpdate);
  }

  void keysReachTheVisiblePage_data() {
    QTest::addColumn<int>("page");
    QTest::newRow("icons") << 0;
    QTest::newRow("details") << 1;
    QTest::newRow("timeline") << 2;
  }
  void keysReachTheVisiblePage() {
    QFETCH(int, page);
    MainWidget* w = m_world->build();
    w->browserStack()->setCurrentIndex(page);
    const QList<QWidget*> pages{w->fileView(), w->treeView(), w->timeAxisWidget()};
    // One recorder per page in stack order, so recorders[i] belongs to page i. They are held by
    // pointer because a QObject cannot be copied or moved.
    std::vector<std::unique_ptr<KeyRecorder>> recorders;
    for (QWidget* p : pages) recorders.push_back(std::make_unique<KeyRecorder>(p));
    // A QDialog normally rejects itself on Escape. The window must neither do that nor pass
    // Escape, Return or Enter to a page.
    QSignalSpy rejected(w, &QDialog::rejected);
    for (int key : {int(Qt::Key_Escape), int(Qt::Key_Return), int(Qt::Key_Enter)}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(w, &press);
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
      QApplication::sendEvent(w, &release);
    }
    // Auto-repeat and a count of 3 are unusual values, chosen to show that they reach the page
    // unchanged instead of falling back to defaults.
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A", true, 3);
    QApplication::sendEvent(w, &a);
    QKeyEvent aUp(QEvent::KeyRelease, Qt::Key_A, Qt::ShiftModifier, "A", true, 3);
    QApplication::sendEvent(w, &aUp);
    // Forwarded keys may be posted rather than sent, so the loop gets a pass before the recorders
    // are read.
    QCoreApplication::processEvents();
    QCOMPARE(rejected.count(), 0);
    for (int i = 0; i < 3; ++i) {
      const QList<ReceivedKey>& keys = recorders[i]->keys;
      if (i != page) {
        QCOMPARE(keys.size(), 0);
        continue;
      }
      // The three dialog keys leave nothing behind, so the first entry is the press of A. The icon
      // and detail pages also get its release.
      QCOMPARE(keys.size(), page == 2 ? 1 : 2);  // the timeline gets no release
      const ReceivedKey& k = keys[0];
      QCOMPARE(k.type, QEvent::KeyPress);
      QCOMPARE(k.key, int(Qt::Key_A));
      QCOMPARE(k.text, QString("A"));
      QCOMPARE(k.modifiers, Qt::KeyboardModifiers(Qt::ShiftModifier));
      QVERIFY(k.autoRepeat);
      QCOMPARE(k.count, 3);
    }
  }

  // A key the page leaves unhandled climbs back to the window, which must not send it again.
  void unhandledKeyReachesThePageOnce() {
    QFETCH(int, page);
    MainWidget* w = m_world->build();
    w->browserStack()->setCurrentIndex(page);
    KeyRecorder recorder(w->browserStack()->currentWidget());
    // F12 stands for a key the pages do not use. Left unhandled, it goes up from the page through
    // its parents to the window.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F12, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    // A resent key would be posted: passes of the loop show that none comes.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QCOMPARE(recorder.keys.size(), 1);
  }
  void unhandledKeyReachesThePageOnce_data() { keysReachTheVisiblePage_data(); }

  // The cases the file-kind tables are specified by, against one window: a suffix of each
  // picture, apk in the grid only, an upper-case suffix not found (callers lower-case first), no
  // suffix and an unknown one given the default. Every answer is a picture the program carries.
  void iconTables() {
    struct Case {
      // The picture columns hold bare file names; the loop adds the folder of the grid or the list
      // in front.
      const char* suffix;
      const char* grid;
      const char* list;
    };
    const Case cases[] = {
        {"exe", "exe.png", "exe.png"},    {"flac", "audio.png", "audio.png"},
        {"out", "file.png", "file.png"},  {"pdf", "pdf.png", "pdf.png"},
        {"heic", "pic.png", "pic.png"},   {"dps", "ppt.png", "ppt.png"},
        {"hpp", "txt.png", "txt.png"},    {"xvid", "video.png", "video.png"},
        {"dotm", "word.png", "word.png"}, {"csv", "xls.png", "xls.png"},
        {"7z", "zip.png", "zip.png"},     {"torrent", "torrent.png", "torrent.png"},
        {"apk", "apk.png", "file.png"},   {"JPG", "file.png", "file.png"},
        {"", "file.png", "file.png"},     {"xyz", "file.png", "file.png"},
    };
    MainWidget* w = m_world->build();
    // Bad rows are collected and shown together at the end, so one run lists every wrong entry and
    // not just the first.
    QStringList wrong;
    for (const Case& c : cases) {
      const QString suffix = QString::fromLatin1(c.suffix);
      const QString grid = w->iconForIconView(suffix);
      const QString list = w->iconForListView(suffix);
      if (grid != ":/iconview/IconView/" + QString::fromLatin1(c.grid))
        wrong << "grid '" + suffix + "': " + grid;
      if (list != ":/listview/ListView/" + QString::fromLatin1(c.list))
        wrong << "list '" + suffix + "': " + list;
      // A path can be spelled as expected and still lead nowhere. Loading it shows that the
      // picture is really built in.
      for (const QString& picture : {grid, list})
        if (QImage(picture).isNull()) wrong << "no picture " + picture;
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
  }

  void startDpiSteps_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("scale");
    // The rows sit on both sides of each change of step, with 96 DPI as scale 1. For example 105 /
    // 96 = 1.09 still gives 1.0, while 106 / 96 = 1.10 gives 1.25; 134 gives 1.25 and 135 gives
    // 1.5.
    const QList<QPair<double, double>> rows = {{96, 1.0},   {105, 1.0},  {106, 1.25}, {120, 1.25},
                                               {134, 1.25}, {135, 1.5},  {144, 1.5},  {153, 1.5},
                                               {154, 1.75}, {172, 1.75}, {173, 2.0},  {192, 2.0}};
    for (const auto& row : rows)
      QTest::newRow(qPrintable(QString::number(row.first))) << row.first << row.first << row.second;
    // With unequal axes the larger one decides here: 120 / 96 = 1.25, although x alone would give
    // 1.0.
    QTest::newRow("96 by 120") << 96.0 << 120.0 << 1.25;
  }
  void startDpiSteps() {
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, scale);
    QCOMPARE(startDpiStep(x, y), scale);
  }

  void startScaleFromTheScreenSeam() {
    MainWidgetSeams seams;
    seams.startDpi = [] { return QPointF(96, 120); };
    MainWidget* w = m_world->build(seams);
    // The scale has to arrive in two places, the window and the shared config.
    QCOMPARE(w->dpiScale(), 1.25);
    QCOMPARE(m_world->config.dpiscale, 1.25);
  }

  void dpiChangeReachesEveryPart_data() {
    QTest::addColumn<int>("stallMs");
    QTest::newRow("idle machine") << 0;
    // So busy that the event loop first runs when the panel's delayed re-fit is due.
    QTest::newRow("busy machine") << 700;
  }
  void dpiChangeReachesEveryPart() {
    QFETCH(int, stallMs);
    MainWidget* w = m_world->build();
    w->show();
    // Room for the doubled window, as a screen of that DPI has. On the 800 x 600 test screen the
    // frame would be shorter than the panel's content, whose layout pass then undoes the re-fit
    // whenever the loop comes late.
    w->OnAvailableGeometryChanged(QRect(0, 0, 2560, 1600));
    // The panel has to be open, since its re-fit at the new width is what the last check looks at.
    w->setWidget()->toggleVisible();
    m_world->clearCalls();
    QSignalSpy relayed(w, &MainWidget::OnDpiChangeSignal);
    QStringList atSignal;
    QStringList partsAtSignal;
    // Sizes are taken while the signal is being emitted, which proves the parts are already scaled
    // when listeners hear of the change. A check after the call could not tell the order.
    connect(w, &MainWidget::OnDpiChangeSignal, this, [&] {
      atSignal = QStringList{QString("title bar %1").arg(w->titleWidget()->maximumHeight()),
                             QString("tool bar %1").arg(w->pathWidget()->maximumHeight())};
      partsAtSignal = scaledParts(w);
      // Blocks the thread in the middle of the change, so that timers started before it may be
      // overdue when the loop runs again.
      QThread::msleep(stallMs);
    });
    // 192 / 96 = 2.0, so everything below is expected at double scale.
    w->OnLogicalDotsPerInchChanged(192);
    QCOMPARE(w->dpiScale(), 2.0);
    QCOMPARE(m_world->config.dpiscale, 2.0);
    QCOMPARE(atSignal, (QStringList{"title bar 110", "tool bar 90"}));
    QCOMPARE(partsAtSignal, (QStringList{"left 330", "panel 700", "empty page 700x440",
                                         "details header 2x", "timeline index 109",
                                         "notice 1600x1200", "sign-in 2", "update dialog 804"}));
    // One change of DPI must give one signal, or listeners would do their scaling twice.
    QCOMPARE(relayed.count(), 1);
    QCOMPARE(w->sizeGrip()->size(), QSize(60, 60));
    // The refresh comes later through the event loop, unlike the sizes above, so it needs a wait.
    QTRY_VERIFY(m_world->calls().contains("MainWidget::DpiChangeRefreshUi"));
    // The open panel is laid out again at the new width, right-aligned in the content frame.
    QWidget* frame = w->setWidget()->parentWidget();
    // The panel keeps the right edge of the frame and its full height: in a frame 2000 wide, x is
    // 1300 and the width 700.
    QTRY_COMPARE(w->setWidget()->geometry(), QRect(frame->width() - 700, 0, 700, frame->height()));
  }

  void releaseOnTheSameScreenChangesNothing() {
    MainWidget* w = m_world->build();
    m_world->clearCalls();
    const QSize size = w->size();
    w->show();
    // The end of a drag may mean a new screen with another scale. Here the screen is the same, so
    // neither a recorded call nor a change of size may follow.
    emit w->MouseReleaseSignal();
    QCOMPARE(m_world->calls(), QStringList());
    QCOMPARE(w->size(), size);
  }

  void webPagesOnly() {
    m_world->build();
    // 20 characters of address and 280 letters make 300, so a long address must be passed on
    // whole.
    const QString longUrl = "https://example.org/" + QString(280, 'a');
    QCOMPARE(longUrl.size(), 300);
    m_world->window->showCode2Widget(longUrl);
    m_world->window->showCode2Widget("file:///etc/passwd");
    m_world->window->showCode2Widget("javascript:alert(1)");
    // One entry, although three were asked for: the file and script addresses must not reach the
    // browser.
    QCOMPARE(m_world->opened, QStringList{longUrl});
    QVERIFY(m_world->debugLog().contains("Warning: showCode2Widget refused: file:///etc/passwd"));
  }

  void instanceMessageRaises_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("mainShown");
    QTest::newRow("id, before sign-in") << "pxv_pc_server" << false;
    QTest::newRow("junk, before sign-in") << "\x01junk" << false;
    QTest::newRow("empty, after sign-in") << "" << true;
  }
  void instanceMessageRaises() {
    QFETCH(QString, message);
    QFETCH(bool, mainShown);
    MainWidget* w = m_world->build();
    m_world->config.ismainshown = mainShown;
    // The text of the message makes no difference to what is raised, as the junk and empty rows
    // show; it is merely logged.
    w->messageReceived(message);
    // Exactly one of the two windows comes up: the main window after sign-in, the sign-in dialog
    // before it.
    QCOMPARE(w->isVisible(), mainShown);
    QCOMPARE(w->loginWidget()->isVisible(), !mainShown);
    const QByteArray log = m_world->debugLog();
    QVERIFY(log.contains(("messageReceived " + message).toUtf8()));
    QVERIFY(log.contains(mainShown ? "messageReceived login" : "messageReceived no login"));
  }

 private:
  // Owns the window together with its config and home folder, so a widget pointer taken from it is
  // valid only until the world or its window is reset.
  std::unique_ptr<ShellWorld> m_world;
};

QTEST_MAIN(MainWidgetTest)
#include "main_widget_qtest.moc"
