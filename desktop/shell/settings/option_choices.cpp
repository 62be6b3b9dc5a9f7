/*
 * Moves the options page's choices between its controls and the stored configuration. A user's
 * change reaches a panel slot, which forwards to a handler here; the handler writes the
 * configuration field, saves it and, where needed, puts the change into effect. Filling the
 * controls runs the other way and must not trigger those handlers, so the connections are cut
 * while it happens.
 */
#include "desktop/shell/settings/option_choices.h"

#include <QButtonGroup>
#include <QCheckBox>

#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/settings/settings_pages.h"
#include "desktop/widgets/my_toast_widget.h"
#include "desktop/widgets/switch_button.h"
#include "platform/wendrik/wendrik.h"

OptionChoices::OptionChoices(SetWidget& panel, const OptionsWidgets& widgets, SettingsHost* host,
                             SettingsStore* config)
    : m_panel(panel), m_w(widgets), m_host(host), m_config(config) {
  setNotifications(true);
}

void OptionChoices::setNotifications(bool on) {
  if (!on) {
    // With no signal or slot named, this drops every connection from the control to the panel. A
    // new connection between the two must therefore also be made in the second half, or it is lost
    // on the first page entry.
    QObject::disconnect(m_w.closeGroup, nullptr, &m_panel, nullptr);
    QObject::disconnect(m_w.planBox, nullptr, &m_panel, nullptr);
    QObject::disconnect(m_w.autoRunBox, nullptr, &m_panel, nullptr);
    QObject::disconnect(m_w.uwpSwitch, nullptr, &m_panel, nullptr);
    return;
  }
  QObject::connect(m_w.closeGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked),
                   &m_panel, &SetWidget::OnCloseSetBtnClickedSlot);
  // Unlike buttonClicked, toggled also fires on setChecked from code.
  QObject::connect(m_w.planBox, &QCheckBox::toggled, &m_panel, &SetWidget::onUserPlanBoxChecked);
  QObject::connect(m_w.autoRunBox, &QCheckBox::toggled, &m_panel, &SetWidget::onAutoRunBoxChecked);
  QObject::connect(m_w.uwpSwitch, &SwitchButton::statusChanged, &m_panel,
                   &SetWidget::OnUwpStateChangedSlot);
}

void OptionChoices::showStoredChoices() {
  setNotifications(false);
  (m_config->isshowtray ? m_w.trayBox : m_w.quitBox)->setChecked(true);
  m_w.planBox->setChecked(m_config->user.joinplan);
  m_w.autoRunBox->setChecked(m_config->isautorun);
  m_w.uwpSwitch->setChecked(m_config->hasUwpWakeUp);
  setNotifications(true);
}

void OptionChoices::closeChosen(QAbstractButton* button) {
  // Anything but the quit box counts as the tray choice.
  m_config->isshowtray = button != m_w.quitBox;
  m_config->save();
}

void OptionChoices::autoRunChanged(bool checked) {
  if (checked) {
    setAutoStart();
  } else {
    removeAutoStart();
  }
  m_config->isautorun = checked;
  m_config->save();
}

void OptionChoices::planChanged(bool checked) {
  m_config->user.joinplan = checked;
  m_config->save();
  if (checked) {
    enableTrack();
  } else {
    disableTrack();
  }
}

void OptionChoices::wakeUpChanged(bool status) {
  m_config->hasUwpWakeUp = status;
  m_config->save();
  m_host->UpdateUwpWakeUpState(status);
  MyToastWidget::showToast(
      SetWidget::tr("低功耗唤醒功能已") + (status ? SetWidget::tr("打开") : SetWidget::tr("关闭")),
      m_host->mainWindow());
}
