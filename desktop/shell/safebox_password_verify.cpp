/*
 * Lays out a small dark dialog around one password field and turns a click on its button into a
 * background check. The click handler screens the length and the salt, startCheck() runs a worker
 * thread, and that thread's signals come back either as accept() or as a tip that leaves the
 * dialog open for another try. Scaled sizes, fonts and pictures are set in OnDpiChanged(), which
 * the constructor calls once and the DPI relay signal calls again.
 */
#include "desktop/shell/safebox_password_verify.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "desktop/foundation/safebox_pin_thread.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/widgets/my_relay_singleton.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"

namespace {

// Truncates rather than rounds: 35 at a scale of 1.25 is 43.75 and gives 43.
int scaledBy(double value, double scale) { return static_cast<int>(value * scale); }

// A plain padlock for when the picture resource is not there.
QPixmap drawnLock(int side) {
  QPixmap pixmap(side, side);
  // A new pixmap holds undefined pixels, so it has to be cleared before the lock is drawn on it.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor("#4A81FD"), side / 12.0));
  // Angles are in sixteenths of a degree, so 180 * 16 draws the upper half of the ellipse as the
  // shackle. For a side of 70 its box is 28 wide and 35 high.
  p.drawArc(QRectF(side * 0.3, side * 0.1, side * 0.4, side * 0.5), 0, 180 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#4A81FD"));
  p.drawRoundedRect(QRectF(side * 0.2, side * 0.38, side * 0.6, side * 0.5), side / 16.0,
                    side / 16.0);
  return pixmap;
}

}  // namespace

// Builds widgets and layouts only. The widgets are freed through Qt's parent chain, so the
// destructor has nothing to do. `config` may be null; the scale then counts as 1.0.
SafeBoxPasswordVerify::SafeBoxPasswordVerify(QWidget* parent, QString owner, QString salt,
                                             QString uuid, SettingsStore* config,
                                             ErrorHandle* errorHandle)
    : SDragableShadowWidget(parent),
      m_config(config),
      m_errorHandle(errorHandle),
      m_owner(std::move(owner)),
      m_salt(std::move(salt)),
      m_uuid(std::move(uuid)) {
  setShadowWidth(0);
  setDragHeight(31);
  m_titleBar = new QWidget(this);
  m_title = new QLabel("保险箱密码", m_titleBar);
  m_title->setStyleSheet("QLabel{color:#FBF9FD;}");
  m_closeBtn = new SPushButton(m_titleBar);
  m_closeBtn->setFlat(true);
  // Without a focus policy the button cannot take the keyboard focus away from the password field.
  m_closeBtn->setFocusPolicy(Qt::NoFocus);
  connect(m_closeBtn, &SPushButton::clicked, this, &QWidget::close);
  auto* titleRow = new QHBoxLayout(m_titleBar);
  titleRow->setContentsMargins(10, 0, 10, 0);
  titleRow->addWidget(m_title);
  titleRow->addStretch();
  titleRow->addWidget(m_closeBtn);

  m_lock = new QLabel(this);
  m_lock->setAlignment(Qt::AlignCenter);
  m_prompt = new QLabel("保险箱密码", this);
  m_prompt->setAlignment(Qt::AlignCenter);
  m_prompt->setStyleSheet("QLabel{color:#FBF9FD;}");
  m_password = new QLineEdit(this);
  m_password->setEchoMode(QLineEdit::Password);
  m_password->setPlaceholderText("输入保险箱密码");
  // The validator matches the whole text, so typing anything but ASCII letters and digits is
  // refused. The length is left to OnOkBtnClickedSlot(). The field is made its parent because
  // setValidator() takes no ownership.
  m_password->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[a-zA-Z0-9]+$"), m_password));
  m_okBtn = new QPushButton("进入保险箱", this);
  m_okBtn->setObjectName("0");
  connect(m_okBtn, &QPushButton::clicked, this, &SafeBoxPasswordVerify::OnOkBtnClickedSlot);

  // The title bar sits in the dark strip across the top; the body keeps 20 px margins.
  auto* outer = new QVBoxLayout(this);
  // The single pixel at the left, top and right keeps the title bar off the border that
  // paintEvent() draws.
  outer->setContentsMargins(1, 1, 1, 0);
  outer->setSpacing(0);
  outer->addWidget(m_titleBar);
  auto* column = new QVBoxLayout;
  outer->addLayout(column);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(10);
  column->addWidget(m_lock, 0, Qt::AlignHCenter);
  column->addWidget(m_prompt, 0, Qt::AlignHCenter);
  column->addWidget(m_password, 0, Qt::AlignHCenter);
  column->addWidget(m_okBtn, 0, Qt::AlignHCenter);

  connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
          &SafeBoxPasswordVerify::OnDpiChanged);
  connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this, &QWidget::close);
  // Must stay after the widgets are created, since it dereferences each of them.
  OnDpiChanged();
}

