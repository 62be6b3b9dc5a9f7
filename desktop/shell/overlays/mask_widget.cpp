/*
 * Builds and drives one overlay widget that serves as first-run guide, move progress panel and
 * signing-out notice, with `page` deciding which of them is painted. Child controls are created
 * once and hidden, and the show methods then reveal the ones their page uses. The guide advances
 * through `onBtnClicked()` and ends in `finishGuide()`, which stores that it was seen. Move and
 * hide requests come in through queued signals, and the QR code through `updateLink()` and
 * `getQrCode()`. The move and signing-out pages place the overlay themselves, whereas `myShow()`
 * relies on the caller having set the geometry first.
 */
#include "desktop/shell/overlays/mask_widget.h"

#include <qrencode.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/browser/file_null_widget.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/overlays/mask_host.h"
#include "desktop/shell/overlays/overlay_links.h"
#include "desktop/shell/overlays/overlay_resources.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"

namespace {

const char kNextStyle[] =
    "QPushButton{color:#FFFFFF;border:none;background-color:#4A81FD;}"
    "QPushButton:hover{background-color:#496DE8;}"
    "QPushButton:pressed{background-color:#478FFF;}";
const char kCopyStyle[] =
    "QPushButton{color:#4A81FD;border:1px solid #4A81FD;background-color:#F1F1F1;}"
    "QPushButton:hover{background-color:#DAE5FF;}"
    "QPushButton:pressed{background-color:#C9DAFF;}";
const char kBarStyle[] =
    "QProgressBar{border-radius: 3px; border: none; background-color: #313033;}"
    "QProgressBar::chunk{border-radius: 3px; background-color: #4A81FD;}";

}  // namespace

// The installer link is worked out here and kept, so a host that changes later does not reach the
// copy button of an existing overlay.
MaskWidget::MaskWidget(QWidget* mainWidget, MaskHost* host, SettingsStore* config)
    : QWidget(mainWidget),
      m_host(host),
      m_config(config),
      m_installerLink(clientInstallerLink(downloadHostFromFile())) {
  initOverlayResources();
  m_pointer = QPixmap(QStringLiteral(":/common/Common/white.png"));
  m_pointer2 = QPixmap(QStringLiteral(":/common/Common/white2.png"));
  buildGuideWidgets();
  buildMovePanel();
  // Queued: the pages change after the emitting code has returned.
  connect(this, &MaskWidget::mybackmoveshow, this, &MaskWidget::myBackMoveShow,
          Qt::QueuedConnection);
  connect(this, &MaskWidget::mybackmovevaluchanged, this, &MaskWidget::myBackMoveValueChanged,
          Qt::QueuedConnection);
  connect(this, &MaskWidget::myhide, this, &MaskWidget::myHide, Qt::QueuedConnection);
  // An explicit hide keeps Qt from showing this child together with its parent. It stays out of
  // sight until one of the show methods runs.
  hide();
}

void MaskWidget::buildGuideWidgets() {
  m_buttonRow = new QWidget(this);
  m_buttonRow->setStyleSheet(QStringLiteral("QWidget{background-color:transparent;}"));
  auto* row = new QHBoxLayout(m_buttonRow);
  row->setSpacing(20);
  row->setContentsMargins(0, 0, 0, 0);
  m_balance = new QLabel(m_buttonRow);
  m_next = new QPushButton(tr("下一页"), m_buttonRow);
  m_next->setStyleSheet(QLatin1String(kNextStyle));
  m_skip = new ClickedLabel(m_buttonRow);
  m_skip->setText(tr("跳过"));
  m_skip->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  m_skip->setStyleSheet(QStringLiteral("color:#4A81FD;"));
  m_skip->setCursor(Qt::PointingHandCursor);
  row->addStretch();
  // This empty label gets the same size as the skip label in `setDpiScale()`, so the next button
  // between them sits in the middle of the row.
  row->addWidget(m_balance);
  row->addWidget(m_next);
  row->addWidget(m_skip);
  row->addStretch();
  connect(m_next, &QPushButton::clicked, this, &MaskWidget::onBtnClicked);
  connect(m_skip, &ClickedLabel::clicked, this, &MaskWidget::finishGuide);

  m_copy = new QPushButton(tr("点击复制下载链接"), this);
  m_copy->setStyleSheet(QLatin1String(kCopyStyle));
  connect(m_copy, &QPushButton::clicked, this, &MaskWidget::onCopyLink);
  m_copied = new QLabel(tr("复制链接成功"), this);
  m_copied->setAlignment(Qt::AlignCenter);
  m_copied->setStyleSheet(QStringLiteral("color:#4A81FD;"));
  m_buttonRow->hide();
  m_copy->hide();
  m_copied->hide();
}

