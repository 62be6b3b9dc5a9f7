// The user menu and the client download popup: placement, the hover protocol shared with the
// title bar, hiding on main-window moves, the QR card and the copied link.
#include <qrencode.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

#include "desktop/foundation/settings_store.h"
#include "desktop/shell/overlays/app_down_widget.h"
#include "desktop/shell/overlays/overlay_links.h"
#include "desktop/shell/overlays/overlays_test_support.h"
#include "desktop/shell/overlays/popup_hover.h"
#include "desktop/shell/overlays/user_msg_popup.h"
#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/widget_kit.h"

namespace {

void sendEnter(QWidget* w) { kit_test::enter(w); }
void sendLeave(QWidget* w) { kit_test::leave(w); }

QRcode* fixedCode() {
  // Version 2 at level L: 25 modules across.
  return QRcode_encodeString("fixed", 2, QR_ECLEVEL_L, QR_MODE_8, 1);
}

}  // namespace

class PopupsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void menuShowsWhereTheTitleBarAsks();
  void menuStaysFromAvatarIntoMenuAndHidesAfterBothLeft();
  void menuHidesOnMainWindowMoveOrResize_data();
  void menuHidesOnMainWindowMoveOrResize();
  void signOutEntryHidesThenReachesTitleBar();
  void menuSizesFollowScale();

  void popupAsksNoCodeBeforeCloudAddresses();
  void popupCodeDecodesToDownloadPage();
  void popupModulesSitAtTheirPlace();
  void nullCodeFreesOldAndDrawsNothing();
  void copyPutsInstallerLinkAndClearsAfterFiveSeconds();
  void popupHoverKeepsAndHides();
  void popupHidesOnMainWindowMove();

 private:
  QTemporaryDir m_dir;
  SettingsStore m_config;
  WidgetKit m_kit{&m_config};  // serves every window of the test
  std::unique_ptr<SDragableShadowWidget> m_main;
  std::unique_ptr<FakeTitle> m_title;
  std::unique_ptr<UserMsgPopup> m_menu;
  AppDownWidget* m_popup = nullptr;  // child window of the title
};

void PopupsTest::initTestCase() {
  overlays_test::writeSettings(m_dir);
  initWidgetKit();
}

void PopupsTest::init() {
  m_config.dpiscale = 1.0;
  m_config.m_httpConf.serverinfo = VarnekPC::ServerInfo();
  m_main = std::make_unique<SDragableShadowWidget>();
  m_main->resize(900, 600);
  m_title = std::make_unique<FakeTitle>();
  m_title->setParent(m_main.get());
  m_title->setGeometry(0, 0, 900, 55);
  m_menu = std::make_unique<UserMsgPopup>(m_title.get(), m_main.get());
  m_popup = new AppDownWidget(m_title.get(), m_main.get());
  m_main->show();
}

void PopupsTest::cleanup() {
  m_menu.reset();
  m_title.reset();
  m_main.reset();
  m_popup = nullptr;
}

void PopupsTest::menuShowsWhereTheTitleBarAsks() {
  // The title bar's avatar at x 700: the menu goes to (700 - 10, 55) mapped to global.
  const QPoint at = m_title->mapToGlobal(QPoint(700 - 10, 55));
  m_menu->showUnder(at);
  QVERIFY(m_menu->isVisible());
  QCOMPARE(m_menu->pos(), at);
  QVERIFY(m_menu->hover->hoverCheckTimer->isActive());
  QVERIFY(m_menu->parentWidget() == nullptr);
  QVERIFY(m_menu->isWindow());
}

void PopupsTest::menuStaysFromAvatarIntoMenuAndHidesAfterBothLeft() {
  m_title->avatarHovered = true;
  m_menu->showUnder(QPoint(100, 100));
  // Pointer moves from the avatar into the menu; the avatar's flag clears 200 ms later.
  sendEnter(m_menu.get());
  QTest::qWait(250);
  m_title->avatarHovered = false;
  QTest::qWait(400);
  QVERIFY(m_menu->isVisible());
  // Leaving the menu: its inside flag clears 200 ms later, the next check hides it.
  kit_test::HideClock clock(m_menu.get());
  sendLeave(m_menu.get());
  QTRY_VERIFY_WITH_TIMEOUT(!m_menu->isVisible(), 10000);
  QVERIFY2(clock.hiddenAfterMs >= kit_test::coarseTimerEarliest(200),
           qPrintable(QString::number(clock.hiddenAfterMs)));
  QVERIFY(!m_menu->hover->hoverCheckTimer->isActive());
}

