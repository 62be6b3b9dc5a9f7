/*
 * Builds the widgets of the sign-in window and connects their signals to the window's slots.
 * build() makes the title bar, a stack of two pages and an overlay, and the page methods store
 * pointers in the shared SigninWidgets struct as they go, so later code reaches the widgets
 * through it. Labels with fixed text are also collected in one list. The setup page is put
 * together from a PIN section and a folder section, which append to the layout they are given, so
 * call order is screen order.
 */
#include "desktop/shell/signin/signin_page_builder.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "desktop/shell/signin/link_label.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/signin/page_helpers.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/switch_button.h"

using namespace signin_pages;

namespace {

// The help text below and the prompt in pinPanel() both spell out 6 digits, so another count needs
// those strings changed too.
constexpr int kPinBoxes = 6;
const char kPinHelpText[] = "设置的客户端访问密码必须为6位数字";

}  // namespace

// Only stores what it is given; no widget exists until build(). The config pointer is not read
// here, just handed on to the PIN switch. The window and the struct must outlive the builder.
SigninPageBuilder::SigninPageBuilder(LoginWidget& window, SettingsStore* config, SigninWidgets& ui)
    : m_window(window), m_config(config), m_ui(ui) {}

// Run it once per SigninWidgets: a second run would overwrite the pointers, while texts and
// pinEdits would keep their old entries and grow.
void SigninPageBuilder::build() {
  m_ui.titleBar = new QWidget(&m_window);
  m_ui.titleBar->setProperty(kBaseSize, QSize(-1, 35));
  auto* title = sized(new QLabel(LoginWidget::tr("VarnekTessaly(服务端)"), m_ui.titleBar), 200, 20);
  setTextColour(title, kLight);
  m_ui.texts << title;
  m_ui.minButton = new SPushButton(m_ui.titleBar);
  m_ui.closeButton = new SPushButton(m_ui.titleBar);
  // This hides the window completely instead of minimising it, so it has to be shown again from
  // elsewhere.
  QObject::connect(m_ui.minButton, &QPushButton::clicked, &m_window, &QWidget::hide);
  QObject::connect(m_ui.closeButton, &QPushButton::clicked, &m_window, &LoginWidget::onClose);
  auto* bar = new QHBoxLayout(m_ui.titleBar);
  bar->setContentsMargins(11, 1, 10, 0);
  bar->setSpacing(10);
  bar->addWidget(title, 0, Qt::AlignVCenter);
  bar->addStretch();
  bar->addWidget(m_ui.minButton, 0, Qt::AlignVCenter);
  bar->addWidget(m_ui.closeButton, 0, Qt::AlignVCenter);

  m_ui.stack = new QStackedWidget(&m_window);
  // Page numbers come from the order of these two calls: welcome is 0 and setup is 1. StoredSignIn
  // tests and sets those numbers directly, so a page put before or between them would break it.
  m_ui.stack->addWidget(welcomePage());
  m_ui.stack->addWidget(setupPage());
  auto* layout = new QVBoxLayout(&m_window);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  layout->addWidget(m_ui.titleBar);
  layout->addWidget(m_ui.stack);
  m_ui.stack->installEventFilter(&m_window);

  // Made last, so it is stacked above the title bar and the pages, and kept out of the layout so
  // that it can cover them. Its size and visibility are left to the window. The first pair of
  // digits in the colour is the alpha: 0x50 is 80 of 255, about 31 percent.
  m_ui.overlay = new QWidget(&m_window);
  m_ui.overlay->setStyleSheet(QStringLiteral("QWidget{background-color: #50050505;}"));
}