void MaskWidget::buildMovePanel() {
  m_movePanel = new QWidget(this);
  m_movePanel->setAttribute(Qt::WA_StyledBackground);
  m_movePanel->setStyleSheet(QStringLiteral("QWidget{background-color:#272629;}"));
  m_min = new SPushButton(m_movePanel);
  m_min->setFocusPolicy(Qt::NoFocus);
  m_close = new SPushButton(m_movePanel);
  m_close->setFocusPolicy(Qt::NoFocus);
  m_close->setFlat(true);
  // Both buttons are passed on as signals of the overlay. Pressing them neither hides the page nor
  // changes the move's state here.
  connect(m_min, &SPushButton::clicked, this, &MaskWidget::OnMoveMiniMize);
  connect(m_close, &SPushButton::clicked, this, &MaskWidget::OnMoveClose);
  m_heading = new QLabel(tr("文件迁移中，请耐心等待"), m_movePanel);
  m_heading->setAlignment(Qt::AlignCenter);
  m_heading->setStyleSheet(QStringLiteral("color:#DFDCE1;"));
  m_bar = new QProgressBar(m_movePanel);
  // The same 0 to 100 value feeds the bar and the percentage in the status text.
  m_bar->setRange(0, 100);
  m_bar->setTextVisible(false);
  m_bar->setStyleSheet(QLatin1String(kBarStyle));
  m_status = new QLabel(m_movePanel);
  m_status->setStyleSheet(QStringLiteral("color:#DFDCE1;"));
  auto* top = new QHBoxLayout;
  top->addStretch();
  top->addWidget(m_min);
  top->addWidget(m_close);
  auto* column = new QVBoxLayout(m_movePanel);
  column->setContentsMargins(10, 10, 10, 10);
  column->addLayout(top);
  column->addSpacing(20);
  column->addWidget(m_heading, 0, Qt::AlignHCenter);
  column->addSpacing(10);
  column->addWidget(m_bar);
  column->addWidget(m_status);
  m_movePanel->hide();
}

double MaskWidget::currentScale() const { return kitScale(m_config); }