void PopupsTest::menuHidesOnMainWindowMoveOrResize_data() {
  QTest::addColumn<bool>("move");
  QTest::newRow("move") << true;
  QTest::newRow("resize") << false;
}

void PopupsTest::menuHidesOnMainWindowMoveOrResize() {
  QFETCH(bool, move);
  m_title->avatarHovered = true;
  m_menu->showUnder(QPoint(100, 100));
  if (move) {
    m_main->move(m_main->pos() + QPoint(30, 0));
  } else {
    m_main->resize(1000, 650);
  }
  QVERIFY(!m_menu->isVisible());
}

void PopupsTest::signOutEntryHidesThenReachesTitleBar() {
  m_title->avatarHovered = true;
  m_menu->showUnder(QPoint(100, 100));
  bool hiddenFirst = false;
  int reached = 0;
  // What the title bar connects: its onUnBind.
  connect(m_menu->quitButton(), &QPushButton::clicked, m_title.get(), [&] {
    hiddenFirst = !m_menu->isVisible();
    ++reached;
  });
  QCOMPARE(m_menu->quitButton()->text(), QStringLiteral("登出"));
  QTest::mouseClick(m_menu->quitButton(), Qt::LeftButton);
  QCOMPARE(reached, 1);
  QVERIFY(hiddenFirst);
}

void PopupsTest::menuSizesFollowScale() {
  m_menu->setDpiScale(1.5);
  QCOMPARE(m_menu->size(), QSize(273, 138));
  QCOMPARE(m_menu->quitButton()->size(), QSize(270, 45));
  QCOMPARE(m_menu->hostNameLabel()->size(), QSize(150, 30));
  QCOMPARE(m_menu->avatarLabel()->size(), QSize(45, 45));
  QCOMPARE(m_menu->ringLabel()->size(), QSize(45, 45));
  QVERIFY(!m_menu->avatarLabel()->pixmap()->isNull());
}

void PopupsTest::popupAsksNoCodeBeforeCloudAddresses() {
  m_title->downloadHovered = true;
  m_popup->showAt(QPoint(50, 60));
  QVERIFY(m_popup->isVisible());
  QTest::qWait(300);  // no code is asked for meanwhile
  QVERIFY(!m_popup->qrReady());
  // Only the dark card: the QR area keeps the background colour.
  const QImage card = m_popup->grab().toImage();
  QCOMPARE(card.pixelColor(140, 150), QColor(0x1F, 0x1E, 0x21));
}

void PopupsTest::popupCodeDecodesToDownloadPage() {
  m_config.m_httpConf.serverinfo.ipapi = QStringLiteral("https://cloud.test/api/");
  m_config.m_httpConf.serverinfo.ipnoapi = QStringLiteral("https://cloud.test/staging");
  m_title->downloadHovered = true;
  m_popup->showAt(QPoint(50, 60));
  QTRY_VERIFY(m_popup->qrReady());
  QVERIFY(m_popup->qrCode() != nullptr);
  QCOMPARE(overlays_test::decodeQr(m_popup->grab().toImage(), m_dir),
           QStringLiteral("https://cloud.test/staging/app/pxv/download.html"));
  // Every showing asks again: a new address shows up on the next one.
  const QRcode* first = m_popup->qrCode();
  m_config.m_httpConf.serverinfo.ipnoapi = QStringLiteral("https://other.test");
  m_popup->showAt(QPoint(50, 60));
  QTRY_VERIFY(m_popup->qrCode() != first);
  QCOMPARE(overlays_test::decodeQr(m_popup->grab().toImage(), m_dir),
           QStringLiteral("https://other.test/app/pxv/download.html"));
}

