/*
 * Takes a six-digit password in six one-character boxes and has a `PinInfoThread` store it. A key
 * press passes `eventFilter` before its box sees it; an accepted digit then reaches
 * `OnPassEditSlot`, which moves the focus on. The confirm button joins the boxes in the order of
 * `m_boxes` and starts the request, and `m_busy` bars a second one until a result slot clears it.
 * The constructor builds all the widgets before it scales them and sets the mode, since both steps
 * reach into them.
 */
#include "desktop/widgets/my_password_dialog.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/foundation/device_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/usage_events.h"
#include "desktop/foundation/utilities.h"
#include "desktop/widgets/detail/scaled_size.h"
#include "desktop/widgets/my_toast_widget.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"

using widgets_detail::scaledSize;

namespace {
constexpr int kDigits = 6;
constexpr int kSetPinMode = 2;
// The toolkit's non-printing keys from Escape to Scroll Lock go to the box unchanged.
constexpr int kFirstControlKey = 0x01000000;
constexpr int kLastControlKey = 0x01000026;

QFont labelFont(int points, int weight) { return QFont(kitFontFamily(), points, weight); }
}  // namespace

MyPasswordDialog::MyPasswordDialog(QWidget* owner, SettingsStore* config, ErrorHandle* errorHandle)
    : SDragableShadowWidget(owner), m_config(config), m_errorHandle(errorHandle), m_owner(owner) {
  // The dialog filters its own events too: a key that a focused button leaves unhandled travels up
  // to it, so Backspace still works once the confirm button has the focus.
  installEventFilter(this);
  setDragEnabled(false);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  // The title bar comes first, because the body copies the title label's palette.
  column->addWidget(buildTitleBar());
  column->addWidget(buildBody());
  column->addLayout(buildButtonRow());

  setDpiScale(m_scale);
  setDragHeight(31);
  setShadowWidth(1);
  setStyleSheet(kitStyleSheet(":/qss/Qss/VarnekPC.qss"));
  // Needs the finished boxes: it ends in `clearDigits`, which takes the first of them.
  setMode(0);
}

MyPasswordDialog::~MyPasswordDialog() = default;

QWidget* MyPasswordDialog::buildTitleBar() {
  m_titleBar = new QWidget(this);
  m_title = new QLabel(m_titleBar);
  QPalette palette = m_title->palette();
  palette.setColor(QPalette::WindowText, QColor("#DFDCE1"));
  m_title->setPalette(palette);
  m_title->setFont(labelFont(11, QFont::Bold));
  m_closeBtn = new SPushButton(m_titleBar);
  m_closeBtn->setFlat(true);
  m_closeBtn->setFocusPolicy(Qt::NoFocus);
  connect(m_closeBtn, &SPushButton::clicked, this, &QWidget::close);

  auto* row = new QHBoxLayout(m_titleBar);
  row->setContentsMargins(15, 0, 10, 0);
  row->addWidget(m_title);
  row->addStretch();
  row->addWidget(m_closeBtn);
  return m_titleBar;
}

QWidget* MyPasswordDialog::buildBody() {
  auto* body = new QWidget(this);
  m_hint = new QLabel(body);
  m_hint->setPalette(m_title->palette());
  m_hint->setFont(labelFont(8, 57));
  m_prompt = new QLabel(tr("请输入6位数字密码"), body);
  m_prompt->setFont(labelFont(8, 50));
  m_prompt->setStyleSheet("QLabel{color:#838185;}");
  m_error = new QLabel(body);
  m_error->setFont(labelFont(8, 50));
  m_error->setStyleSheet("color: rgb(255, 42, 42);");

  auto* digitRow = new QHBoxLayout;
  digitRow->setContentsMargins(0, 5, 0, 5);
  for (int i = 0; i < kDigits; ++i) {
    auto* box = new QLineEdit(body);
    box->setObjectName(QString::number(i));
    box->setAlignment(Qt::AlignCenter);
    box->setStyleSheet(
        "QLineEdit{border:0px;border-bottom:1px solid #dddddd; background-color:transparent;}");
    // The key filter sees key presses only; the validator and the length limit also apply to text
    // that arrives another way, such as from the context menu.
    box->setValidator(new QIntValidator(0, 9, box));
    box->setMaxLength(1);
    box->setEchoMode(QLineEdit::Password);
    box->installEventFilter(this);
    // Focus moves only under the dialog's control, one box after the other.
    box->setFocusPolicy(Qt::NoFocus);
    connect(box, &QLineEdit::textEdited, this, &MyPasswordDialog::OnPassEditSlot);
    digitRow->addWidget(box);
    digitRow->addStretch();
    // The place in this list is the digit's place in the password; focus steps, Backspace and the
    // joining of the digits all rely on it.
    m_boxes << box;
  }

  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(40, 20, 40, 5);
  column->setSpacing(0);
  column->addWidget(m_hint);
  column->addWidget(m_prompt);
  column->addLayout(digitRow);
  column->addWidget(m_error);
  column->addSpacing(10);
  return body;
}