// Sizes the guide's controls and fonts for scale `s`. The card hangs from the overlay's right
// edge, so the geometry must be set before this runs.
void MaskWidget::setDpiScale(double s) {
  m_scale = s;
  // The 100 px gap on the right is not scaled. With a width of 998 and scale 1, x is 998 - 440 -
  // 100 = 458; with 1998 and scale 2 it is 1998 - 880 - 100 = 1018.
  cardRect = QRect(int(width() - 440 * s - 100), int(90 * s), int(440 * s), int(280 * s));
  m_buttonRow->setFixedSize(int(350 * s), int(80 * s));
  m_balance->setFixedSize(int(35 * s), int(35 * s));
  m_next->setFixedSize(int(120 * s), int(35 * s));
  m_skip->setFixedSize(int(35 * s), int(35 * s));
  m_copy->setFixedSize(int(120 * s), int(30 * s));
  m_copied->setFixedSize(int(120 * s), int(15 * s));
  m_next->setFont(dpiFont(s + 0.25, 57));
  QFont skipFont = dpiFont(s + 0.25, 57);
  skipFont.setUnderline(true);
  m_skip->setFont(skipFont);
  m_copied->setFont(dpiFont(s - 0.25, 57));
  m_heading->setFont(dpiFont(s + 0.25, 57));
  m_status->setFont(dpiFont(s, 57));
  // Page 0 alone is laid out here. On pages 1 to 4 the button row is moved by `paintEntryPage()`,
  // which knows where the card lies.
  if (page == code(OverlayPage::kGuideDownload)) {
    m_copy->setFont(dpiFont(s, 57));
    // Centred in the card's right half: that half runs from 220 to 440, and a button 120 wide
    // placed at 270 ends at 390, leaving 50 on either side.
    m_copy->move(cardRect.x() + int(270 * s), cardRect.y() + int(120 * s));
    m_copied->move(cardRect.x() + int(270 * s), cardRect.y() + int(150 * s));
    m_buttonRow->move(cardRect.x() + int(45 * s), cardRect.y() + int(210 * s));
  }
}

void MaskWidget::myShow() {
  // Set before `setDpiScale()`, which places the copy button and the row only when `page` is the
  // download page.
  page = code(OverlayPage::kGuideDownload);
  m_next->setText(tr("下一页"));
  setDpiScale(currentScale());
  show();
  m_copy->show();
  m_buttonRow->show();
  // An earlier run that reached the last page left the skip label and its counterweight hidden, so
  // both are shown again.
  m_skip->show();
  m_balance->show();
  m_movePanel->hide();
  raise();
  update();
}

// The switch acts on the page being left. Leaving page 3 therefore prepares page 4, the last one,
// with its closing text and no skip label. On the move and signing-out pages a click does nothing.
void MaskWidget::onBtnClicked() {
  switch (static_cast<OverlayPage>(page)) {
    case OverlayPage::kGuideDownload:
      m_copy->hide();
      m_copied->hide();
      break;
    case OverlayPage::kGuidePcBackup:
    case OverlayPage::kGuideMobileBackup:
      break;
    case OverlayPage::kGuideSafebox:
      m_next->setText(tr("我知道了"));
      m_skip->hide();
      m_balance->hide();
      break;
    case OverlayPage::kGuideShare:
      finishGuide();
      return;
    default:
      return;
  }
  // Relies on the guide's enum values being consecutive. The last guide page has returned above,
  // so this step cannot run on into the move page.
  ++page;
  update();
}

// Reached from the skip label and from the last page's button. `page` keeps its value, and the
// next `myShow()` resets it.
void MaskWidget::finishGuide() {
  hide();
  m_host->setResizeBorder(1, 1, 1, 1);
  m_config->isfirstuse = false;
  m_config->save();
}

void MaskWidget::onCopyLink() {
  if (!copyInstallerLink(this, m_installerLink)) return;
  m_copied->show();
  // A later copy does not restart an earlier timer. With copies at 0 s and 2 s the notice goes at
  // about 5 s, 3 s after the second. The label is the timer's context, so nothing fires once it is
  // destroyed.
  QTimer::singleShot(5000, m_copied, &QWidget::hide);
}

// The address is read at the time of the call, so a later change of `ipnoapi` needs another call
// to reach the code.
void MaskWidget::updateLink() {
  ::requestQrCode(
      clientDownloadPage(m_config->m_httpConf.serverinfo.ipnoapi), this,
      [this](void* code) { getQrCode(code); }, [this] { getError(); });
}

void MaskWidget::getQrCode(void* qrcode) {
  m_qrCode.reset(static_cast<QRcode*>(qrcode));
  // Set for a null code too, so it means that an answer came, not that there is a code to draw.
  // `paintPage0()` checks the pointer as well.
  qrReady = true;
  if (isVisible()) update();
}

void MaskWidget::getError() {}

