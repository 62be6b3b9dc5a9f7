// The panel as a whole: sliding in and out, fitting the frame, the menu entries, the about and
// privacy pages and the links.
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>

#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/settings_test_support.h"
#include "desktop/widgets/spush_button.h"

// Drives the settings panel in a frame with recording fakes and checks its geometry, current page,
// saved configuration and outgoing calls. Each test builds its own `PanelWorld`, which holds the
// panel, the frame, the configuration and the fakes, so it starts from a fresh panel.
// `toggleVisible` comes back only once the slide has ended, so a test reaches into a running slide
// through a timer set before the call. Menu entries 0, 1 and 2 open stack pages 1, 2 and 3; page 0
// is the menu itself, and entry 3 opens a link instead.
class SetWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void opensRightAlignedAndIgnoresClicksWhileAnimating();
  void closesOntoTheMenuPage();
  void followsTheFrameWhileOpen();
  void hideNowHidesAtOnce();
  void pressInTheMainWindowClosesLater();
  void optionsEntryOfflineKeepsTheMenu();
  void optionsEntryOnlineQueriesAndChangesNothing();
  void aboutEntryClearsTheRedDotWithOneSave();
  void newVersionIsShownOnce();
  void linksReachTheShell_data();
  void linksReachTheShell();
  void scaleChoosesImagesAndLineHeight();
};

void SetWidgetTest::opensRightAlignedAndIgnoresClicksWhileAnimating() {
  PanelWorld w;
  w.panel->setDpiScale(1.25);
  // Starts false, so the test also fails when the timer never fires during the slide.
  bool secondClickIgnored = false;
  QTimer::singleShot(100, [&] {
    const QRect during = w.panel->geometry();
    w.panel->toggleVisible();  // ignored: the animation runs
    secondClickIgnored = w.panel->isShown() && w.panel->isAnimating() && during.x() >= 0;
  });
  w.panel->toggleVisible();
  QVERIFY(secondClickIgnored);
  QVERIFY(w.panel->isVisible());
  // The width is 350 * 1.25 = 437.5, cut to 437, while the left edge is 438 from the right: 562 +
  // 437 = 999, one pixel short of the frame's 1000.
  QCOMPARE(w.panel->geometry(), QRect(1000 - 438, 0, 437, 700));
}

void SetWidgetTest::closesOntoTheMenuPage() {
  PanelWorld w;
  w.panel->toggleVisible();
  w.entry(1)->click();
  QCOMPARE(w.panel->pageStack()->currentIndex(), 2);
  // Closing from an inner page must bring the stack back to the menu, or the next opening would
  // show the privacy page.
  w.panel->toggleVisible();
  QVERIFY(!w.panel->isVisible());
  QVERIFY(!w.panel->isShown());
  QCOMPARE(w.panel->pageStack()->currentIndex(), 0);
  w.panel->trayHide();  // closed: nothing to do
  QVERIFY(!w.panel->isVisible());
}

void SetWidgetTest::followsTheFrameWhileOpen() {
  PanelWorld w;
  w.config.dpiscale = 1.25;
  w.panel->setDpiScale(1.25);
  w.panel->onSizeChanged();  // closed: nothing changes
  QCOMPARE(w.panel->width(), 0);
  w.panel->toggleVisible();
  // The frame's new size reaches the panel only through the explicit `onSizeChanged` call; the
  // test then expects x = 800 - 438 = 362 and the full height of 500.
  w.frame->resize(800, 500);
  w.panel->onSizeChanged();
  QCOMPARE(w.panel->geometry(), QRect(800 - 438, 0, 437, 500));

  // A re-fit while the panel slides in (a DPI change, a move to another screen): the slide's
  // last step, aimed at the frame of its start, must not undo it.
  w.panel->toggleVisible();
  // The panel is closed at this point. The timer fires inside the `toggleVisible` call below, so
  // the frame grows from 800 to 1200 while the slide still aims at the old right edge; the end
  // position must be 1200 - 438 = 762.
  QTimer::singleShot(100, [&] {
    w.frame->resize(1200, 600);
    w.panel->onSizeChanged();
  });
  w.panel->toggleVisible();
  QCOMPARE(w.panel->geometry(), QRect(1200 - 438, 0, 437, 600));
}

