// The access PIN of the setup page: switch, reset button, six single-digit boxes and the set and
// switch-off requests. The PIN lives only in the boxes; the request thread salts and hashes it.
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "desktop/foundation/device_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/usage_events.h"
#include "desktop/shell/signin/link_label.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/signin/page_helpers.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/switch_button.h"

using namespace signin_pages;

namespace {

constexpr int kPinLength = 6;
const char kPinHelp[] = "设置的客户端访问密码必须为6位数字";

}  // namespace

void LoginWidget::buildPinSection(QVBoxLayout* layout, QWidget* page) {
  layout->addWidget(makeText("访问密码", 200, 25, true, page), 0, Qt::AlignLeft);
  auto* describe = new QHBoxLayout;
  describe->setSpacing(5);
  describe->setContentsMargins(0, 0, 0, 0);
  describe->addWidget(makeText("开启此功能，客户端用户访问必须输入密码。", 240, 20, false, page));
  m_helpIcon = sized(new LinkLabel(page), 16, 16);
  m_helpIcon->setPixmap(QPixmap(QStringLiteral(":/login/Login/help.png")));
  m_helpIcon->setScaledContents(true);
  m_helpIcon->setStyleSheet(
      QStringLiteral("QLabel{background-color:transparent;border-radius:8px;}"));
  m_helpIcon->setToolTip(tr(kPinHelp));
  connect(m_helpIcon, &LinkLabel::clicked, this, [this] { tip(tr(kPinHelp)); });
  describe->addWidget(m_helpIcon);
  describe->addStretch();
  layout->addLayout(describe);

  auto* switchRow = new QHBoxLayout;
  m_pinSwitch = new SwitchButton(m_config, page);
  m_pinSwitch->setFocusPolicy(Qt::NoFocus);
  connect(m_pinSwitch, &SwitchButton::statusChanged, this, &LoginWidget::OnSwitchBtnChangedSlot);
  m_pinReset = sized(new QPushButton(tr("修改"), page), 75, 25);
  connect(m_pinReset, &QPushButton::clicked, this, &LoginWidget::OnUpdatePswBtnSlot);
  switchRow->addWidget(m_pinSwitch);
  switchRow->addSpacing(180);
  switchRow->addWidget(m_pinReset);
  switchRow->addStretch();
  layout->addLayout(switchRow);
  m_pinPanel = buildPinPanel(page);
  layout->addWidget(m_pinPanel, 0, Qt::AlignLeft);
}

QWidget* LoginWidget::buildPinPanel(QWidget* page) {
  auto* panel = sized(new QWidget(page), 350, 85);
  auto* column = new QVBoxLayout(panel);
  column->setSpacing(5);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(makeText("请输入6位数字密码", 250, 20, false, panel));
  auto* boxes = sized(new QWidget(panel), 250, 30);
  auto* boxRow = new QHBoxLayout(boxes);
  boxRow->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < kPinLength; ++i) {
    auto* edit = sized(new QLineEdit(boxes), 24, 28);
    edit->setObjectName(QString::number(i));
    edit->setAlignment(Qt::AlignCenter);
    edit->setStyleSheet(QStringLiteral(
        "QLineEdit{border:0px;border-bottom:1px solid #dddddd;background-color:transparent;}"));
    edit->setValidator(new QIntValidator(0, 9, edit));
    edit->setMaxLength(1);
    edit->setEchoMode(QLineEdit::Password);
    edit->setFocusPolicy(Qt::NoFocus);
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textEdited, this, &LoginWidget::OnPassEditSlot);
    m_pinEdits << edit;
    boxRow->addWidget(edit);
    boxRow->addStretch();
  }
  m_pinConfirm = sized(new QPushButton(tr("确定"), panel), 75, 25);
  connect(m_pinConfirm, &QPushButton::clicked, this, &LoginWidget::OnSetPinBtnClickedSlot);
  auto* entryRow = new QHBoxLayout;
  entryRow->setSpacing(90);
  entryRow->addWidget(boxes);
  entryRow->addWidget(m_pinConfirm);
  entryRow->addStretch();
  column->addLayout(entryRow);
  m_pinError = sized(new QLabel(panel), 200, 20);
  m_pinError->setStyleSheet(QStringLiteral("color: rgb(255, 42, 42);"));
  column->addWidget(m_pinError);
  column->addStretch();
  return panel;
}