void MaskWidget::coverMainWindow() {
  m_host->setResizeBorder(0, 0, 0, 0);
  // One pixel of the main window stays uncovered on each side: a 1000 x 700 parent gives 998 x 698
  // at (1, 1).
  if (parentWidget() != nullptr) setGeometry(parentWidget()->rect().adjusted(1, 1, -1, -1));
}

void MaskWidget::hideGuideWidgets() {
  m_copy->hide();
  m_copied->hide();
  m_buttonRow->hide();
}

// Starts the move page from zero, whatever page was up before. `layoutMovePanel()` centres on the
// overlay's size, so it has to come after `coverMainWindow()`.
void MaskWidget::myBackMoveShow() {
  coverMainWindow();
  m_bar->setValue(0);
  page = code(OverlayPage::kMove);
  moveProgress = 0;
  m_status->clear();
  hideGuideWidgets();
  show();
  m_movePanel->show();
  layoutMovePanel();
  raise();
  update();
}

void MaskWidget::myBackMoveValueChanged(int value) {
  // Progress may arrive with no show request before it. Opening the page resets the progress to 0,
  // so this has to precede the assignments below.
  if (!isVisible()) myBackMoveShow();
  moveProgress = value;
  // `arg()` replaces `%1` and leaves the last percent sign standing, so 37 ends the text with
  // "37%".
  const QString text = freshMove ? tr("备份目录迁移进度：%1%") : tr("备份目录迁移恢复进度：%1%");
  m_bar->setValue(value);
  m_status->setText(text.arg(value));
}

void MaskWidget::layoutMovePanel() {
  const double s = currentScale();
  m_scale = s;
  m_movePanel->setFixedSize(int(400 * s), int(175 * s));
  // For an overlay of 998 x 698 at scale 1 this gives x = 299 and y = 261, the half pixel being
  // cut off.
  m_movePanel->move(int((width() - 400 * s) / 2), int((height() - 175 * s) / 2));
  m_heading->setFixedSize(int(200 * s), int(20 * s));
  m_bar->setFixedHeight(int(6 * s));
  m_heading->setFont(dpiFont(s + 0.25, 57));
  m_status->setFont(dpiFont(s, 57));
  // A scale of exactly 1.5 still takes the normal images; the doubled ones start above it.
  const bool big = s > 1.5;
  const QString minBase = QStringLiteral(":/title/Title/");
  m_min->setNormalPixmap(minBase + (big ? "Minimize_2x.png" : "min.png"));
  m_min->setHoverPixmap(minBase + (big ? "Minimize_h_2x.png" : "min_h.png"));
  m_min->setPressedPixmap(minBase + (big ? "Minimize_p_2x.png" : "min_p.png"));
  const QString suffix = big ? QStringLiteral("_2x.png") : QStringLiteral(".png");
  m_close->setNormalPixmap(QStringLiteral(":/login/Login/close") + suffix);
  m_close->setHoverPixmap(QStringLiteral(":/login/Login/close_h") + suffix);
  m_close->setPressedPixmap(QStringLiteral(":/login/Login/close_p") + suffix);
}

void MaskWidget::myUnBindShow() {
  coverMainWindow();
  page = code(OverlayPage::kSigningOut);
  // The notice is drawn at the window's scale, not the one the last guide or move panel left.
  m_scale = currentScale();
  hideGuideWidgets();
  m_movePanel->hide();
  show();
  raise();
  update();
}

// Gives the resize grips back as `finishGuide()` does, but leaves the stored first-use flag alone.
void MaskWidget::myHide() {
  hide();
  m_host->setResizeBorder(1, 1, 1, 1);
}

// The empty body matters: QWidget's own handler ignores the press, which would pass it on to the
// main window underneath.
void MaskWidget::mousePressEvent(QMouseEvent*) {}

// A child without a cursor of its own shows its parent's, so a shape set on the main window would
// otherwise carry over.
void MaskWidget::enterEvent(QEvent*) { setCursor(Qt::ArrowCursor); }