void SetWidgetTest::hideNowHidesAtOnce() {
  PanelWorld w;
  w.panel->toggleVisible();
  w.entry(2)->click();
  // Checked right after the call, without waiting for an animation. The toggle that follows must
  // open the panel, which shows that `hideNow` also cleared the shown state: a stale one would
  // turn that toggle into a close.
  w.panel->hideNow();
  QVERIFY(!w.panel->isVisible());
  QCOMPARE(w.panel->pageStack()->currentIndex(), 0);
  w.panel->toggleVisible();  // opens again on the menu page
  QVERIFY(w.panel->isShown());
  QCOMPARE(w.panel->pageStack()->currentIndex(), 0);
}

void SetWidgetTest::pressInTheMainWindowClosesLater() {
  PanelWorld w;
  w.panel->toggleVisible();
  // The press only schedules the closing, so the shown state still holds directly after it.
  // `QTRY_VERIFY` then runs the event loop until the panel is hidden.
  w.panel->OnMainWindowPressed();
  QVERIFY(w.panel->isShown());  // not at once
  QTRY_VERIFY(!w.panel->isVisible());
  QVERIFY(!w.panel->isShown());
}

void SetWidgetTest::optionsEntryOfflineKeepsTheMenu() {
  PanelWorld w;
  // Must be set before the click, as the entry's handler decides by it: one box with the panel as
  // parent, no page change and no request.
  w.host.networkUp = false;
  w.panel->toggleVisible();
  w.entry(0)->click();
  QCOMPARE(w.texts(), QStringList{"网络未连接，请先检查您的网络。"});
  QCOMPARE(w.boxes[0].parent, w.panel);
  QCOMPARE(w.panel->pageStack()->currentIndex(), 0);
  QVERIFY(w.requests.sent.isEmpty());
}

void SetWidgetTest::optionsEntryOnlineQueriesAndChangesNothing() {
  PanelWorld w;
  w.config.isshowtray = false;
  w.config.isautorun = false;
  w.config.user.joinplan = false;
  w.config.hasUwpWakeUp = false;
  // Saving first gives `before` a file that matches the memory. Filling the page's boxes from the
  // configuration must not act like a user's click, which would rewrite the file, create the
  // autostart entry or call the host.
  w.config.save();
  const QByteArray before = w.configFile();
  w.panel->toggleVisible();
  w.entry(0)->click();
  QCOMPARE(w.requests.sent, QStringList({"queryPin", "queryHostName"}));
  QCOMPARE(w.panel->pageStack()->currentIndex(), 1);
  // The quit and tray boxes show one setting from two sides: with `isshowtray` false, quit is
  // checked and tray is not.
  QVERIFY(w.panel->quitBox()->isChecked());
  QVERIFY(!w.panel->trayBox()->isChecked());
  QVERIFY(!w.panel->planBox()->isChecked());
  QVERIFY(!w.panel->autoRunBox()->isChecked());
  QVERIFY(!w.panel->uwpSwitch()->isChecked());
  QCOMPARE(w.configFile(), before);
  QVERIFY(!QFile::exists(autoStartPath()));
  QVERIFY(w.host.calls.isEmpty());
}

void SetWidgetTest::aboutEntryClearsTheRedDotWithOneSave() {
  PanelWorld w;
  w.panel->setNewVersion(true, "1.0.0.6", "/p/pkg");
  w.panel->toggleVisible();
  // With the file gone, its reappearance proves a save. Its content then tells the order: the new
  // version is missing from the file but present in memory.
  QFile::remove(w.config.configpath);
  w.entry(2)->click();
  QCOMPARE(w.panel->pageStack()->currentIndex(), 3);
  QVERIFY(w.panel->redDot()->isHidden());
  // One save, before the version is recorded in memory.
  QVERIFY(QFile::exists(w.config.configpath));
  QVERIFY(!w.configFile().contains("1.0.0.6"));
  QCOMPARE(w.config.showRedDotVersion, QString("1.0.0.6"));
  // The same probe for a second visit: the version is already recorded, so the file must stay
  // absent.
  QFile::remove(w.config.configpath);
  w.panel->pageStack()->setCurrentIndex(0);
  w.entry(2)->click();
  QVERIFY(!QFile::exists(w.config.configpath));
}

