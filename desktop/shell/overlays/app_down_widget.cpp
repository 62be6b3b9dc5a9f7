/*
 * Lays out the popup's texts and copy button as child widgets and paints the QR code straight onto
 * the background between them. Each showAt starts a request whose answer comes back through
 * getQrCode, which stores the code for paintEvent to draw, so opening never waits for it.
 * setDpiScale sizes the children and keeps the factor that paintEvent uses, so both halves of the
 * picture scale together. Copying the link uses an address fixed at construction and does not
 * depend on the code.
 */
#include "desktop/shell/overlays/app_down_widget.h"

#include <qrencode.h>

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/overlays/overlay_links.h"
#include "desktop/shell/overlays/overlay_resources.h"
#include "desktop/shell/overlays/popup_hover.h"
#include "desktop/shell/overlays/title_bar_hover.h"
#include "desktop/widgets/widget_kit.h"

// The hover callback keeps the raw titleWidget pointer, so the title bar object must outlive the
// hover checks. buildWidgets has to run before setDpiScale, which dereferences every label and the
// button.
AppDownWidget::AppDownWidget(TitleBarHover* titleWidget, SDragableShadowWidget* mainWidget)
    : SDragableShadowWidget(titleWidget->titleBarWidget()),
      hover(new PopupHover(this, [titleWidget] { return titleWidget->isDownloadHovered(); })),
      m_config(kitConfig(titleWidget->titleBarWidget())),
      m_installerLink(clientInstallerLink(downloadHostFromFile())) {
  initOverlayResources();
  setWindowFlags(windowFlags() | Qt::SubWindow);
  setAttribute(Qt::WA_TranslucentBackground);
  setShadowWidth(1);
  setDragEnabled(false);
  setAccessibleName(tr("客户端下载"));
  buildWidgets();
  setDpiScale(kitScale(m_config));
  hide();
  // A null main window is accepted; the popup then has no move or resize signal to hide it.
  if (mainWidget != nullptr) {
    connect(mainWidget, &SDragableShadowWidget::positionChanged, this, &QWidget::hide);
    connect(mainWidget, &SDragableShadowWidget::sizeChanged, this, &QWidget::hide);
  }
  connect(m_copy, &QPushButton::clicked, this, &AppDownWidget::onCopyLink);
}

AppDownWidget::~AppDownWidget() = default;

