/*
 * Drives the device-name field and the access-PIN switch of the settings panel. User actions
 * become requests made on the panel's behalf, and each outcome has its own method here, such as
 * renamed() or renameFailed() after rename(). `m_lastHostName` holds the last name known to be
 * accepted and is what a failed rename falls back to. The stored `haspin` decides whether a change
 * of the switch needs any action, and `m_pinBusy` holds off further changes while switching off is
 * under way.
 */
#include "desktop/shell/settings/device_settings.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include "desktop/browser/file_null_widget.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/settings/settings_pages.h"
#include "desktop/widgets/my_password_dialog.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/switch_button.h"

namespace {

const char kPinHelpText[] = "设置的客户端访问密码必须为6位数字";
constexpr int kMaxNameLength = 9;

// Key codes, key texts and input-method texts the device-name field refuses, in their order.
const int kRefusedKeys[] = {0x5C, 0x2F, 0x3A, 0x2A, 0x3F, 0x3C, 0x3E, 0x60, 0x7C};
const char16_t* const kRefusedKeyTexts[] = {u"!", u"@", u"#",  u"$", u"%", u"^", u"&", u"*", u"(",
                                            u")", u"-", u"+",  u"=", u"`", u"~", u"_", u"[", u"]",
                                            u"{", u"}", u"\"", u"'", u";", u".", u","};
const char16_t* const kRefusedCommits[] = {u"/",      u"|",
                                           u"\u3010", u"{",
                                           u"\u3011", u"}",
                                           u"\uFF1B", u"\uFF1A",
                                           u"\u2018", u"\u201D",
                                           u"\uFF0C", u"\u300A",
                                           u"\u3002", u"\u300B",
                                           u"\uFF1F", u"\u3001",
                                           u"\uFF01", u"@",
                                           u"#",      u"\uFFE5",
                                           u"%",      u"\u2026\u2026",
                                           u"&",      u"*",
                                           u"\uFF08", u"\uFF09",
                                           u"-",      u"\u2014\u2014",
                                           u"=",      u"+",
                                           u"\u00B7", u"~",
                                           u"\u2019", u"\u201C"};

// A template because the two lists differ in length. It compares the whole text, so "@" is found
// but "a@" is not; rename() checks the full name again.
template <typename List>
bool listedText(const List& list, const QString& text) {
  for (const char16_t* item : list) {
    if (text == QString::fromUtf16(item)) return true;
  }
  return false;
}

}  // namespace

DeviceSettings::DeviceSettings(SetWidget& panel, const OptionsWidgets& widgets, SettingsHost* host,
                               SettingsRequests* requests, SettingsStore* config,
                               ErrorHandle* errorHandle)
    : m_panel(panel),
      m_w(widgets),
      m_host(host),
      m_requests(requests),
      m_config(config),
      m_errorHandle(errorHandle) {
  // The panel is the filter object, so the field's events reach the panel first and refusesInput()
  // only gives the verdict.
  m_w.nameEdit->installEventFilter(&m_panel);
  QObject::connect(m_w.nameBtn, &QPushButton::clicked, &m_panel,
                   &SetWidget::OnSetNameBtnClickedSlot);
  QObject::connect(m_w.helpIcon, &ClickedLabel::clicked, &m_panel, [this] {
    SMessageBox::showMessage(m_host->mainWindow(), SetWidget::tr("提示"),
                             QString::fromUtf8(kPinHelpText), 0,
                             QStringLiteral(":/common/Common/tip.png"));
  });
  // Queued, so the slot runs after the code that changed the switch has returned and sees `haspin`
  // and `m_pinBusy` as that code left them.
  QObject::connect(m_w.pinSwitch, &SwitchButton::statusChanged, &m_panel,
                   &SetWidget::OnPinStateChangedSlot, Qt::QueuedConnection);
  QObject::connect(m_w.resetPinBtn, &QPushButton::clicked, &m_panel, &SetWidget::OnUpdatePinSlot);
}

// True means the event should be swallowed. Events of other widgets, and other event types, get
// false.
bool DeviceSettings::refusesInput(QObject* watched, QEvent* event) const {
  if (watched != m_w.nameEdit) return false;
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // A paste is refused as a whole, since its key event does not carry the text that would be
    // inserted.
    if (key->matches(QKeySequence::Paste)) {
      qDebug("Ctrl + V");
      return true;
    }
    for (int code : kRefusedKeys) {
      if (key->key() == code) return true;
    }
    // Compares the text produced, not the key, so the layout and Shift are taken into account.
    return listedText(kRefusedKeyTexts, key->text());
  }
  if (event->type() == QEvent::InputMethod) {
    // Text from an input method arrives without a matching key press, so it has its own list. One
    // commit can hold two characters, which is why the list has doubled dots and dashes.
    return listedText(kRefusedCommits, static_cast<QInputMethodEvent*>(event)->commitString());
  }
  return false;
}

void DeviceSettings::queryName() { m_requests->queryHostName(&m_panel); }

void DeviceSettings::queryPin() { m_requests->queryPin(&m_panel); }

// Shows the state from the local settings without asking the server; pinQueried() corrects it
// later.
void DeviceSettings::showStoredPin() {
  m_w.pinSwitch->setChecked(m_config->haspin);
  m_w.resetPinBtn->setVisible(m_config->haspin);
}

