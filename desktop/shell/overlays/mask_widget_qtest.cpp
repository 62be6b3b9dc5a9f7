// The overlay: the guide's walk and its stored end, the entry cut-outs, the QR card, the copied
// link, the move page and the signing-out page.
#include <qrencode.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "desktop/browser/file_null_widget.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/overlays/mask_host.h"
#include "desktop/shell/overlays/mask_widget.h"
#include "desktop/shell/overlays/overlays_test_support.h"
#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"

namespace {

// A white main window that counts the presses that reach it.
class FakeMain : public QWidget, public MaskHost {
 public:
  // One entry for each `setResizeBorder()` call, oldest first, so `last()` is the state the grips
  // are in now.
  QStringList borders;
  int presses = 0;
  FakeMain() {
    // A plain white ground lets a test tell an undimmed pixel by exact comparison; whatever the
    // overlay dims is no longer white.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    resize(1000, 700);
  }
  void setResizeBorder(int l, int t, int r, int b) override {
    borders << QStringLiteral("%1 %2 %3 %4").arg(l).arg(t).arg(r).arg(b);
  }
  QPoint appDownButtonPos() const override { return QPoint(800, 15); }
  QRect pcBackupEntryRect() const override { return QRect(0, 120, 200, 90); }
  QRect mobileBackupEntryRect() const override { return QRect(0, 215, 200, 70); }
  QRect safeboxEntryRect() const override { return QRect(0, 290, 200, 40); }
  QRect shareEntryRect() const override { return QRect(0, 335, 200, 40); }

 protected:
  // Counts the presses the overlay let through, as a press it accepts does not travel up to its
  // parent.
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Version 2 makes the symbol 25 modules wide, the size the position test reckons with. The caller
// owns the result until it hands it to `getQrCode()`.
QRcode* fixedCode() { return QRcode_encodeString("fixed", 2, QR_ECLEVEL_L, QR_MODE_8, 1); }

const QColor kWhite(Qt::white);

}  // namespace

class MaskWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void guideWalksToItsEndAndStoresIt();
  void skipEndsTheGuide();
  void entryPagesLeaveOnlyTheEntryUndimmed_data();
  void entryPagesLeaveOnlyTheEntryUndimmed();
  void cardTextsKeepClearOfTheCardSides_data();
  void cardTextsKeepClearOfTheCardSides();
  void page0CodeDecodesToDownloadPage_data();
  void page0CodeDecodesToDownloadPage();
  void page0ModulesSitAtTheirPlace();
  void codeArrivingWhileHiddenIsDrawnAtNextShow();
  void nullCodeFreesOldAndDrawsNoSquare();
  void copiedNoticeHidesFiveSecondsAfterFirstCopy();
  void progressWithoutShowOpensMovePage_data();
  void progressWithoutShowOpensMovePage();
  void movePageButtonsAndHide();
  void signingOutPageCoversAndTakesPresses();

 private:
  void showGuide();
  // Grabs the main window with the overlay on top, in main-window coordinates. Grabbing `m_mask`
  // instead gives overlay coordinates, which are 1 less both ways.
  QImage grabMain() { return m_main->grab().toImage(); }

  QTemporaryDir m_dir;
  SettingsStore m_config;
  WidgetKit m_kit{&m_config};  // serves every window of the test
  FakeMain* m_main = nullptr;
  MaskWidget* m_mask = nullptr;
};

void MaskWidgetTest::initTestCase() {
  overlays_test::writeSettings(m_dir);
  m_config.init(m_dir.path());
  initWidgetKit();
}

// Runs before every test and data row. The settings object is shared by them, so the scale and the
// first-use flag that an earlier one changed are put back.
void MaskWidgetTest::init() {
  m_config.dpiscale = 1.0;
  m_config.isfirstuse = true;
  m_main = new FakeMain;
  m_mask = new MaskWidget(m_main, m_main, &m_config);
  // Showing the parent after the overlay is built also exercises the constructor's explicit hide:
  // the overlay must not appear with it.
  m_main->show();
}

void MaskWidgetTest::cleanup() {
  // The overlay is a child of the main window and is deleted with it. `init()` assigns both
  // pointers afresh.
  delete m_main;
  m_main = nullptr;
}

void MaskWidgetTest::showGuide() {
  // What the main window does when it shows itself after a first sign-in.
  m_main->setResizeBorder(0, 0, 0, 0);
  // Placed before `myShow()`, which reckons the card's position from the overlay's width.
  m_mask->setGeometry(m_main->rect().adjusted(1, 1, -1, -1));
  m_mask->myShow();
}