QWidget* SigninPageBuilder::welcomePage() {
  auto* page = new QWidget;
  auto* picture = sized(new QLabel(page), 280, 280);
  picture->setPixmap(QPixmap(QStringLiteral(":/login/Login/pic2.png")));
  picture->setScaledContents(true);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 20, 0, 0);
  column->setSpacing(5);
  auto* welcome =
      sized(new QLabel(LoginWidget::tr("欢迎使用VarnekTessaly(服务端)"), page), 240, 25);
  setTextColour(welcome, kLight);
  m_ui.texts << welcome;
  column->addWidget(welcome);
  column->addSpacing(30);
  for (const char* line : {"VarnekTessaly(服务端)可以帮您随时快速、",
                           "安全地访问服务端设备上的文档，还可以", "进行自动备份和快速分享。"}) {
    auto* label = sized(new QLabel(LoginWidget::tr(line), page), 240, 20);
    setTextColour(label, kGrey);
    m_ui.texts << label;
    column->addWidget(label);
  }
  column->addStretch();
  auto* top = new QHBoxLayout;
  top->setContentsMargins(50, 0, 0, 0);
  top->setSpacing(20);
  top->addWidget(picture);
  top->addLayout(column);
  top->addStretch();

  auto* agreeBox = m_ui.agreeBox = sized(new QCheckBox(page), 20, 20);
  agreeBox->setFocusPolicy(Qt::NoFocus);
  auto* prompt = new LinkLabel(LoginWidget::tr("阅读并同意"), page);
  auto* link = new LinkLabel(LoginWidget::tr("Varnek许可和服务协议"), page);
  link->setObjectName(QStringLiteral("LinkLabel"));
  auto* conjunction = new QLabel(LoginWidget::tr("及"), page);
  auto* privacy = new LinkLabel(LoginWidget::tr("隐私政策"), page);
  privacy->setObjectName(QStringLiteral("PrivacyLbl"));
  auto* loginButton = m_ui.loginButton =
      sized(new QPushButton(LoginWidget::tr("登录使用"), page), 100, 25);
  // The finish button and the first PIN box are also named "0", so a search by object name alone
  // cannot single out this button.
  loginButton->setObjectName(QStringLiteral("0"));
  // The cast gives both entries one type; a braced list of LinkLabel* and QLabel* has no single
  // element type to deduce and would not compile.
  for (QLabel* label : {static_cast<QLabel*>(prompt), conjunction}) setTextColour(label, kGrey);
  for (QLabel* label : {static_cast<QLabel*>(link), static_cast<QLabel*>(privacy)}) {
    setTextColour(label, kLink);
  }
  m_ui.texts << prompt << link << conjunction << privacy;
  // The login button shares this row on screen but is left out of the list, so code that walks the
  // list does not touch it.
  m_ui.agreementRow = {agreeBox, prompt, link, conjunction, privacy};
  // stateChanged fires only on a change, so this does not set the button's state for the box as
  // first built; that is left to the window. The button is also the context object, so the
  // connection goes when it is destroyed.
  QObject::connect(agreeBox, &QCheckBox::stateChanged, loginButton,
                   [loginButton](int state) { loginButton->setEnabled(state != Qt::Unchecked); });
  QObject::connect(prompt, &LinkLabel::clicked, agreeBox, &QCheckBox::toggle);
  QObject::connect(link, &LinkLabel::clicked, &m_window, &LoginWidget::OpenUrlSlot);
  QObject::connect(privacy, &LinkLabel::clicked, &m_window, &LoginWidget::OpenUrlSlot);
  QObject::connect(loginButton, &QPushButton::clicked, &m_window, &LoginWidget::onLoginClicked);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(40, 0, 40, 0);
  row->setSpacing(0);
  row->addWidget(agreeBox);
  row->addSpacing(1);
  row->addWidget(prompt);
  for (QWidget* w : {static_cast<QWidget*>(link), static_cast<QWidget*>(conjunction),
                     static_cast<QWidget*>(privacy)}) {
    row->addSpacing(2);
    row->addWidget(w);
  }
  row->addStretch();
  row->addWidget(loginButton);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addStretch();
  layout->addLayout(top);
  layout->addStretch();
  layout->addLayout(row);
  layout->addSpacing(30);
  return page;
}

QLabel* SigninPageBuilder::text(const char* text, int w, int h, bool light, QWidget* parent) {
  auto* label = sized(new QLabel(LoginWidget::tr(text), parent), w, h);
  setTextColour(label, light ? kLight : kGrey);
  m_ui.texts << label;
  return label;
}