void AppDownWidget::buildWidgets() {
  // The last text holds a line break, which is why setDpiScale gives label 3 a height of 40 and
  // the others 20.
  const char* texts[4] = {"建议下载并安装客户端软件", "以便获得本方案的完整使用体验",
                          "扫描二维码，下载客户端", "支持iPhone、iPad、Android手机\n windows pc "};
  for (int i = 0; i < 4; ++i) {
    m_labels[i] = new QLabel(tr(texts[i]), this);
    m_labels[i]->setAlignment(Qt::AlignCenter);
    m_labels[i]->setStyleSheet(QStringLiteral("color:#FBF9FD;"));
  }
  m_copy = new QPushButton(tr("点击复制windows电脑客户端下载链接"), this);
  m_copy->setFocusPolicy(Qt::NoFocus);
  m_copy->setCursor(Qt::PointingHandCursor);
  m_copy->setStyleSheet(
      QStringLiteral("QPushButton{border:none;color:#4A81FD;background:transparent;}"
                     "QPushButton:hover{color:#496DE8;}QPushButton:pressed{color:#478FFF;}"));
  m_feedback = new QLabel(this);
  m_feedback->setAlignment(Qt::AlignCenter);
  m_feedback->setStyleSheet(QStringLiteral("color:#FBF9FD;"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(5);
  column->addSpacing(10);
  column->addWidget(m_labels[0], 0, Qt::AlignHCenter);
  column->addWidget(m_labels[1], 0, Qt::AlignHCenter);
  // The stretch keeps the middle of the column free for the painted code; at scale 1 its white
  // square covers y 62 to 232 of the 360 pixel height.
  column->addStretch();
  column->addWidget(m_labels[2], 0, Qt::AlignHCenter);
  column->addWidget(m_labels[3], 0, Qt::AlignHCenter);
  column->addWidget(m_copy, 0, Qt::AlignHCenter);
  column->addWidget(m_feedback, 0, Qt::AlignHCenter);
  column->addSpacing(5);
}

void AppDownWidget::setDpiScale(double s) {
  setFixedSize(int(280 * s), int(360 * s));
  for (int i = 0; i < 3; ++i) m_labels[i]->setFixedSize(int(240 * s), int(20 * s));
  m_labels[3]->setFixedSize(int(240 * s), int(40 * s));
  m_copy->setFixedSize(int(250 * s), int(20 * s));
  m_feedback->setFixedSize(int(250 * s), int(18 * s));
  for (QLabel* label : m_labels) label->setFont(dpiFont(s, 50));
  m_copy->setFont(dpiFont(s, 57));
  m_feedback->setFont(dpiFont(s - 0.25, 50));
  scale = s;
  update();
}

// The code may arrive before or after show: getQrCode repaints a visible popup, and a hidden one
// is painted when it appears. Until then a code from an earlier opening stays drawn.
void AppDownWidget::showAt(const QPoint& globalPos) {
  requestQrCode();
  hide();
  move(globalPos);
  show();
  hover->opened();
}

// The early returns leave the popup usable with its texts and button. The request itself needs the
// leading :: because this method hides the free function of the same name.
void AppDownWidget::requestQrCode() {
  if (m_config == nullptr) return;
  const VarnekPC::ServerInfo& info = m_config->m_httpConf.serverinfo;
  // Before the first cloud server record there is no address to encode.
  if (info.ipapi.isEmpty()) return;
  qDebug().noquote() << "ipnoapi:" << info.ipnoapi;
  ::requestQrCode(
      clientDownloadPage(info.ipnoapi), this, [this](void* code) { getQrCode(code); },
      [this] { getError(); });
}

// A null code still sets m_qrReady, so the flag means that an answer came, not that there is
// something to draw; paintEvent therefore tests the pointer too.
void AppDownWidget::getQrCode(void* qrcode) {
  m_qrCode.reset(static_cast<QRcode*>(qrcode));
  m_qrReady = true;
  if (isVisible()) repaint();
}

// A failed request changes nothing: an earlier code stays on display, and without one the square
// is left unpainted.
void AppDownWidget::getError() {}

void AppDownWidget::onCopyLink() {
  if (!copyInstallerLink(this, m_installerLink)) return;
  m_feedback->setText(tr("复制链接成功，请在其他电脑安装该客户端"));
  // The label is the timer's context object, so the callback is dropped if the label is destroyed
  // within the 5 seconds.
  QTimer::singleShot(5000, m_feedback, [label = m_feedback] { label->setText(QString()); });
}

void AppDownWidget::enterEvent(QEvent* event) {
  hover->entered();
  SDragableShadowWidget::enterEvent(event);
}

void AppDownWidget::leaveEvent(QEvent* event) {
  hover->left();
  SDragableShadowWidget::leaveEvent(event);
}

void AppDownWidget::paintEvent(QPaintEvent* event) {
  SDragableShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(QColor(0, 0, 0));
  painter.setBrush(QColor(0x1F, 0x1E, 0x21));
  // A one pixel pen reaches one pixel past the given width and height, so the minus 1 keeps the
  // right and bottom outline inside the widget.
  painter.drawRect(0, 0, width() - 1, height() - 1);
  if (!m_qrReady || m_qrCode == nullptr || m_qrCode->data == nullptr) return;
  const double s = scale;
  const int half = width() / 2;
  painter.setBrush(QColor(0xFF, 0xFF, 0xFF));
  painter.drawRect(QRectF(half - 85 * s, 62 * s, 170 * s, 170 * s));
  painter.setBrush(QColor(0x33, 0x33, 0x33));
  // The code fills 160 of the square's 170 units, leaving a margin of 5 on each side (62 + 5 = 67
  // at the top). A symbol 21 modules wide at scale 1 gets modules of about 7.6 pixels, hence the
  // floating-point size.
  const qreal module = 160 * s / m_qrCode->width;
  paintQrModules(painter, m_qrCode.get(), QPointF(half - 80 * s, 67 * s), module);
}