void MaskWidgetTest::guideWalksToItsEndAndStoresIt() {
  showGuide();
  QVERIFY(m_mask->isVisible());
  QCOMPARE(m_mask->page, 0);
  QVERIFY(m_mask->copyButton()->isVisible());
  // 998 is the overlay's width, the 1000 px window less one pixel on each side, so the card starts
  // at x 458.
  QCOMPARE(m_mask->cardRect, QRect(998 - 440 - 100, 90, 440, 280));
  QCOMPARE(m_mask->nextButton()->text(), QStringLiteral("下一页"));
  // Four clicks lead from page 0 to page 4. The fifth, after the loop, ends the guide.
  for (int page = 1; page <= 4; ++page) {
    QTest::mouseClick(m_mask->nextButton(), Qt::LeftButton);
    QCOMPARE(m_mask->page, page);
    QVERIFY(!m_mask->copyButton()->isVisible());
  }
  QCOMPARE(m_mask->nextButton()->text(), QStringLiteral("我知道了"));
  QVERIFY(!m_mask->skipLabel()->isVisible());
  QTest::mouseClick(m_mask->nextButton(), Qt::LeftButton);
  QVERIFY(!m_mask->isVisible());
  QVERIFY(!m_config.isfirstuse);
  QCOMPARE(m_main->borders.last(), QStringLiteral("1 1 1 1"));
  // Reads the file back, since the flag in memory alone would not show that `save()` ran.
  QFile ini(m_config.configpath);
  QVERIFY(ini.open(QIODevice::ReadOnly));
  QVERIFY(ini.readAll().contains("\"isfirstuse\":false"));
}

// Skips from the middle of the guide, where the next button would only have turned the page, and
// expects the same end as the full walk.
void MaskWidgetTest::skipEndsTheGuide() {
  showGuide();
  QTest::mouseClick(m_mask->nextButton(), Qt::LeftButton);
  QTest::mouseClick(m_mask->nextButton(), Qt::LeftButton);
  QCOMPARE(m_mask->page, 2);
  QCOMPARE(m_mask->skipLabel()->text(), QStringLiteral("跳过"));
  QTest::mouseClick(m_mask->skipLabel(), Qt::LeftButton);
  QVERIFY(!m_mask->isVisible());
  QVERIFY(!m_config.isfirstuse);
  QCOMPARE(m_main->borders.last(), QStringLiteral("1 1 1 1"));
}

void MaskWidgetTest::entryPagesLeaveOnlyTheEntryUndimmed_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<QRect>("entry");
  QTest::newRow("1 PC backups") << 1 << QRect(0, 120, 200, 90);
  QTest::newRow("2 mobile backups") << 2 << QRect(0, 215, 200, 70);
  QTest::newRow("3 safebox") << 3 << QRect(0, 290, 200, 40);
  QTest::newRow("4 share") << 4 << QRect(0, 335, 200, 40);
}

void MaskWidgetTest::entryPagesLeaveOnlyTheEntryUndimmed() {
  QFETCH(int, page);
  QFETCH(QRect, entry);
  showGuide();
  while (m_mask->page < page) QTest::mouseClick(m_mask->nextButton(), Qt::LeftButton);
  const QImage shot = grabMain();
  // Overlay coordinates are main-window ones less 1; test well inside and outside the edges.
  const QPoint inside = entry.center();
  QCOMPARE(shot.pixelColor(inside), kWhite);
  // The samples lie 6 px outside the entry, which leaves room for the 1 px between the two
  // coordinate systems. The left side is not sampled because the entries begin at x 0.
  QVERIFY(shot.pixelColor(inside.x(), entry.bottom() + 6) != kWhite);
  QVERIFY(shot.pixelColor(inside.x(), entry.top() - 6) != kWhite);
  QVERIFY(shot.pixelColor(entry.right() + 6, inside.y()) != kWhite);
  QVERIFY(m_mask->nextButton()->isVisible());
}

void MaskWidgetTest::cardTextsKeepClearOfTheCardSides_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<double>("scale");
  for (double scale : {1.0, 2.0}) {
    for (int page = 0; page <= 4; ++page)
      QTest::addRow("page %d at %.1f", page, scale) << page << scale;
  }
}