void SetWidgetTest::newVersionIsShownOnce() {
  PanelWorld w;
  QCOMPARE(w.panel->versionLabel()->text(), QString("版本：v1.0.0.5"));
  QVERIFY(w.panel->statusLabel()->isHidden());
  w.panel->setNewVersion(true, "1.0.0.6", "/p/pkg");
  QVERIFY(!w.panel->redDot()->isHidden());
  QCOMPARE(w.panel->checkButton()->text(), QString("立即升级"));
  QCOMPARE(w.panel->statusLabel()->text(), QString("检测到新版本 1.0.0.6"));
  // A marker text: a second report of the same version would overwrite it if the panel handled it
  // again.
  w.panel->statusLabel()->setText("unchanged");
  w.panel->setNewVersion(true, "1.0.0.6", "/p/pkg");
  QCOMPARE(w.panel->statusLabel()->text(), QString("unchanged"));
}

void SetWidgetTest::linksReachTheShell_data() {
  QTest::addColumn<bool>("staging");
  QTest::addColumn<QString>("link");  // menu entry index or label object name
  QTest::addColumn<QString>("call");
  // The staging row differs from the help row only in the flag and the extra `/staging` path part.
  // The notice row names the label by its text, since that link is built without an object name.
  QTest::newRow("help") << false << "3"
                        << "showCode2Widget https://web.test/banner/pxv/help/page.html";
  QTest::newRow("staging help")
      << true << "3"
      << "showCode2Widget https://web.test/staging/banner/pxv/help/page.html";
  QTest::newRow("agreement") << false << "LinkLabel"
                             << "showCode2Widget https://web.test:443/doc/allowance.html";
  QTest::newRow("privacy") << false << "PrivacyLbl"
                           << "showCode2Widget https://privacy.test/products/p1.html";
  QTest::newRow("notice") << false << "开源代码许可"
                          << "showCodeWidget";
}

void SetWidgetTest::linksReachTheShell() {
  QFETCH(bool, staging);
  QFETCH(QString, link);
  QFETCH(QString, call);
  PanelWorld w;
  w.config.m_httpConf.serverinfo.is_staging = staging;
  if (link == "3") {
    w.entry(3)->click();
    QCOMPARE(w.panel->pageStack()->currentIndex(), 0);
  } else {
    QLabel* label = nullptr;
    for (QLabel* l : w.panel->findChildren<QLabel*>()) {
      if (l->objectName() == link || l->text() == link) label = l;
    }
    // Stops the test when no label matches by object name or text, before the null pointer reaches
    // `mouseClick`.
    QVERIFY(label);
    QTest::mouseClick(label, Qt::LeftButton);
  }
  // Compares the whole list, so an extra call fails as well as a wrong address.
  QCOMPARE(w.host.calls, QStringList{call});
}

void SetWidgetTest::scaleChoosesImagesAndLineHeight() {
  PanelWorld w;
  w.panel->setDpiScale(1.25);
  // 25 * 1.25 = 31.25 gives 31px; the opening tag is exactly 30 characters long.
  QCOMPARE(w.panel->privacyText()->text().left(30), QString("<p style = 'line-height:31px'>"));
  w.panel->setDpiScale(1.5);
  // 1.5 is the last scale with the plain pictures, because the larger ones start strictly above
  // it; 1.75 therefore gives the `_2x` files and a back button of 40 instead of 20.
  QCOMPARE(w.panel->backButtons().first()->size(), QSize(20, 20));
  QVERIFY(w.panel->planBox()->styleSheet().contains("18px"));
  QVERIFY(w.panel->quitBox()->styleSheet().contains("check0.png"));
  w.panel->setDpiScale(1.75);
  QCOMPARE(w.panel->backButtons().first()->size(), QSize(40, 40));
  QVERIFY(w.panel->planBox()->styleSheet().contains("28px"));
  QVERIFY(w.panel->quitBox()->styleSheet().contains("check0_2x.png"));
  // 350 * 1.75 = 612.5, cut to 612.
  QCOMPARE(w.panel->pageStack()->width(), 612);
}

// The `.moc` include after it is needed because the `Q_OBJECT` class is declared in a .cpp file;
// without it the meta-object code would be missing at link time.
SETTINGS_TEST_MAIN(SetWidgetTest)
#include "set_widget_qtest.moc"