void DeviceSettings::setDpiScale(double s) {
  // A hidden dialog is skipped because showPasswordDialog() sets the scale each time before
  // showing it.
  if (m_passDlg && !m_passDlg->isHidden()) m_passDlg->setDpiScale(s);
  m_w.pinSwitch->setDpiScale(s);
}

void DeviceSettings::nameQueried(const QString& name) {
  m_w.nameEdit->setText(name);
  m_lastHostName = name;
}

void DeviceSettings::nameQueryFailed(const QString& errorMsg) {
  m_panel.message(SetWidget::tr("查询设备名称失败:") + errorMsg);
}

void DeviceSettings::rename() {
  QLineEdit* edit = m_w.nameEdit;
  if (edit->text().isEmpty()) {
    m_panel.message(SetWidget::tr("设备名不能为空！"));
    return;
  }
  // Trims the ends and folds inner runs of white space into one space. A name of spaces alone
  // passes the first test and becomes empty here, hence the second one.
  const QString name = edit->text().simplified();
  edit->setText(name);
  if (name.isEmpty()) {
    m_panel.message(SetWidget::tr("设备名不能为空！"));
    return;
  }
  // Nine characters pass and ten do not, counted in UTF-16 units after the trimming.
  if (name.size() > kMaxNameLength) {
    m_panel.message(SetWidget::tr("设备名过长，请输入1-9位的字符！"));
    return;
  }
  // The class as the cloud's own clients use it; " - " is a range from space to space.
  static const QRegularExpression special(
      QStringLiteral("[/|【{ 】 }；：‘“”’，《。》？、！@#￥%……&*（） - —— = +·~]"));
  // One listed character anywhere refuses the name. The space is in the class too, so "my pc"
  // stops here.
  if (name.contains(special)) {
    m_panel.message(SetWidget::tr("设备名称不支持特殊字符"));
    return;
  }
  // Locked until the answer comes, so the field still holds the name that was sent when renamed()
  // reads it back. Both outcomes must unlock it.
  edit->setReadOnly(true);
  m_requests->renameHost(&m_panel, name);
}

void DeviceSettings::renamed() {
  m_panel.message(SetWidget::tr("设置设备名称成功！"));
  m_lastHostName = m_w.nameEdit->text();
  m_host->updateHostName(m_lastHostName);
  m_w.nameEdit->setReadOnly(false);
}

void DeviceSettings::renameFailed(const QString& errorMsg) {
  m_panel.message(SetWidget::tr("设置设备名称失败：") + errorMsg);
  // Puts back the last accepted name in place of the refused one.
  m_w.nameEdit->setText(m_lastHostName);
  m_w.nameEdit->setReadOnly(false);
}

void DeviceSettings::pinQueried(const QString& salt) {
  // A salt exists only when a PIN is set, so an empty one means none. The flag is updated before
  // the switch, as pinSwitched() compares the two.
  m_config->haspin = !salt.isEmpty();
  m_w.pinSwitch->setChecked(m_config->haspin);
  if (m_config->haspin) m_w.resetPinBtn->show();
  m_config->save();
}

void DeviceSettings::pinQueryFailed(const QString& errorMsg) {
  m_panel.message(SetWidget::tr("查询访问密码设置失败：") + errorMsg);
}

// One dialog is kept and reused, in mode 0 from the switch and 1 from the reset button. The
// QPointer turns null if the dialog is destroyed, and the next call makes a new one. The signal is
// connected only on creation, or each showing would add another call of the slot.
void DeviceSettings::showPasswordDialog(int mode) {
  QPointer<MyPasswordDialog>& dialog = m_passDlg;
  if (!dialog) {
    dialog = new MyPasswordDialog(m_host->mainWindow(), m_config, m_errorHandle);
    dialog->setModal(true);
    QObject::connect(dialog, &MyPasswordDialog::finished, &m_panel,
                     &SetWidget::OnMyPassDlgFinishedSlot);
  }
  dialog->setMode(mode);
  dialog->setDpiScale(m_panel.dpiScale());
  dialog->show();
}

// Acts only where the switch and `haspin` disagree. Setting the switch back in code after a
// cancelled dialog gives false against false, so no request goes out.
void DeviceSettings::pinSwitched(bool status) {
  if (m_pinBusy) return;
  m_w.resetPinBtn->setVisible(status);
  if (status && !m_config->haspin) {
    showPasswordDialog(0);
  } else if (!status && m_config->haspin) {
    // Set before the request, so an answer arriving during the call is not overwritten afterwards.
    m_pinBusy = true;
    m_requests->switchPinOff(&m_panel);
  }
}

void DeviceSettings::resetPin() { showPasswordDialog(1); }

void DeviceSettings::passwordDialogClosed() {
  // Still no PIN after the dialog for a first one means it was not set, so the switch goes back.
  // Closing it in reset mode changes nothing, as the old PIN stays valid.
  if (m_passDlg && !m_passDlg->isResetMode() && !m_config->haspin) {
    m_w.pinSwitch->setChecked(false);
    m_w.resetPinBtn->hide();
  }
}

// The stored flag is cleared only here, once switching off has succeeded.
void DeviceSettings::pinSwitchedOff() {
  m_config->haspin = false;
  m_config->save();
  m_pinBusy = false;
}

void DeviceSettings::pinSwitchOffFailed(const QString& errMsg) {
  m_panel.message(SetWidget::tr("关闭访问密码失败:") + errMsg);
  // `haspin` is still true, so turning the switch back on matches it and opens no password dialog.
  m_w.pinSwitch->setChecked(true);
  m_pinBusy = false;
}