void PopupsTest::popupModulesSitAtTheirPlace() {
  QRcode* code = fixedCode();
  QVERIFY(code != nullptr);
  QCOMPARE(code->width, 25);
  m_popup->getQrCode(code);
  m_popup->show();
  const QImage card = m_popup->grab().toImage();
  const double m = 6.4;
  const int x0 = 280 / 2 - 80;
  const int y0 = 67;
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 25; ++x) {
      const QPoint centre(int(x0 + x * m + m / 2), int(y0 + y * m + m / 2));
      const bool dark = code->data[y * 25 + x] & 1;
      QCOMPARE(card.pixelColor(centre), dark ? QColor(0x33, 0x33, 0x33) : QColor(Qt::white));
    }
  }
}

void PopupsTest::nullCodeFreesOldAndDrawsNothing() {
  m_popup->getQrCode(fixedCode());
  m_popup->show();
  // ASan reports the first code if it is not freed here.
  m_popup->getQrCode(nullptr);
  QVERIFY(m_popup->qrCode() == nullptr);
  QCOMPARE(m_popup->grab().toImage().pixelColor(140, 150), QColor(0x1F, 0x1E, 0x21));
}

void PopupsTest::copyPutsInstallerLinkAndClearsAfterFiveSeconds() {
  const QString link = QStringLiteral(
      "https://dl.example.test/pxv-pc-app-update/download/"
      "pxvtessaly_pcclient_latest.exe");
  QCOMPARE(m_popup->installerLink(), link);
  QCOMPARE(m_popup->copyButton()->text(), QStringLiteral("点击复制windows电脑客户端下载链接"));
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(m_popup->copyButton(), Qt::LeftButton);
  QCOMPARE(QApplication::clipboard()->text(), link);
  QCOMPARE(m_popup->feedbackLabel()->text(),
           QStringLiteral("复制链接成功，请在其他电脑安装该客户端"));
  // A second copy 2 s later does not extend the first one's 5 s: the text is gone 4 s after the
  // second copy. Timers run in the order they are due, however late the loop comes.
  QTest::qWait(2000);
  QTest::mouseClick(m_popup->copyButton(), Qt::LeftButton);
  QTimer fourSecondsOn;
  fourSecondsOn.setSingleShot(true);
  fourSecondsOn.setTimerType(Qt::PreciseTimer);
  QString textThen = "(not yet)";
  connect(&fourSecondsOn, &QTimer::timeout, this,
          [&] { textThen = m_popup->feedbackLabel()->text(); });
  fourSecondsOn.start(4000);
  QTRY_VERIFY_WITH_TIMEOUT(m_popup->feedbackLabel()->text().isEmpty(), 20000);
  // A single shot this long is a coarse timer: up to 5 % early.
  QVERIFY2(clock.elapsed() >= 4700, qPrintable(QString::number(clock.elapsed())));
  QTRY_VERIFY_WITH_TIMEOUT(textThen != "(not yet)", 20000);
  QCOMPARE(textThen, QString());
}

void PopupsTest::popupHoverKeepsAndHides() {
  m_title->downloadHovered = true;
  m_popup->showAt(QPoint(50, 60));
  sendEnter(m_popup);
  m_title->downloadHovered = false;
  QTest::qWait(350);
  QVERIFY(m_popup->isVisible());
  // Its own 200 ms leave timer holds it that long.
  kit_test::HideClock clock(m_popup);
  sendLeave(m_popup);
  QTRY_VERIFY_WITH_TIMEOUT(!m_popup->isVisible(), 10000);
  QVERIFY2(clock.hiddenAfterMs >= kit_test::coarseTimerEarliest(200),
           qPrintable(QString::number(clock.hiddenAfterMs)));
}

void PopupsTest::popupHidesOnMainWindowMove() {
  m_title->downloadHovered = true;
  m_popup->showAt(QPoint(50, 60));
  emit m_main->positionChanged(QPoint(10, 10));
  QVERIFY(!m_popup->isVisible());
  m_popup->showAt(QPoint(50, 60));
  emit m_main->sizeChanged(QSize(900, 600));
  QVERIFY(!m_popup->isVisible());
}

QTEST_MAIN(PopupsTest)
#include "popups_qtest.moc"
