// The device name and the client access PIN of the options page.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "desktop/browser/file_null_widget.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/widgets/my_password_dialog.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/switch_button.h"

namespace {

// Builds the PIN rows and carries the device name and the PIN through their requests. Requests
// leave through m_requests with this panel as receiver, and the answers return to the matching
// finished and error slots. For the name, m_lastHostName keeps the last one the server confirmed,
// to return to after a failure. For the PIN, m_config->haspin is the known state, and a difference
// between it and the switch is what makes OnPinStateChangedSlot act, so code that moves the switch
// must bring haspin up to date first.
const char kPinHelp[] = "设置的客户端访问密码必须为6位数字";
constexpr int kMaxNameLength = 9;

}  // namespace

void SetWidget::buildPinRows(QVBoxLayout* layout) {
  auto* heading = new QLabel(tr("访问密码"), m_content);
  m_headings << heading;
  auto* description = new QLabel(tr("密码功能开启后客户端访问时需要输入密码"), m_content);
  m_optionTexts << description;
  m_helpIcon = new ClickedLabel(m_content);
  m_helpIcon->setPixmap(QPixmap(QStringLiteral(":/login/Login/help.png")));
  m_helpIcon->setScaledContents(true);
  m_helpIcon->setStyleSheet(
      QStringLiteral("QLabel{background-color:transparent;border-radius:8px;}"));
  m_helpIcon->setToolTip(QString::fromUtf8(kPinHelp));
  connect(m_helpIcon, &ClickedLabel::clicked, this, [this] {
    SMessageBox::showMessage(m_host->mainWindow(), tr("提示"), QString::fromUtf8(kPinHelp), 0,
                             QStringLiteral(":/common/Common/tip.png"));
  });
  m_pinRow = new QWidget(m_content);
  auto* pinRow = new QHBoxLayout(m_pinRow);
  pinRow->setSpacing(20);
  pinRow->setContentsMargins(0, 0, 25, 0);
  m_pinSwitch = new SwitchButton(m_config, m_pinRow);
  m_pinSwitch->setFocusPolicy(Qt::NoFocus);
  // Queued, so the slot runs after the code that moved the switch has returned, and compares the
  // new status with haspin as it stands by then.
  connect(m_pinSwitch, &SwitchButton::statusChanged, this, &SetWidget::OnPinStateChangedSlot,
          Qt::QueuedConnection);
  m_resetPinBtn = new QPushButton(tr("重置密码"), m_pinRow);
  m_resetPinBtn->setVisible(m_config->haspin);
  m_optionTexts << m_resetPinBtn;
  connect(m_resetPinBtn, &QPushButton::clicked, this, &SetWidget::OnUpdatePinSlot);
  pinRow->addWidget(m_pinSwitch);
  pinRow->addStretch();
  pinRow->addWidget(m_resetPinBtn);
  layout->addWidget(heading);
  auto* help = new QHBoxLayout;
  help->setSpacing(0);
  help->setContentsMargins(0, 0, 15, 0);
  help->addWidget(description);
  help->addWidget(m_helpIcon);
  layout->addLayout(help);
  layout->addWidget(m_pinRow);
}

void SetWidget::queryHostName() { m_requests->queryHostName(this); }

void SetWidget::queryPinState() { m_requests->queryPin(this); }

// A hidden page asks nothing.
void SetWidget::refreshDeviceSettings() {
  if (!m_shown) return;
  queryPinState();
  queryHostName();
}

void SetWidget::showHostName(QString name) {
  if (m_shown) m_nameEdit->setText(name);
}

// The answer is also the name to go back to when a later rename fails.
void SetWidget::OnQueryHostNameSlot(QString name) {
  m_nameEdit->setText(name);
  m_lastHostName = name;
}

void SetWidget::OnQuerHostNameErrorSlot(int, QString errorMsg) {
  message(tr("查询设备名称失败:") + errorMsg);
}