void MaskWidgetTest::cardTextsKeepClearOfTheCardSides() {
  QFETCH(int, page);
  QFETCH(double, scale);
  // Set before the guide shows, as `myShow()` takes the scale at that moment. The window grows by
  // the same factor so that the larger card has room.
  m_config.dpiscale = scale;
  m_main->resize(int(1000 * scale), int(700 * scale));
  showGuide();
  while (m_mask->page < page) QTest::mouseClick(m_mask->nextButton(), Qt::LeftButton);
  // This format stores opaque pixels as `qRgb()` builds them, so the raw scan line values can be
  // compared directly.
  const QImage shot = m_mask->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb card = qRgb(0xF1, 0xF1, 0xF1);
  // The card: its right side is the rightmost pixel of its colour (the pointer sits to its
  // left), its top and bottom those of a column just inside that side, its size the page's.
  int right = -1;
  for (int y = 0; y < shot.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
    // Each row is searched from the right and only down to the best column so far, which leaves
    // the rightmost match of the whole image.
    for (int x = shot.width() - 1; x > right; --x)
      if (line[x] == card) right = x;
  }
  int top = -1, bottom = -1;
  for (int y = 0; y < shot.height(); ++y) {
    // Twelve pixels in is clear of the corner radius of 10. If no card was found, `right` is still
    // -1, every row is skipped and the check on `top` fails.
    if (right < 12 || shot.pixel(right - 12, y) != card) continue;
    if (top < 0) top = y;
    bottom = y;
  }
  const QSize size = page == 0 ? QSize(440, 280) * scale : QSize(350, 185) * scale;
  // Two pixels of slack take up the rounding of a card whose top can fall on a half pixel.
  QVERIFY2(top >= 0 && std::abs(bottom - top + 1 - size.height()) <= 2,
           qPrintable(QStringLiteral("card rows %1 to %2").arg(top).arg(bottom)));
  const QRect box(right - size.width() + 1, top, size.width(), size.height());
  // Nothing but the card's colour near either side, between the rounded corners (radius 10).
  const int margin = int(8 * scale);
  for (int y = box.top() + 12; y <= box.bottom() - 12; ++y) {
    for (int in = 0; in < margin; ++in) {
      for (int x : {box.left() + in, box.right() - in}) {
        if (shot.pixel(x, y) != card)
          QFAIL(qPrintable(
              QStringLiteral("text at %1,%2, %3 px from the card's side").arg(x).arg(y).arg(in)));
      }
    }
  }
}

// The second address has a path of its own, which must survive in front of the download page's
// path.
void MaskWidgetTest::page0CodeDecodesToDownloadPage_data() {
  QTest::addColumn<QString>("ipnoapi");
  QTest::newRow("release") << QStringLiteral("https://cloud.test");
  QTest::newRow("staging") << QStringLiteral("https://cloud.test/staging");
}

void MaskWidgetTest::page0CodeDecodesToDownloadPage() {
  QFETCH(QString, ipnoapi);
  m_config.m_httpConf.serverinfo.ipnoapi = ipnoapi;
  m_mask->updateLink();
  // The code is made outside this call and arrives through the event loop, so the test waits for
  // it before showing the card.
  QTRY_VERIFY(m_mask->qrReady);
  showGuide();
  // The added 1 turns overlay into main-window coordinates. With the card at (458, 90) the square
  // starts at (524, 181).
  const QRect square(m_mask->cardRect.x() + 65 + 1, m_mask->cardRect.y() + 90 + 1, 90, 90);
  QCOMPARE(overlays_test::decodeQr(grabMain(), m_dir, square),
           ipnoapi + QStringLiteral("/app/pxv/download.html"));
}

void MaskWidgetTest::page0ModulesSitAtTheirPlace() {
  QRcode* code = fixedCode();
  QCOMPARE(code->width, 25);
  // Called by name because the slot is private. Both objects live in this thread, so it runs at
  // once and the code is held when the call returns.
  QMetaObject::invokeMethod(m_mask, "getQrCode", Q_ARG(void*, code));
  showGuide();
  const QImage shot = m_mask->grab().toImage();
  const QPoint card = m_mask->cardRect.topLeft();
  // The code's 80 px shared among 25 modules.
  const double m = 3.2;
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 25; ++x) {
      // Samples the middle of a module, away from its blended edges. Column 10 lies at 70 + 32 +
      // 1.6 = 103.6 from the card's left.
      const QPoint centre(int(card.x() + 70 + x * m + m / 2), int(card.y() + 95 + y * m + m / 2));
      // The lowest bit of a module's byte says whether it is dark; the other bits carry unrelated
      // marks and are masked off.
      const bool dark = code->data[y * 25 + x] & 1;
      QCOMPARE(shot.pixelColor(centre), dark ? QColor(0x33, 0x33, 0x33) : kWhite);
    }
  }
}

