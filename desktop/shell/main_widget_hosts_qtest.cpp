// The main window as the host of the file browser, the sign-in window and the settings panel:
// what each part reads from it and what reaches the window from each part.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include "desktop/shell/shell_test_support.h"
#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/message_box_responder.h"

class MainWidgetHostsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { m_world = std::make_unique<ShellWorld>(); }
  void cleanup() { m_world.reset(); }

  void browserReadsTheWindow() {
    MainWidget* w = m_world->build();
    // The details list shows the icon grid's listing.
    QCOMPARE(w->treeView()->fileModel(), w->fileView()->fileModel());
    QCOMPARE(w->currentArea(), QString("backup/"));
    QCOMPARE(w->currentWorkStation(), WorkStation::kBackup);
    QCOMPARE(w->currentFileType(), 7);
    QCOMPARE(w->currentDeviceUuid(), QString());  // no device list yet
    // A page's failure is told in the window's own status line.
    w->statusBar()->resize(800, w->statusBar()->height());  // wide enough for the words
    w->timeAxisWidget()->OnGetFileError(-1, "x");
    // ... and stays there until the next listing.
    QCOMPARE(w->statusBar()->label()->text(), QString("获取文件列表失败！"));
    QVERIFY(!w->statusBar()->messageTimer()->isActive());
    // The empty page lies in the content frame, under the settings panel.
    QWidget* frame = w->setWidget()->parentWidget();
    QCOMPARE(w->fileNullWidget()->parentWidget(), frame);
    const QObjectList order = frame->children();
    QVERIFY(order.indexOf(w->fileNullWidget()) < order.indexOf(w->setWidget()));
  }

  // The server reports its backup root after sign-in: the main window takes over.
  void backupRootHandsOver_data() {
    QTest::addColumn<bool>("hidden");
    QTest::newRow("visible start") << false;
    QTest::newRow("hidden start") << true;
  }
  void backupRootHandsOver() {
    QFETCH(bool, hidden);
    MainWidget* w = m_world->build();
    m_world->config.isfirstuse = false;
    m_world->config.starthidden = hidden;
    w->loginWidget()->show();
    QSignalSpy closed(w->loginWidget(), &QDialog::rejected);
    QVERIFY(!w->leftWidget()->diskTimer()->isActive());
    w->loginWidget()->onBakUpDir("/srv/store/", "/srv/next/");
    QCOMPARE(m_world->config.backuppath, QString("/srv/store/"));
    QCOMPARE(m_world->config.movepath, QString("/srv/next/"));
    QCOMPARE(w->loginWidget()->folderField()->text(), QString("/srv/next/"));
    // The left column follows the new root's disk.
    QVERIFY(w->leftWidget()->diskTimer()->isActive());
    QCOMPARE(w->currentFileType(), 7);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!w->loginWidget()->isVisible());
    QVERIFY(m_world->config.ismainshown);
    QCOMPARE(w->isVisible(), !hidden);
    QVERIFY(w->systemTray()->isVisible());
  }

  void noBackupRootAsksForOne() {
    MainWidget* w = m_world->build();
    m_world->config.starthidden = true;
    w->loginWidget()->onBakUpDir("", "");
    QCOMPARE(w->loginWidget()->pages()->currentIndex(), 1);
    QCOMPARE(w->loginWidget()->folderField()->text(), LoginWidget::defaultBackupFolder());
    QVERIFY(!m_world->config.starthidden);
    QVERIFY(!m_world->config.ismainshown);
  }

  void backupQueryErrorProposesTheDefault_data() {
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<int>("boxes");
    QTest::newRow("visible start") << false << 1;
    QTest::newRow("hidden start") << true << 0;
  }
  void backupQueryErrorProposesTheDefault() {
    QFETCH(bool, hidden);
    QFETCH(int, boxes);
    MessageBoxResponder responder(0);
    MainWidget* w = m_world->build();
    m_world->config.starthidden = hidden;
    w->loginWidget()->onBakUpDirFirstError(-40000, "server text");
    QCOMPARE(responder.calls().size(), boxes);
    if (boxes) {
      QCOMPARE(responder.calls()[0].title, QString("提示"));
      QCOMPARE(responder.calls()[0].text, QString("请设置备份目录。"));
    }
    QCOMPARE(w->loginWidget()->pages()->currentIndex(), 1);
    QCOMPARE(w->loginWidget()->folderField()->text(), LoginWidget::defaultBackupFolder());
  }

  void linksOpenThroughTheWindow() {
    MainWidget* w = m_world->build();
    // The settings panel's help entry and the sign-in window's links.
    w->setWidget()->menuEntries()[3]->click();
    emit w->loginWidget()->OnLinkOpenUrlSignal("https://privacy.test/products/p1.html");
    QCOMPARE(m_world->opened, (QStringList{"https://web.test/banner/pxv/help/page.html",
                                           "https://privacy.test/products/p1.html"}));
  }

  // The settings panel's 帮助 and agreement link and the sign-in window's agreement link, by the
  // settings' web host: a host opens its page (one with its own port keeps it); none opens
  // nothing and tells the person, in the window that was clicked.
  void webLinksFollowTheWebHost_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("opened");  // empty: nothing opens, the box tells why
    const QString help = "/banner/pxv/help/page.html";
    const QString agreement = "/doc/allowance.html";
    for (const QString link : {"help", "agreement", "sign-in agreement"}) {
      const QString page = link == "help" ? help : agreement;
      const QString port = link == "help" ? "" : ":443";
      QTest::newRow(qPrintable(link + ", a host"))
          << "web.test" << link << "https://web.test" + port + page;
      QTest::newRow(qPrintable(link + ", a host with its port"))
          << "127.0.0.1:8443" << link << "https://127.0.0.1:8443" + page;
      QTest::newRow(qPrintable(link + ", no host")) << "" << link << "";
    }
  }
  void webLinksFollowTheWebHost() {
    QFETCH(QString, host);
    QFETCH(QString, link);
    QFETCH(QString, opened);
    MessageBoxResponder responder(0);
    MainWidgetSeams seams;
    seams.settingsLinks = SettingsLinks{host, "privacy.test", "p1"};
    seams.signin = SigninSettings();
    seams.signin->smbiosPath = m_world->home() + "/no/smbios.so";
    seams.signin->webHost = host;
    MainWidget* w = m_world->build(seams);
    QWidget* clicked = nullptr;
    if (link == "help") {
      clicked = w->setWidget()->menuEntries()[3];
    } else if (link == "agreement") {
      clicked = w->setWidget()->findChild<QLabel*>("LinkLabel");
    } else {
      w->loginWidget()->show();
      clicked = w->loginWidget()->findChild<QLabel*>("LinkLabel");
    }
    QVERIFY(clicked);
    QTest::mouseClick(clicked, Qt::LeftButton, {}, clicked->rect().center());
    QCOMPARE(m_world->opened, opened.isEmpty() ? QStringList() : QStringList{opened});
    QCOMPARE(responder.calls().size(), opened.isEmpty() ? 1 : 0);
    if (opened.isEmpty()) {
      QCOMPARE(responder.calls()[0].title, QString("提示"));
      QCOMPARE(responder.calls()[0].text, QString("网页地址未设置，无法打开网页。"));
      QWidget* window = link == "sign-in agreement" ? static_cast<QWidget*>(w->loginWidget()) : w;
      QCOMPARE(responder.calls()[0].parent, window);
    }
  }

  // With no browser on the machine every link tells the person, in the window that was clicked,
  // which address it could not open; the box's text can be selected and copied.
  void linksWithoutABrowserNameTheAddress_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("address");
    const QString agreement = "https://web.test:443/doc/allowance.html";
    const QString privacy = "https://privacy.test/products/p1.html";
    QTest::newRow("帮助") << "help"
                          << "https://web.test/banner/pxv/help/page.html";
    QTest::newRow("about page agreement") << "LinkLabel" << agreement;
    QTest::newRow("privacy page policy") << "PrivacyLbl" << privacy;
    QTest::newRow("sign-in agreement") << "sign-in LinkLabel" << agreement;
    QTest::newRow("sign-in privacy") << "sign-in PrivacyLbl" << privacy;
  }
  void linksWithoutABrowserNameTheAddress() {
    QFETCH(QString, link);
    QFETCH(QString, address);
    MessageBoxResponder responder(0);
    m_world->noOpener = true;
    MainWidgetSeams seams;
    seams.signin = SigninSettings();
    seams.signin->smbiosPath = m_world->home() + "/no/smbios.so";
    seams.signin->webHost = "web.test";
    seams.signin->privacyHost = "privacy.test";
    seams.signin->productId = "p1";
    MainWidget* w = m_world->build(seams);
    const bool signin = link.startsWith("sign-in ");
    QWidget* clicked = nullptr;
    if (link == "help") {
      clicked = w->setWidget()->menuEntries()[3];
    } else if (signin) {
      w->loginWidget()->show();
      clicked = w->loginWidget()->findChild<QLabel*>(link.mid(8));
    } else {
      clicked = w->setWidget()->findChild<QLabel*>(link);
    }
    QVERIFY(clicked);
    QTest::mouseClick(clicked, Qt::LeftButton, {}, clicked->rect().center());
    QCOMPARE(m_world->opened, QStringList{address});
    QCOMPARE(responder.calls().size(), 1);
    QCOMPARE(responder.calls()[0].title, QString("提示"));
    QCOMPARE(responder.calls()[0].text, "无法打开网页，系统中没有可用的浏览器：" + address);
    QCOMPARE(responder.calls()[0].parent,
             signin ? static_cast<QWidget*>(w->loginWidget()) : static_cast<QWidget*>(w));
  }

  void pressInTheWindowClosesThePanel() {
    MainWidget* w = m_world->build();
    w->show();
    SetWidget* panel = w->setWidget();
    panel->toggleVisible();
    QVERIFY(panel->isShown());
    kit_test::HideClock clock(panel);
    emit w->mousebuttonpress();
    QVERIFY(panel->isShown());  // 50 ms later, then it slides out
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), 20000);
    QVERIFY(!panel->isShown());
    QVERIFY2(clock.hiddenAfterMs >= 50, qPrintable(QString::number(clock.hiddenAfterMs)));
  }

  void wakeTipCoversTheWindowWithoutGrips() {
    MainWidget* w = m_world->build();
    w->show();
    w->showUwpTipWidget();
    QVERIFY(w->uwpTip()->isVisible());
    QCOMPARE(w->uwpTip()->geometry(), w->rect().adjusted(1, 1, -1, -1));
    QCOMPARE(w->resizeBorderForTest(), QRect(0, 0, 0, 0));
    w->uwpTip()->myHide();
    QCOMPARE(w->resizeBorderForTest(), QRect(1, 1, 1, 1));
  }

  void updateCheckStartsItsTimer() {
    MainWidgetSeams seams;
    seams.updates.listHost = "127.0.0.1:1";
    MainWidget* w = m_world->build(seams);
    QVERIFY(!w->updateFlow()->appUpdateTimer()->isActive());
    w->OnStartAppUpdateCheck();
    QVERIFY(w->updateFlow()->appUpdateTimer()->isActive());
    QVERIFY(m_world->debugLog().contains("OnStartAppUpdateCheck"));
    // The first check initialises the library and asks it once.
    QTRY_COMPARE(m_world->updates->count(&m_world->updates->checks), 1);
  }

 private:
  std::unique_ptr<ShellWorld> m_world;
};

QTEST_MAIN(MainWidgetHostsTest)
#include "main_widget_hosts_qtest.moc"
