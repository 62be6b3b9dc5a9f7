/*
 * Drives the access PIN section of the setup page: it asks for the current PIN state, sends a new
 * PIN or a switch-off, and steers the focus among the digit boxes. Requests run in a PinInfoThread
 * whose first argument picks the job: 1 queries, 2 sets, 3 switches off. Answers return through
 * signals to queryFinished, queryError, setFinished or setError, where bClose tells a switch-off
 * from a set. haspin in the settings links the steps: answers write it, and switchChanged reads it
 * to decide whether switching off needs a request.
 */
#include "desktop/shell/signin/first_use_pin.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include "desktop/foundation/device_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/usage_events.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/switch_button.h"

namespace {

// Box indexes run from 0 to 5, so pinEdits() must hold at least six entries for the backspace loop
// in consumes().
constexpr int kPinLength = 6;

}  // namespace

FirstUsePin::FirstUsePin(LoginWidget& window, SettingsStore* config, ErrorHandle* errors)
    : QObject(&window), m_window(window), m_config(config), m_errors(errors) {}

void FirstUsePin::tip(const QString& text) {
  SMessageBox::showMessage(&m_window, LoginWidget::tr("提示"), text, 0,
                           QStringLiteral(":/common/Common/tip.png"));
}

// Compares addresses without touching `object`, so a pointer to any kind of watched object may be
// passed.
bool FirstUsePin::isPinEdit(QObject* object) const {
  for (QLineEdit* edit : m_window.pinEdits()) {
    if (edit == object) return true;
  }
  return false;
}

void FirstUsePin::startQuery() {
  auto* pin = new PinInfoThread(1, QString(), m_config, m_errors);
  // The connections are made before start(), so an answer cannot be emitted before its receiver is
  // attached.
  connect(pin, &PinInfoThread::myQueryFinished, this, &FirstUsePin::queryFinished);
  connect(pin, &PinInfoThread::myQueryError, this,
          [this](int, const QString& errorMsg) { queryError(errorMsg); });
  connect(pin, &QThread::finished, pin, &QObject::deleteLater);
  pin->start();
}

void FirstUsePin::closePin() {
  auto* thread = new PinInfoThread(3, QString(), m_config, m_errors);
  connect(thread, &PinInfoThread::mySetFinished, this, &FirstUsePin::setFinished);
  connect(thread, &PinInfoThread::mySetError, this,
          [this](int, const QString& errMsg, bool bClose) { setError(errMsg, bClose); });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

void FirstUsePin::queryFinished(const QString& salt) {
  // An empty salt means that no PIN is set. haspin is written before the switch moves: should the
  // move lead to switchChanged(false), a stale true would start a switch-off request.
  m_config->haspin = !salt.isEmpty();
  m_window.pinSwitch()->setChecked(m_config->haspin);
  m_window.pinResetButton()->setVisible(m_config->haspin);
}

void FirstUsePin::queryError(const QString& errorMsg) {
  tip(LoginWidget::tr("查询访问密码设置失败：") + errorMsg);
}

void FirstUsePin::switchChanged(bool status) {
  m_window.pinPanel()->setVisible(status);
  // Switching on sends nothing, as the PIN goes out with submit(). Switching off sends a request
  // only when a PIN exists; otherwise hiding the panel is enough.
  if (status) {
    resetEntry();
  } else if (m_config->haspin) {
    closePin();
  }
}

void FirstUsePin::showEntry() {
  m_window.pinResetButton()->hide();
  m_window.pinPanel()->show();
  m_window.pinEdits().first()->setFocus();
}

void FirstUsePin::resetEntry() {
  for (QLineEdit* edit : m_window.pinEdits()) edit->clear();
  m_window.pinEdits().first()->setFocus();
  m_window.pinErrorText()->clear();
}

void FirstUsePin::digitEntered(QObject* box, const QString& text) {
  // Clearing a box must not push the focus forward, or resetEntry and backspace would lose their
  // place.
  if (text.isEmpty()) return;
  // A box's object name is its index: "2" moves the focus to box 3, while "5" gives 6 and moves it
  // to the confirm button. A null box counts as the last one.
  const int next = box != nullptr ? box->objectName().toInt() + 1 : kPinLength;
  if (next < kPinLength) {
    m_window.pinEdits().at(next)->setFocus();
  } else {
    m_window.pinConfirmButton()->setFocus();
  }
}

void FirstUsePin::submit() {
  if (m_busy) return;
  QString pin;
  for (QLineEdit* edit : m_window.pinEdits()) {
    if (edit->text().isEmpty()) {
      edit->setFocus();
      m_window.pinErrorText()->setText(LoginWidget::tr("请输入6位数字密码"));
      return;
    }
    pin += edit->text();
  }
  // Set only after all boxes passed the check, so the early return above leaves the page usable.
  // setFinished and setError both clear it.
  m_busy = true;
  auto* thread = new PinInfoThread(2, pin, m_config, m_errors);
  connect(thread, &PinInfoThread::mySetFinished, this, &FirstUsePin::setFinished);
  connect(thread, &PinInfoThread::mySetError, this,
          [this](int, const QString& errMsg, bool bClose) { setError(errMsg, bClose); });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

void FirstUsePin::setFinished(bool bClose) {
  m_busy = false;
  if (!bClose) {
    m_config->haspin = true;
    trackUsageEvent(QStringLiteral("srvaction"), QStringLiteral("pin_set"), 0, 1,
                    {{QStringLiteral("3"), LoginWidget::tr("设置pin码")}});
    tip(LoginWidget::tr("设置访问密码成功"));
    return;
  }
  m_config->haspin = false;
  // On a first run the sign-in itself asks for the switch-off, so success brings no message.
  if (!m_config->isfirstrun) {
    tip(LoginWidget::tr("关闭访问密码成功"));
    return;
  }
  // The quiet switch-off of a new installation.
  if (m_window.pinSwitch()->isChecked()) {
    // haspin is already false here, so a switchChanged(false) caused by this call sends no second
    // request.
    m_window.pinSwitch()->setChecked(false);
    m_window.pinResetButton()->hide();
  }
}

void FirstUsePin::setError(const QString& errMsg, bool bClose) {
  m_busy = false;
  if (bClose) m_window.pinSwitch()->setChecked(true);
  tip((bClose ? LoginWidget::tr("关闭访问密码失败：") : LoginWidget::tr("设置访问密码失败：")) +
      errMsg);
}

bool FirstUsePin::consumes(QObject* watched, QEvent* event) {
  const bool box = isPinEdit(watched);
  if (event->type() == QEvent::MouseButtonPress && box &&
      (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
    // A left press in one box empties all of them and starts again at the first; false lets the
    // box still receive the press.
    resetEntry();
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  const QList<QLineEdit*>& edits = m_window.pinEdits();
  if (key == Qt::Key_Backspace) {
    // Backspace works on the rightmost filled box, whichever has the focus: with boxes 0 to 2
    // filled, box 2 is emptied and focused. With all empty, the key falls through to the rules
    // below.
    for (int i = kPinLength - 1; i >= 0; --i) {
      if (edits.at(i)->text().isEmpty()) continue;
      edits.at(i)->clear();
      edits.at(i)->setFocus();
      return true;
    }
  }
  if (key == Qt::Key_Tab) return true;
  if (box) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
      m_window.pinErrorText()->clear();
    } else if (!(key >= Qt::Key_Escape && key <= Qt::Key_ScrollLock) && key != Qt::Key_Space) {
      m_window.pinErrorText()->setText(LoginWidget::tr("密码仅限6位数字"));
      return true;
    }
  }
  return false;
}