// A hidden overlay skips the repaint when the code comes in, so the code has to be kept and drawn
// by the first paint after the show.
void MaskWidgetTest::codeArrivingWhileHiddenIsDrawnAtNextShow() {
  QVERIFY(!m_mask->isVisible());
  QRcode* code = fixedCode();
  const bool firstDark = code->data[0] & 1;
  QMetaObject::invokeMethod(m_mask, "getQrCode", Q_ARG(void*, code));
  QVERIFY(m_mask->qrReady);
  showGuide();
  const QPoint card = m_mask->cardRect.topLeft();
  QVERIFY(firstDark);  // the finder pattern's corner
  // The first module covers about 70 to 73 across and 95 to 98 down, so (71, 96) falls inside it.
  QCOMPARE(m_mask->grab().toImage().pixelColor(card + QPoint(71, 96)), QColor(0x33, 0x33, 0x33));
}

void MaskWidgetTest::nullCodeFreesOldAndDrawsNoSquare() {
  QMetaObject::invokeMethod(m_mask, "getQrCode", Q_ARG(void*, fixedCode()));
  // ASan reports the first code if it is not freed here.
  QMetaObject::invokeMethod(m_mask, "getQrCode", Q_ARG(void*, nullptr));
  // `qrReady` is still true at this point, so it is the null check in `paintPage0()` that keeps
  // the square from being drawn.
  QVERIFY(m_mask->qrCode() == nullptr);
  showGuide();
  const QPoint card = m_mask->cardRect.topLeft();
  // The card's own colour where the white square would be.
  QCOMPARE(m_mask->grab().toImage().pixelColor(card + QPoint(67, 92)), QColor(0xF1, 0xF1, 0xF1));
}

// The first copy starts the 5 s and a second one does not extend them. With copies at 0 s and 2 s,
// the look at 6 s must find the notice gone; a restarted timer would have kept it until 7 s.
void MaskWidgetTest::copiedNoticeHidesFiveSecondsAfterFirstCopy() {
  showGuide();
  QCOMPARE(m_mask->copyButton()->text(), QStringLiteral("点击复制下载链接"));
  kit_test::HideClock clock(m_mask->copiedNotice());
  QTest::mouseClick(m_mask->copyButton(), Qt::LeftButton);
  QCOMPARE(QApplication::clipboard()->text(),
           QStringLiteral("https://dl.example.test/pxv-pc-app-update/download/"
                          "pxvtessaly_pcclient_latest.exe"));
  QVERIFY(m_mask->copiedNotice()->isVisible());
  QCOMPARE(m_mask->copiedNotice()->text(), QStringLiteral("复制链接成功"));
  QTest::qWait(2000);
  QTest::mouseClick(m_mask->copyButton(), Qt::LeftButton);
  // Gone 4 s after the second copy: timers run in the order they are due, however late the loop
  // comes.
  QTimer fourSecondsOn;
  fourSecondsOn.setSingleShot(true);
  fourSecondsOn.setTimerType(Qt::PreciseTimer);
  // -1 stands for a timer that has not fired yet, so the wait below can tell that from a notice
  // found hidden, which is 0.
  int shownThen = -1;
  connect(&fourSecondsOn, &QTimer::timeout, this,
          [&] { shownThen = m_mask->copiedNotice()->isVisible(); });
  fourSecondsOn.start(4000);
  // The long limit is there for a slow machine. The moment that counts is the one at which the
  // timer's lambda looked.
  QTRY_VERIFY_WITH_TIMEOUT(shownThen >= 0, 20000);
  QCOMPARE(shownThen, 0);
  // A single shot this long is a coarse timer: up to 5 % early.
  QVERIFY2(clock.hiddenAfterMs >= 4700, qPrintable(QString::number(clock.hiddenAfterMs)));
}

void MaskWidgetTest::progressWithoutShowOpensMovePage_data() {
  QTest::addColumn<bool>("fresh");
  QTest::addColumn<QString>("text");
  QTest::newRow("first run") << true << QStringLiteral("备份目录迁移进度：37%");
  QTest::newRow("resumed") << false << QStringLiteral("备份目录迁移恢复进度：37%");
}