void LoginWidget::tip(const QString& text) {
  SMessageBox::showMessage(this, tr("提示"), text, 0, QStringLiteral(":/common/Common/tip.png"));
}

bool LoginWidget::isPinEdit(QObject* object) const {
  for (QLineEdit* edit : m_pinEdits) {
    if (edit == object) return true;
  }
  return false;
}

void LoginWidget::OnQueryPinFinishedSlot(QString salt) {
  m_config->haspin = !salt.isEmpty();
  m_pinSwitch->setChecked(m_config->haspin);
  m_pinReset->setVisible(m_config->haspin);
}

void LoginWidget::OnQueryPinErrorSlot(int, QString errorMsg) {
  tip(tr("查询访问密码设置失败：") + errorMsg);
}

void LoginWidget::OnSwitchBtnChangedSlot(bool status) {
  m_pinPanel->setVisible(status);
  if (status) {
    ResetPwsEdit();
  } else if (m_config->haspin) {
    closePin();
  }
}

void LoginWidget::OnUpdatePswBtnSlot() {
  m_pinReset->hide();
  m_pinPanel->show();
  m_pinEdits.first()->setFocus();
}

void LoginWidget::ResetPwsEdit() {
  for (QLineEdit* edit : m_pinEdits) edit->clear();
  m_pinEdits.first()->setFocus();
  m_pinError->clear();
}

void LoginWidget::OnPassEditSlot(QString text) {
  if (text.isEmpty()) return;
  const int next = sender() != nullptr ? sender()->objectName().toInt() + 1 : kPinLength;
  if (next < kPinLength) {
    m_pinEdits.at(next)->setFocus();
  } else {
    m_pinConfirm->setFocus();
  }
}

void LoginWidget::OnSetPinBtnClickedSlot() {
  if (m_pinBusy) return;
  QString pin;
  for (QLineEdit* edit : m_pinEdits) {
    if (edit->text().isEmpty()) {
      edit->setFocus();
      m_pinError->setText(tr("请输入6位数字密码"));
      return;
    }
    pin += edit->text();
  }
  m_pinBusy = true;
  auto* thread = new PinInfoThread(2, pin, m_config, m_services.errorHandle);
  connect(thread, &PinInfoThread::mySetFinished, this, &LoginWidget::OnSetPinFinishedSlot);
  connect(thread, &PinInfoThread::mySetError, this, &LoginWidget::OnSetPinErrorSlot);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

void LoginWidget::OnSetPinFinishedSlot(bool bClose) {
  m_pinBusy = false;
  if (!bClose) {
    m_config->haspin = true;
    trackUsageEvent(QStringLiteral("srvaction"), QStringLiteral("pin_set"), 0, 1,
                    {{QStringLiteral("3"), tr("设置pin码")}});
    tip(tr("设置访问密码成功"));
    return;
  }
  m_config->haspin = false;
  if (!m_config->isfirstrun) {
    tip(tr("关闭访问密码成功"));
    return;
  }
  // The quiet switch-off of a new installation.
  if (m_pinSwitch->isChecked()) {
    m_pinSwitch->setChecked(false);
    m_pinReset->hide();
  }
}

void LoginWidget::OnSetPinErrorSlot(int, QString errMsg, bool bClose) {
  m_pinBusy = false;
  if (bClose) m_pinSwitch->setChecked(true);
  tip((bClose ? tr("关闭访问密码失败：") : tr("设置访问密码失败：")) + errMsg);
}

bool LoginWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_stack && !isPinEdit(watched))
    return SDragableShadowWidget::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonPress && isPinEdit(watched) &&
      (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
    ResetPwsEdit();
    return SDragableShadowWidget::eventFilter(watched, event);
  }
  if (event->type() != QEvent::KeyPress) return SDragableShadowWidget::eventFilter(watched, event);
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key == Qt::Key_Backspace) {
    for (int i = kPinLength - 1; i >= 0; --i) {
      if (m_pinEdits.at(i)->text().isEmpty()) continue;
      m_pinEdits.at(i)->clear();
      m_pinEdits.at(i)->setFocus();
      return true;
    }
  }
  if (key == Qt::Key_Tab) return true;
  if (isPinEdit(watched)) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
      m_pinError->clear();
    } else if (!(key >= Qt::Key_Escape && key <= Qt::Key_ScrollLock) && key != Qt::Key_Space) {
      m_pinError->setText(tr("密码仅限6位数字"));
      return true;
    }
  }
  return SDragableShadowWidget::eventFilter(watched, event);
}