QWidget* SigninPageBuilder::setupPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(40, 0, 40, 20);
  layout->setSpacing(5);
  layout->addSpacing(10);
  layout->addWidget(text("设置", 100, 25, true, page), 0, Qt::AlignLeft);
  layout->addWidget(text("您的电脑即将成为一个网络存储中心，在此之前请先完成一些基础设置。", 520,
                         20, false, page),
                    0, Qt::AlignLeft);
  layout->addSpacing(10);
  pinSection(layout, page);
  layout->addSpacing(10);
  folderSection(layout, page);
  layout->addStretch();
  m_ui.finishButton = sized(new QPushButton(LoginWidget::tr("完成"), page), 75, 25);
  m_ui.finishButton->setObjectName(QStringLiteral("0"));
  QObject::connect(m_ui.finishButton, &QPushButton::clicked, &m_window,
                   &LoginWidget::onOverClicked);
  layout->addWidget(m_ui.finishButton, 0, Qt::AlignRight);
  return page;
}

// The access PIN: switch, reset button and six single-digit boxes. The PIN lives only in the
// boxes; the request thread salts and hashes it (first_use_pin.cpp).
void SigninPageBuilder::pinSection(QVBoxLayout* layout, QWidget* page) {
  layout->addWidget(text("访问密码", 200, 25, true, page), 0, Qt::AlignLeft);
  auto* describe = new QHBoxLayout;
  describe->setSpacing(5);
  describe->setContentsMargins(0, 0, 0, 0);
  describe->addWidget(text("开启此功能，客户端用户访问必须输入密码。", 240, 20, false, page));
  m_ui.helpIcon = sized(new LinkLabel(page), 16, 16);
  m_ui.helpIcon->setPixmap(QPixmap(QStringLiteral(":/login/Login/help.png")));
  m_ui.helpIcon->setScaledContents(true);
  m_ui.helpIcon->setStyleSheet(
      QStringLiteral("QLabel{background-color:transparent;border-radius:8px;}"));
  m_ui.helpIcon->setToolTip(LoginWidget::tr(kPinHelpText));
  // The lambda captures this local pointer instead of the builder, so a click on the icon long
  // after build() does not depend on the builder still existing.
  LoginWidget* window = &m_window;
  QObject::connect(m_ui.helpIcon, &LinkLabel::clicked, window,
                   [window] { window->tip(LoginWidget::tr(kPinHelpText)); });
  describe->addWidget(m_ui.helpIcon);
  describe->addStretch();
  layout->addLayout(describe);

  auto* switchRow = new QHBoxLayout;
  m_ui.pinSwitch = new SwitchButton(m_config, page);
  m_ui.pinSwitch->setFocusPolicy(Qt::NoFocus);
  QObject::connect(m_ui.pinSwitch, &SwitchButton::statusChanged, window,
                   &LoginWidget::OnSwitchBtnChangedSlot);
  m_ui.pinReset = sized(new QPushButton(LoginWidget::tr("修改"), page), 75, 25);
  QObject::connect(m_ui.pinReset, &QPushButton::clicked, window, &LoginWidget::OnUpdatePswBtnSlot);
  switchRow->addWidget(m_ui.pinSwitch);
  switchRow->addSpacing(180);
  switchRow->addWidget(m_ui.pinReset);
  switchRow->addStretch();
  layout->addLayout(switchRow);
  m_ui.pinPanel = pinPanel(page);
  layout->addWidget(m_ui.pinPanel, 0, Qt::AlignLeft);
}

