// The options page's named slots and the device rows' calls: each forwards to its room
// (option_choices.h, device_settings.h).
#include <QLineEdit>

#include "desktop/shell/settings/device_settings.h"
#include "desktop/shell/settings/option_choices.h"
#include "desktop/shell/settings/set_widget.h"

// Keeps the panel as the receiver of signals and request answers while the work is done elsewhere:
// m_choices takes the close, autostart, plan and wake-up choices, m_device the name and the PIN.
// Error codes and flags that the device side does not need are dropped on the way. What is decided
// here is small: queries and outside name changes count only while the page is shown, and the
// event filter passes on what m_device does not refuse.
void SetWidget::OnCloseSetBtnClickedSlot(QAbstractButton* button) {
  m_choices->closeChosen(button);
}

void SetWidget::onAutoRunBoxChecked(bool checked) { m_choices->autoRunChanged(checked); }

void SetWidget::onUserPlanBoxChecked(bool checked) { m_choices->planChanged(checked); }

void SetWidget::OnUwpStateChangedSlot(bool status) { m_choices->wakeUpChanged(status); }

bool SetWidget::eventFilter(QObject* watched, QEvent* event) {
  // Returning true ends the event here, so the watched widget never sees a refused key or input.
  if (m_device->refusesInput(watched, event)) return true;
  return QWidget::eventFilter(watched, event);
}

void SetWidget::queryHostName() { m_device->queryName(); }

void SetWidget::queryPinState() { m_device->queryPin(); }

void SetWidget::refreshDeviceSettings() {
  if (!m_shown) return;
  queryPinState();
  queryHostName();
}

void SetWidget::showHostName(QString name) {
  // Changes the field alone; m_device is not told of this name.
  if (m_shown) m_options.nameEdit->setText(name);
}

void SetWidget::OnQueryHostNameSlot(QString name) { m_device->nameQueried(name); }

void SetWidget::OnQuerHostNameErrorSlot(int, QString errorMsg) {
  m_device->nameQueryFailed(errorMsg);
}

void SetWidget::OnSetNameBtnClickedSlot() { m_device->rename(); }

void SetWidget::OnSetHostNameSlot() { m_device->renamed(); }

void SetWidget::OnSetHostNameErrorSlot(int, QString errorMsg) { m_device->renameFailed(errorMsg); }

void SetWidget::OnQueryPinFinishedSlot(QString salt) { m_device->pinQueried(salt); }

void SetWidget::OnQueryPinErrorSlot(int, QString errorMsg) { m_device->pinQueryFailed(errorMsg); }

void SetWidget::OnPinStateChangedSlot(bool status) { m_device->pinSwitched(status); }

void SetWidget::OnUpdatePinSlot() { m_device->resetPin(); }

void SetWidget::OnMyPassDlgFinishedSlot(int) { m_device->passwordDialogClosed(); }

void SetWidget::OnSetPinFinishedSlot(bool) { m_device->pinSwitchedOff(); }

void SetWidget::OnSetPinErrorSlot(int, QString errMsg, bool) {
  m_device->pinSwitchOffFailed(errMsg);
}

// Null before m_device exists, and also until the dialog is first needed. The slots above use
// m_device unchecked, so it must be there before they can be called.
MyPasswordDialog* SetWidget::passwordDialog() const {
  return m_device ? m_device->passwordDialog() : nullptr;
}
