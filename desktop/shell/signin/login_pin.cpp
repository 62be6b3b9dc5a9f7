// The window's notice box and the named slots of the setup page's access PIN.
#include <QStackedWidget>

#include "desktop/shell/signin/first_use_pin.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/widgets/smessage_box.h"

// Shows notices over the window and passes each PIN slot on to m_pin, which does the work and
// keeps the busy state. The slots keep nothing themselves, and the two error slots drop the
// numeric code and hand on only the text.
void LoginWidget::tip(const QString& text) {
  SMessageBox::showMessage(this, tr("提示"), text, 0, QStringLiteral(":/common/Common/tip.png"));
}

// The work of the PIN slots is the PIN room's.
void LoginWidget::OnQueryPinFinishedSlot(QString salt) { m_pin->queryFinished(salt); }

void LoginWidget::OnQueryPinErrorSlot(int, QString errorMsg) { m_pin->queryError(errorMsg); }

void LoginWidget::OnSwitchBtnChangedSlot(bool status) { m_pin->switchChanged(status); }

void LoginWidget::OnUpdatePswBtnSlot() { m_pin->showEntry(); }

void LoginWidget::ResetPwsEdit() { m_pin->resetEntry(); }

void LoginWidget::OnPassEditSlot(QString text) { m_pin->digitEntered(sender(), text); }

void LoginWidget::OnSetPinBtnClickedSlot() { m_pin->submit(); }

void LoginWidget::OnSetPinFinishedSlot(bool bClose) { m_pin->setFinished(bClose); }

void LoginWidget::OnSetPinErrorSlot(int, QString errMsg, bool bClose) {
  m_pin->setError(errMsg, bClose);
}

void LoginWidget::closePin() { m_pin->closePin(); }

bool LoginWidget::pinBusy() const { return m_pin->busy(); }

bool LoginWidget::eventFilter(QObject* watched, QEvent* event) {
  // m_pin is asked only about the page stack and its own boxes. True stops the event before the
  // watched widget sees it; everything else goes to the base class.
  if ((watched == m_ui.stack || m_pin->isPinEdit(watched)) && m_pin->consumes(watched, event))
    return true;
  return SDragableShadowWidget::eventFilter(watched, event);
}