QWidget* SigninPageBuilder::pinPanel(QWidget* page) {
  // The height of 85 holds the prompt (20), the box row (30) and the error label (20) with two
  // gaps of 5, which makes 80; the stretch takes the rest.
  auto* panel = sized(new QWidget(page), 350, 85);
  auto* column = new QVBoxLayout(panel);
  column->setSpacing(5);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(text("请输入6位数字密码", 250, 20, false, panel));
  auto* boxes = sized(new QWidget(panel), 250, 30);
  auto* boxRow = new QHBoxLayout(boxes);
  boxRow->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < kPinBoxes; ++i) {
    auto* edit = sized(new QLineEdit(boxes), 24, 28);
    // The names run from "0" to "5" and match the box's index in pinEdits, so either one leads to
    // the other.
    edit->setObjectName(QString::number(i));
    edit->setAlignment(Qt::AlignCenter);
    edit->setStyleSheet(QStringLiteral(
        "QLineEdit{border:0px;border-bottom:1px solid #dddddd;background-color:transparent;}"));
    // Together with the length limit of 1 this admits a single digit from 0 to 9. The validator is
    // a child of the edit and is deleted with it.
    edit->setValidator(new QIntValidator(0, 9, edit));
    edit->setMaxLength(1);
    edit->setEchoMode(QLineEdit::Password);
    // Neither a click nor the Tab key moves focus into a box by itself, so code has to give it.
    // The window's eventFilter sees the box's events before the box does.
    edit->setFocusPolicy(Qt::NoFocus);
    edit->installEventFilter(&m_window);
    // textEdited fires when the person edits but not on setText, so code can change a box without
    // setting off this slot.
    QObject::connect(edit, &QLineEdit::textEdited, &m_window, &LoginWidget::OnPassEditSlot);
    m_ui.pinEdits << edit;
    boxRow->addWidget(edit);
    boxRow->addStretch();
  }
  m_ui.pinConfirm = sized(new QPushButton(LoginWidget::tr("确定"), panel), 75, 25);
  QObject::connect(m_ui.pinConfirm, &QPushButton::clicked, &m_window,
                   &LoginWidget::OnSetPinBtnClickedSlot);
  auto* entryRow = new QHBoxLayout;
  entryRow->setSpacing(90);
  entryRow->addWidget(boxes);
  entryRow->addWidget(m_ui.pinConfirm);
  entryRow->addStretch();
  column->addLayout(entryRow);
  m_ui.pinError = sized(new QLabel(panel), 200, 20);
  m_ui.pinError->setStyleSheet(QStringLiteral("color: rgb(255, 42, 42);"));
  column->addWidget(m_ui.pinError);
  column->addStretch();
  return panel;
}

// The backup folder: nothing is checked or sent before "完成" (first_use_folder.cpp).
void SigninPageBuilder::folderSection(QVBoxLayout* layout, QWidget* page) {
  layout->addWidget(text("备份目录设置", 200, 25, true, page), 0, Qt::AlignLeft);
  layout->addWidget(text("从其他设备中备份的文件默认被放在以下位置，您也可以将其更改至其他位置。",
                         520, 20, false, page),
                    0, Qt::AlignLeft);
  m_ui.folderEdit = sized(new QLineEdit(page), 250, 25);
  // The path changes only through code: setText still works on a read-only, disabled field, and
  // the button beside it is the person's way to another folder.
  m_ui.folderEdit->setReadOnly(true);
  m_ui.folderEdit->setEnabled(false);
  m_ui.folderEdit->setFocusPolicy(Qt::NoFocus);
  m_ui.folderEdit->setStyleSheet(
      QStringLiteral("QLineEdit{color: #838185;background: #1F1E21;border: 1px solid #131214;}"));
  m_ui.folderButton = sized(new QPushButton(LoginWidget::tr("修改"), page), 75, 25);
  QObject::connect(m_ui.folderButton, &QPushButton::clicked, &m_window,
                   &LoginWidget::onPathClicked);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_ui.folderEdit);
  row->addWidget(m_ui.folderButton);
  row->addStretch();
  layout->addLayout(row);
  layout->addSpacing(5);
  // One sentence split over two labels. It only informs; nothing in this builder hides the folder.
  layout->addWidget(
      text("当您更改至目标位置（目录/文件夹）后，为了确保您的数据的安全存储", 520, 20, false, page),
      0, Qt::AlignLeft);
  layout->addWidget(text("（如：避免误操作删除等），该位置会被设为隐藏。", 520, 20, false, page), 0,
                    Qt::AlignLeft);
}