QLayout* MyPasswordDialog::buildButtonRow() {
  m_okBtn = new QPushButton(tr("确定"), this);
  m_okBtn->setObjectName("0");
  m_cancelBtn = new QPushButton(tr("取消"), this);
  connect(m_okBtn, &QPushButton::clicked, this, &MyPasswordDialog::OnOkBtnClickedSlot);
  connect(m_cancelBtn, &QPushButton::clicked, this, &MyPasswordDialog::OnCancelClickedSlot);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(10, 0, 20, 15);
  row->setSpacing(10);
  row->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  row->addWidget(m_okBtn);
  row->addWidget(m_cancelBtn);
  return row;
}

void MyPasswordDialog::setMode(int mode) {
  m_mode = mode;
  if (mode == 0) {
    // Set in this branch only, yet it holds for the reset text too, as the constructor starts in
    // mode 0 and nothing turns it off.
    m_hint->setWordWrap(true);
    m_hint->setText(tr("设置密码后客户端需要输入此密码以访问主机，需告知其他用户"));
    m_title->setText(tr("设置访问密码"));
  } else {
    m_hint->setText(tr("重置后原访问密码会立即失效，需告知其他用户"));
    m_title->setText(tr("重置访问密码"));
  }
  // Digits typed under one mode are not carried into the other.
  clearDigits();
}

// Can be called again at any time: each size is worked out from its value at scale 1, not from the
// current one, so repeated changes do not add up.
void MyPasswordDialog::setDpiScale(double scale) {
  m_scale = scale;
  setFixedSize(scaledSize(319, scale), scaledSize(247, scale));
  m_titleBar->setFixedHeight(scaledSize(30, scale));
  const QFont font = dpiFont(scale, 57, kitFontFamily());
  for (QPushButton* button : {m_okBtn, m_cancelBtn}) {
    button->setFixedSize(scaledSize(76, scale), scaledSize(26, scale));
    button->setFont(font);
  }
  for (QLineEdit* box : m_boxes) {
    box->setFixedSize(scaledSize(24, scale), scaledSize(32, scale));
    box->setFont(font);
  }
  m_title->setFixedSize(scaledSize(200, scale), scaledSize(35, scale));
  m_prompt->setFixedHeight(scaledSize(20, scale));
  m_hint->setFixedHeight(scaledSize(40, scale));
  m_error->setFixedHeight(scaledSize(20, scale));
  // At exactly 1.5 the small images are still used; 2.0 takes the large ones.
  setCloseImages(scale > 1.5);
  // `paintEvent` draws the title band from `m_scale`, so it has to run again even if the layout
  // has not changed.
  update();
}

void MyPasswordDialog::setCloseImages(bool large) {
  const QString suffix = large ? "_2x.png" : ".png";
  m_closeBtn->setNormalPixmap(":/login/Login/close" + suffix);
  m_closeBtn->setHoverPixmap(":/login/Login/close_h" + suffix);
  m_closeBtn->setPressedPixmap(":/login/Login/close_p" + suffix);
}

void MyPasswordDialog::clearDigits() {
  // `clear` does not emit `textEdited`, so emptying the boxes sets off no focus steps. `setFocus`
  // works on them despite their `NoFocus` policy, which holds back only clicks and Tab.
  for (QLineEdit* box : m_boxes) box->clear();
  m_boxes.first()->setFocus();
  m_error->clear();
}

void MyPasswordDialog::OnPassEditSlot(QString text) {
  // Depends on being called through a box's signal; without such a sender the index is -1 and
  // nothing happens.
  auto* box = qobject_cast<QLineEdit*>(sender());
  const int i = m_boxes.indexOf(box);
  // An edit that empties a box leaves the focus where it is.
  if (i < 0 || text.isEmpty()) return;
  // A digit in box 4 moves on to box 5; one in box 5, the last, goes to the confirm button, where
  // Space then presses it.
  if (i + 1 < kDigits) {
    m_boxes[i + 1]->setFocus();
  } else {
    m_okBtn->setFocus();
  }
}