void MaskWidgetTest::progressWithoutShowOpensMovePage() {
  QFETCH(bool, fresh);
  QFETCH(QString, text);
  m_mask->freshMove = fresh;
  // No show request comes first, so the value alone has to open the page, cover the window and
  // fill in the progress.
  emit m_mask->mybackmovevaluchanged(37);
  QVERIFY(!m_mask->isVisible());  // queued: after the emitter returned
  QTRY_VERIFY(m_mask->isVisible());
  QCOMPARE(m_mask->page, 5);
  QCOMPARE(m_mask->progressBar()->value(), 37);
  QCOMPARE(m_mask->statusLine()->text(), text);
  QCOMPARE(m_mask->moveProgress, 37);
  QCOMPARE(m_mask->geometry(), m_main->rect().adjusted(1, 1, -1, -1));
  // Comparing the whole list shows that the grips were switched off exactly once.
  QCOMPARE(m_main->borders, QStringList{"0 0 0 0"});
  QVERIFY(m_mask->movePanel()->isVisible());
  // Centred in the 998 x 698 overlay: x is 299 and y is 261 after integer division.
  QCOMPARE(m_mask->movePanel()->geometry(), QRect((998 - 400) / 2, (698 - 175) / 2, 400, 175));
  QVERIFY(!m_mask->copyButton()->isVisible());
}

void MaskWidgetTest::movePageButtonsAndHide() {
  m_mask->myBackMoveShow();
  QSignalSpy minimised(m_mask, &MaskWidget::OnMoveMiniMize);
  QSignalSpy closed(m_mask, &MaskWidget::OnMoveClose);
  m_mask->minimizeButton()->click();
  m_mask->closeButton()->click();
  QCOMPARE(minimised.count(), 1);
  QCOMPARE(closed.count(), 1);
  // The two buttons only report the press; hiding is left to `myhide`, which is queued and
  // therefore waited for.
  QVERIFY(m_mask->isVisible());
  emit m_mask->myhide();
  QTRY_VERIFY(!m_mask->isVisible());
  QCOMPARE(m_main->borders.last(), QStringLiteral("1 1 1 1"));
}

void MaskWidgetTest::signingOutPageCoversAndTakesPresses() {
  // A guide left at 2.0 (before the window went back to 1.0) must not size the notice.
  m_config.dpiscale = 2.0;
  showGuide();
  m_config.dpiscale = 1.0;
  m_mask->myUnBindShow();
  QCOMPARE(m_mask->page, 6);
  QVERIFY(!m_mask->nextButton()->isVisible());
  QVERIFY(!m_mask->copyButton()->isVisible());
  QVERIFY(!m_mask->movePanel()->isVisible());
  QCOMPARE(m_main->borders.last(), QStringLiteral("0 0 0 0"));
  // The point is bare overlay, with no control above it, so the press goes to the overlay's own
  // handler.
  QTest::mouseClick(m_mask, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  QCOMPARE(m_main->presses, 0);
  // The notice's light text: as high as the 1.0 font, centred across the overlay.
  const QImage shot = m_mask->grab().toImage();
  QRect ink;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      // The notice's red is 223 and the dim frame's is 5, so 150 separates them. The rectangle
      // grows to enclose every pixel counted as text.
      if (shot.pixelColor(x, y).red() > 150) ink |= QRect(x, y, 1, 1);
    }
  }
  // The upper limit would catch a notice drawn at the guide's scale of 2.0. The lower one catches
  // a missing text, whose empty rectangle has height 0.
  QVERIFY2(ink.height() >= 10 && ink.height() <= dpiFont(1.0, 75).pixelSize() + 2,
           qPrintable(QString::number(ink.height())));
  // "。" inks only the left of its advance: a few pixels more room on the right.
  QVERIFY2(std::abs(ink.left() - (shot.width() - 1 - ink.right())) <= 12,
           qPrintable(QString("%1..%2 of %3").arg(ink.left()).arg(ink.right()).arg(shot.width())));
  // The baseline lies 10 px above the middle; the 4 px allow for strokes that reach below it.
  QVERIFY(ink.bottom() <= shot.height() / 2 - 10 + 4);
  QVERIFY(m_mask->isVisible());
}

QTEST_MAIN(MaskWidgetTest)
#include "mask_widget_qtest.moc"