void SetWidget::OnSetNameBtnClickedSlot() {
  if (m_nameEdit->text().isEmpty()) {
    message(tr("设备名不能为空！"));
    return;
  }
  // Strips the ends and joins inner runs of white space: "  Office  " becomes "Office". A field of
  // blanks passes the first check and is caught only by the second. The cleaned name is written
  // back because OnSetHostNameSlot reads the confirmed name from the field.
  const QString name = m_nameEdit->text().simplified();
  m_nameEdit->setText(name);
  if (name.isEmpty()) {
    message(tr("设备名不能为空！"));
    return;
  }
  // size() counts UTF-16 units, so five emoji make 10 and are refused although only five signs are
  // seen.
  if (name.size() > kMaxNameLength) {
    message(tr("设备名过长，请输入1-9位的字符！"));
    return;
  }
  // The class as the cloud's own clients use it; " - " is a range from space to space.
  static const QRegularExpression special(
      QStringLiteral("[/|【{ 】 }；：‘“”’，《。》？、！@#￥%……&*（） - —— = +·~]"));
  // One character of the class anywhere is enough; "a b" fails on the inner space that
  // simplified() leaves.
  if (name.contains(special)) {
    message(tr("设备名称不支持特殊字符"));
    return;
  }
  // Locks the field so that its text is still the name sent when the answer comes; both answers
  // unlock it.
  m_nameEdit->setReadOnly(true);
  m_requests->renameHost(this, name);
}

void SetWidget::OnSetHostNameSlot() {
  message(tr("设置设备名称成功！"));
  m_lastHostName = m_nameEdit->text();
  m_host->updateHostName(m_lastHostName);
  m_nameEdit->setReadOnly(false);
}

void SetWidget::OnSetHostNameErrorSlot(int, QString errorMsg) {
  message(tr("设置设备名称失败：") + errorMsg);
  m_nameEdit->setText(m_lastHostName);
  m_nameEdit->setReadOnly(false);
}

// An empty salt means that no PIN is set. haspin changes before the switch, so a resulting status
// change finds the two equal and starts nothing.
void SetWidget::OnQueryPinFinishedSlot(QString salt) {
  m_config->haspin = !salt.isEmpty();
  m_pinSwitch->setChecked(m_config->haspin);
  if (m_config->haspin) m_resetPinBtn->show();
  m_config->save();
}

void SetWidget::OnQueryPinErrorSlot(int, QString errorMsg) {
  message(tr("查询访问密码设置失败：") + errorMsg);
}

// The dialog is made at the first use and kept, so finished is connected once, while mode and
// scale are set at each showing. Mode 0 sets a first PIN, 1 resets one.
void SetWidget::showPasswordDialog(int mode) {
  if (!m_passDlg) {
    m_passDlg = new MyPasswordDialog(m_host->mainWindow(), m_config, m_errorHandle);
    m_passDlg->setModal(true);
    connect(m_passDlg, &MyPasswordDialog::finished, this, &SetWidget::OnMyPassDlgFinishedSlot);
  }
  m_passDlg->setMode(mode);
  m_passDlg->setDpiScale(m_scale);
  m_passDlg->show();
}

void SetWidget::OnPinStateChangedSlot(bool status) {
  // While a switch-off is unanswered, further toggles are ignored, so only one request is out.
  if (m_pinBusy) return;
  m_resetPinBtn->setVisible(status);
  if (status && !m_config->haspin) {
    showPasswordDialog(0);
  } else if (!status && m_config->haspin) {
    m_pinBusy = true;
    m_requests->switchPinOff(this);
  }
}

void SetWidget::OnUpdatePinSlot() { showPasswordDialog(1); }

// A first-PIN dialog closed with haspin still false left no PIN, so the switch goes back off. This
// needs haspin to be set before finished is emitted when a PIN was stored.
void SetWidget::OnMyPassDlgFinishedSlot(int) {
  if (m_passDlg && !m_passDlg->isResetMode() && !m_config->haspin) {
    m_pinSwitch->setChecked(false);
    m_resetPinBtn->hide();
  }
}

void SetWidget::OnSetPinFinishedSlot(bool) {
  m_config->haspin = false;
  m_config->save();
  m_pinBusy = false;
}

void SetWidget::OnSetPinErrorSlot(int, QString errMsg, bool) {
  message(tr("关闭访问密码失败:") + errMsg);
  // The PIN still exists, so the switch returns to on; with haspin true this opens no dialog.
  m_pinSwitch->setChecked(true);
  m_pinBusy = false;
}