bool MyPasswordDialog::eventFilter(QObject* object, QEvent* event) {
  const bool onBox = m_boxes.contains(qobject_cast<QLineEdit*>(object));
  if (event->type() == QEvent::MouseButtonPress && onBox &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // Whichever box is clicked, entry starts over at the first, so the boxes never fill with gaps
    // through a click.
    clearDigits();  // the press still reaches the box
  } else if (event->type() == QEvent::KeyPress &&
             filterKeyPress(object, static_cast<QKeyEvent*>(event))) {
    return true;
  }
  return SDragableShadowWidget::eventFilter(object, event);
}

// True when the key is consumed here.
bool MyPasswordDialog::filterKeyPress(QObject* object, QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Backspace) {
    // Removes the last digit entered, wherever the focus is. With 1, 2 and 3 typed the focus is on
    // the empty box 3; Backspace empties box 2 and goes there, and the next one empties box 1.
    // With all boxes empty the key falls through to the checks below.
    for (int i = kDigits - 1; i >= 0; --i) {
      if (m_boxes[i]->text().isEmpty()) continue;
      m_boxes[i]->clear();
      m_boxes[i]->setFocus();
      return true;
    }
  }
  // Swallowed so that it cannot carry the focus out of the digit order.
  if (key == Qt::Key_Tab) return true;
  // The rules below concern typing into a box; other keys that reach the dialog itself take their
  // normal way.
  if (!m_boxes.contains(qobject_cast<QLineEdit*>(object))) return false;
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    // A valid digit takes back an earlier complaint; returning false lets the box insert it.
    m_error->clear();
    return false;
  }
  if ((key >= kFirstControlKey && key <= kLastControlKey) || key == Qt::Key_Space ||
      key == Qt::Key_Return || key == Qt::Key_Enter) {
    return false;
  }
  // Letters and signs end here and never reach the box. The key alone counts, not its modifiers,
  // so Ctrl+V is stopped as well.
  m_error->setText(tr("密码仅限6位数字"));
  return true;
}

void MyPasswordDialog::OnOkBtnClickedSlot() {
  // One request at a time: further clicks are ignored until a result slot has run.
  if (m_busy) return;
  QString digits;
  for (QLineEdit* box : m_boxes) {
    // The first empty box ends the attempt before `m_busy` is set, so the user can fill it and try
    // again.
    if (box->text().isEmpty()) {
      m_error->setText(tr("请输入6位数字密码"));
      return;
    }
    // Joined as text, which keeps leading zeros: 0, 4, 2, 0, 0, 7 gives "042007".
    digits += box->text();
  }
  m_busy = true;
  // Has no parent, so that destroying the dialog does not destroy a running thread; its own
  // `finished` signal frees it. The result connections end with the dialog, but a dialog that was
  // only cancelled still gets the result.
  auto* thread = new PinInfoThread(kSetPinMode, digits, m_config, m_errorHandle);
  connect(thread, &PinInfoThread::mySetFinished, this, &MyPasswordDialog::OnSetPinFinishedSlot);
  connect(thread, &PinInfoThread::mySetError, this, &MyPasswordDialog::OnSetPinErrorSlot);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

void MyPasswordDialog::OnSetPinFinishedSlot(bool) {
  m_busy = false;
  m_config->haspin = true;
  trackUsageEvent("srvaction", "pin_set", 0, 1, {{"3", tr("设置pin码")}});
  // Shown over the owner, as the dialog itself closes on the next line.
  MyToastWidget::showToast(tr("设置访问密码成功！"), m_owner);
  accept();
}

void MyPasswordDialog::OnSetPinErrorSlot(int, QString errMsg, bool) {
  // Frees the confirm button for another try with the same digits, which are left in their boxes.
  m_busy = false;
  MyToastWidget::showToast(tr("设置访问密码失败：") + errMsg, m_owner);
}

// Does not look at `m_busy`: the dialog can be closed during a request, which then runs on.
void MyPasswordDialog::OnCancelClickedSlot() {
  emit finished(0);
  reject();
}

void MyPasswordDialog::paintEvent(QPaintEvent* event) {
  SDragableShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setClipping(true);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor("#000000"));
  painter.setBrush(QColor("#333134"));
  // The half-pixel inset puts the one-pixel pen on whole pixels; on the bare edge, antialiasing
  // would blur the frame and half of it would be cut off.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor("#050505"));
  // Starts inside the frame and is two pixels narrower than the dialog, so the border stays
  // visible. The height follows the scale: 35 px at 1, 70 at 2.
  painter.drawRect(QRect(1, 1, width() - 2, int(35 * m_scale)));
}
