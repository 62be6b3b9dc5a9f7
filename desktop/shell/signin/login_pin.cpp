// The access PIN section of the setup page: switch, reset button and six single-digit boxes. The
// PIN lives only in the boxes; the request thread salts and hashes it (first_use_pin.cpp).
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "desktop/shell/signin/first_use_pin.h"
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

// The named slots of the PIN section; the work is the PIN room's.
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
  if ((watched == m_stack || m_pin->isPinEdit(watched)) && m_pin->consumes(watched, event))
    return true;
  return SDragableShadowWidget::eventFilter(watched, event);
}
