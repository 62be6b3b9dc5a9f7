/*
 * Builds and paints the card and decides when it goes away. showUnder() starts a check every 100
 * ms that hides the card once neither `mouseInside` nor the title bar's avatar hover flag is set.
 * Entering the card sets `mouseInside` at once, while leaving it only starts a 200 ms timer that
 * clears it, so a short slip off the card does not close it. Sizes come from setDpiScale(), whose
 * stored scale paintEvent() also uses.
 */
#include "desktop/shell/overlays/user_msg_popup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/shell/overlays/overlay_resources.h"
#include "desktop/shell/overlays/title_bar_hover.h"

namespace {

QFont menuFont() {
  QFont font(QStringLiteral("微软雅黑"), 9);
  // On Qt 5's 0 to 99 weight scale 57 is medium, between normal (50) and demi-bold (63).
  font.setWeight(57);
  return font;
}

QLabel* textLine(QWidget* parent, const char* colour) {
  auto* label = new QLabel(parent);
  label->setFixedSize(100, 20);
  label->setFont(menuFont());
  label->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(colour)));
  return label;
}

const char kQuitStyle[] =
    "QPushButton{text-align:left;padding-left:15px;border:none;color:#DFDCE1;"
    "background-color:#272629;}"
    "QPushButton:hover{color:#959595;background-color:#212023;}"
    "QPushButton:pressed{color:#FFFFFF;background-color:#242326;}";

}  // namespace

UserMsgPopup::UserMsgPopup(TitleBarHover* titleWidget, SDragableShadowWidget* mainWidget)
    : SDragableShadowWidget(nullptr),
      hoverCheckTimer(new QTimer(this)),
      leaveTimer(new QTimer(this)),
      m_titleWidget(titleWidget),
      m_mainWidget(mainWidget) {
  initOverlayResources();
  setAttribute(Qt::WA_TranslucentBackground);
  setShadowWidth(1);
  setDragEnabled(false);
  hoverCheckTimer->setInterval(100);
  leaveTimer->setInterval(200);
  buildWidgets();
  // Has to follow buildWidgets(), because it resizes the children through their pointers.
  setDpiScale(1.0);
  connect(hoverCheckTimer, &QTimer::timeout, this, &UserMsgPopup::onHoverCheck);
  // The timer repeats by default; stopping it here makes each leave count once.
  connect(leaveTimer, &QTimer::timeout, this, [this] {
    mouseInside = false;
    leaveTimer->stop();
  });
  // Slots run in the order they were connected, so connecting in the constructor puts this hide
  // ahead of whatever is connected to the button later.
  connect(m_quit, &QPushButton::clicked, this, &UserMsgPopup::onMyQuit);
  if (m_mainWidget != nullptr) {
    connect(m_mainWidget, &SDragableShadowWidget::positionChanged, this, &UserMsgPopup::onMyQuit);
    connect(m_mainWidget, &SDragableShadowWidget::sizeChanged, this, &UserMsgPopup::onMyQuit);
  }
  hide();
}

void UserMsgPopup::buildWidgets() {
  m_avatar = new QLabel(this);
  m_avatar->setScaledContents(true);
  m_avatar->setPixmap(QPixmap(QStringLiteral(":/title/Title/icon_head.png")));
  m_avatar->setCursor(Qt::ArrowCursor);
  // A child of the avatar, so it moves with it and is drawn over it. No layout manages it, which
  // is why its geometry is set by hand here and in setDpiScale().
  m_ring = new QLabel(m_avatar);
  m_ring->setScaledContents(true);
  m_ring->setGeometry(0, 0, 30, 30);
  m_ring->setPixmap(QPixmap(QStringLiteral(":/title/Title/icon_head_2.png")));
  m_firstLine = textLine(this, "#FBF9FD");
  m_secondLine = textLine(this, "#838185");
  m_quit = new QPushButton(tr("登出"), this);
  m_quit->setFocusPolicy(Qt::NoFocus);
  m_quit->setFont(menuFont());
  m_quit->setStyleSheet(QLatin1String(kQuitStyle));

  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->setContentsMargins(0, 0, 0, 0);
  texts->addWidget(m_firstLine);
  texts->addWidget(m_secondLine);
  texts->addStretch();
  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  top->setContentsMargins(10, 10, 0, 0);
  top->addWidget(m_avatar);
  top->addLayout(texts);
  top->addStretch();
  auto* whole = new QVBoxLayout(this);
  whole->setSpacing(0);
  // One pixel on each side keeps the children off the border that paintEvent() draws: 180 + 2
  // gives the card's width of 182 at scale 1.
  whole->setContentsMargins(1, 1, 1, 1);
  whole->addLayout(top);
  whole->addWidget(m_quit);
}

void UserMsgPopup::setDpiScale(double s) {
  scale = s;
  // The casts cut fractions off: at 1.25 the width 227.5 becomes 227 and the height is 115.
  setFixedSize(int(182 * s), int(92 * s));
  m_quit->setFixedSize(int(180 * s), int(30 * s));
  m_firstLine->setFixedSize(int(100 * s), int(20 * s));
  m_secondLine->setFixedSize(int(100 * s), int(20 * s));
  m_avatar->setFixedSize(int(30 * s), int(30 * s));
  m_ring->setGeometry(0, 0, int(30 * s), int(30 * s));
  update();
}

void UserMsgPopup::showUnder(const QPoint& globalPos) {
  hide();
  move(globalPos);
  show();
  // Restarts the interval if the check was already running, so the first check comes a full 100 ms
  // after showing.
  hoverCheckTimer->start();
}

void UserMsgPopup::onHoverCheck() {
  // Either flag keeps the card open, so the pointer can rest on the avatar or on the card. The
  // title bar pointer is used unchecked and must not be null.
  if (mouseInside || m_titleWidget->isAvatarHovered()) return;
  hide();
  hoverCheckTimer->stop();
}

void UserMsgPopup::onAppDownClicked() { hide(); }

void UserMsgPopup::onMyQuit() { hide(); }

void UserMsgPopup::getStatusByThread() {}

void UserMsgPopup::loadPicOver(QByteArray data) {
  QPixmap picture;
  // Bytes that are no readable picture leave the current avatar in place and emit nothing.
  if (!picture.loadFromData(data)) return;
  m_avatar->setPixmap(picture);
  emit avatarLoaded(picture);
}

void UserMsgPopup::enterEvent(QEvent* event) {
  setCursor(Qt::ArrowCursor);
  // Coming back within 200 ms cancels the pending clear; otherwise it would reset the flag with
  // the pointer inside.
  leaveTimer->stop();
  mouseInside = true;
  SDragableShadowWidget::enterEvent(event);
}

void UserMsgPopup::leaveEvent(QEvent* event) {
  // `mouseInside` stays true until the timer fires; the next check, up to 100 ms later, then hides
  // the card.
  leaveTimer->start();
  SDragableShadowWidget::leaveEvent(event);
}

void UserMsgPopup::mouseMoveEvent(QMouseEvent* event) {
  SDragableShadowWidget::mouseMoveEvent(event);
}

void UserMsgPopup::paintEvent(QPaintEvent* event) {
  SDragableShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(QColor(0, 0, 0));
  painter.setBrush(QColor(0x27, 0x26, 0x29));
  // An outlined drawRect() reaches one pixel past its width and height, so the rectangle is shrunk
  // by one to keep the right and bottom border inside the card.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1F, 0x1E, 0x21));
  painter.drawRect(QRectF(1, 1, width() - 2, 60 * scale));
}