SafeBoxPasswordVerify::~SafeBoxPasswordVerify() = default;

// Works from the sizes at scale 1.0, not from the current ones, so repeated calls do not add up: a
// scale of 1.5 gives a 450 px square however often it is set.
void SafeBoxPasswordVerify::OnDpiChanged() {
  const double s = m_config ? m_config->dpiscale : 1.0;
  setFixedSize(scaledBy(300, s), scaledBy(300, s));
  m_titleBar->setFixedHeight(scaledBy(30, s));
  m_title->setFixedSize(scaledBy(100, s), scaledBy(35, s));
  m_title->setFont(dpiFont(s, 75, kitFontFamily()));
  m_prompt->setFixedSize(scaledBy(180, s), scaledBy(20, s));
  m_password->setFixedSize(scaledBy(180, s), scaledBy(30, s));
  // The kit's field style has no padding: the text would touch the border.
  m_password->setTextMargins(scaledBy(6, s), 0, scaledBy(6, s), 0);
  m_okBtn->setFixedSize(scaledBy(180, s), scaledBy(30, s));
  const QFont font = dpiFont(s, QFont::Normal, kitFontFamily());
  m_prompt->setFont(font);
  m_password->setFont(font);
  m_okBtn->setFont(font);
  const int side = scaledBy(70, s);
  QPixmap lock(":/iconview/IconView/FolderLock_2x.png");
  m_lock->setPixmap(lock.isNull()
                        ? drawnLock(side)
                        : lock.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // The large pictures start strictly above 1.5; a scale of exactly 1.5 still uses the small ones.
  const QString suffix = s > 1.5 ? "_2x.png" : ".png";
  m_closeImage = ":/login/Login/close" + suffix;
  m_closeBtn->setNormalPixmap(m_closeImage);
  m_closeBtn->setHoverPixmap(":/login/Login/close_h" + suffix);
  m_closeBtn->setPressedPixmap(":/login/Login/close_p" + suffix);
  update();
}

void SafeBoxPasswordVerify::OnOkBtnClickedSlot() {
  const QString password = m_password->text();
  // Both ends are allowed: 6 and 20 characters pass, 5 and 21 do not.
  if (password.size() < 6 || password.size() > 20) {
    showTip("请输入6-20位字母、数字。");
    return;
  }
  // With no salt there is nothing to derive the key from, so the answer is given at once as a
  // wrong password and no thread starts.
  if (m_salt.isEmpty()) {
    showTip("进入保险箱失败：密码错误！");
    return;
  }
  startCheck(password);
}

void SafeBoxPasswordVerify::startCheck(const QString& password) {
  auto* thread =
      new SafeBoxPinInfoThread(m_owner, "check", password, m_salt, m_uuid, m_config, m_errorHandle);
  // The thread is handed no parent here and deletes itself once it has finished. The signals are
  // connected before start() so that a quick answer is not missed, and those aimed at the dialog
  // are dropped if it is destroyed first.
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &SafeBoxPinInfoThread::myfinished, this,
          &SafeBoxPasswordVerify::checkSafeBoxOver);
  connect(thread, &SafeBoxPinInfoThread::myerror, this, &SafeBoxPasswordVerify::checkSafeBoxError);
  thread->start();
}

void SafeBoxPasswordVerify::checkSafeBoxOver() { accept(); }

// The code is ignored and only the text is shown. The dialog is not closed, so the owner can
// correct the password.
void SafeBoxPasswordVerify::checkSafeBoxError(int, QString msg) {
  showTip(QString("进入保险箱失败：%1").arg(msg));
}

void SafeBoxPasswordVerify::showTip(const QString& text) {
  SMessageBox::showMessage(this, "提示", text, 0, ":/common/Common/tip.png");
}

void SafeBoxPasswordVerify::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Qt::black);
  painter.setBrush(QColor("#333134"));
  // A one-pixel outline covers one pixel more than the rectangle's size, hence the -1: at 300 px
  // the rectangle is 299 wide and its right edge falls on pixel 299.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  const double s = m_config ? m_config->dpiscale : 1.0;
  painter.fillRect(QRect(1, 1, width() - 2, scaledBy(35, s)), QColor("#050505"));
}
