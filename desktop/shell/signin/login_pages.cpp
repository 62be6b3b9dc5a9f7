#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/signin/link_label.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/signin/page_helpers.h"
#include "desktop/widgets/no_network_message_box.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/switch_button.h"

using namespace signin_pages;

QWidget* LoginWidget::buildWelcomePage() {
  auto* page = new QWidget;
  auto* picture = sized(new QLabel(page), 280, 280);
  picture->setPixmap(QPixmap(QStringLiteral(":/login/Login/pic2.png")));
  picture->setScaledContents(true);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 20, 0, 0);
  column->setSpacing(5);
  auto* welcome = sized(new QLabel(tr("欢迎使用VarnekTessaly(服务端)"), page), 240, 25);
  setTextColour(welcome, kLight);
  m_texts << welcome;
  column->addWidget(welcome);
  column->addSpacing(30);
  for (const char* line : {"VarnekTessaly(服务端)可以帮您随时快速、",
                           "安全地访问服务端设备上的文档，还可以", "进行自动备份和快速分享。"}) {
    auto* label = sized(new QLabel(tr(line), page), 240, 20);
    setTextColour(label, kGrey);
    m_texts << label;
    column->addWidget(label);
  }
  column->addStretch();
  auto* top = new QHBoxLayout;
  top->setContentsMargins(50, 0, 0, 0);
  top->setSpacing(20);
  top->addWidget(picture);
  top->addLayout(column);
  top->addStretch();

  m_agreeBox = sized(new QCheckBox(page), 20, 20);
  m_agreeBox->setFocusPolicy(Qt::NoFocus);
  auto* prompt = new LinkLabel(tr("阅读并同意"), page);
  auto* link = new LinkLabel(tr("Varnek许可和服务协议"), page);
  link->setObjectName(QStringLiteral("LinkLabel"));
  auto* conjunction = new QLabel(tr("及"), page);
  auto* privacy = new LinkLabel(tr("隐私政策"), page);
  privacy->setObjectName(QStringLiteral("PrivacyLbl"));
  m_loginButton = sized(new QPushButton(tr("登录使用"), page), 100, 25);
  m_loginButton->setObjectName(QStringLiteral("0"));
  for (QLabel* label : {static_cast<QLabel*>(prompt), conjunction}) setTextColour(label, kGrey);
  for (QLabel* label : {static_cast<QLabel*>(link), static_cast<QLabel*>(privacy)}) {
    setTextColour(label, kLink);
  }
  m_texts << prompt << link << conjunction << privacy;
  m_agreementRow = {m_agreeBox, prompt, link, conjunction, privacy};
  connect(m_agreeBox, &QCheckBox::stateChanged, this,
          [this](int state) { m_loginButton->setEnabled(state != Qt::Unchecked); });
  connect(prompt, &LinkLabel::clicked, m_agreeBox, &QCheckBox::toggle);
  connect(link, &LinkLabel::clicked, this, &LoginWidget::OpenUrlSlot);
  connect(privacy, &LinkLabel::clicked, this, &LoginWidget::OpenUrlSlot);
  connect(m_loginButton, &QPushButton::clicked, this, &LoginWidget::onLoginClicked);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(40, 0, 40, 0);
  row->setSpacing(0);
  row->addWidget(m_agreeBox);
  row->addSpacing(1);
  row->addWidget(prompt);
  for (QWidget* w : {static_cast<QWidget*>(link), static_cast<QWidget*>(conjunction),
                     static_cast<QWidget*>(privacy)}) {
    row->addSpacing(2);
    row->addWidget(w);
  }
  row->addStretch();
  row->addWidget(m_loginButton);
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

QLabel* LoginWidget::makeText(const char* text, int w, int h, bool light, QWidget* parent) {
  auto* label = sized(new QLabel(tr(text), parent), w, h);
  setTextColour(label, light ? kLight : kGrey);
  m_texts << label;
  return label;
}

QWidget* LoginWidget::buildSetupPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(40, 0, 40, 20);
  layout->setSpacing(5);
  layout->addSpacing(10);
  layout->addWidget(makeText("设置", 100, 25, true, page), 0, Qt::AlignLeft);
  layout->addWidget(makeText("您的电脑即将成为一个网络存储中心，在此之前请先完成一些基础设置。",
                             520, 20, false, page),
                    0, Qt::AlignLeft);
  layout->addSpacing(10);
  buildPinSection(layout, page);
  layout->addSpacing(10);
  buildFolderSection(layout, page);
  layout->addStretch();
  m_finishButton = sized(new QPushButton(tr("完成"), page), 75, 25);
  m_finishButton->setObjectName(QStringLiteral("0"));
  connect(m_finishButton, &QPushButton::clicked, this, &LoginWidget::onOverClicked);
  layout->addWidget(m_finishButton, 0, Qt::AlignRight);
  return page;
}

void LoginWidget::buildUi() {
  m_titleBar = new QWidget(this);
  m_titleBar->setProperty(kBaseSize, QSize(-1, 35));
  auto* title = sized(new QLabel(tr("VarnekTessaly(服务端)"), m_titleBar), 200, 20);
  setTextColour(title, kLight);
  m_texts << title;
  auto* minButton = new SPushButton(m_titleBar);
  auto* closeButton = new SPushButton(m_titleBar);
  m_minButton = minButton;
  m_closeButton = closeButton;
  connect(minButton, &QPushButton::clicked, this, &QWidget::hide);
  connect(closeButton, &QPushButton::clicked, this, &LoginWidget::onClose);
  auto* bar = new QHBoxLayout(m_titleBar);
  bar->setContentsMargins(11, 1, 10, 0);
  bar->setSpacing(10);
  bar->addWidget(title, 0, Qt::AlignVCenter);
  bar->addStretch();
  bar->addWidget(minButton, 0, Qt::AlignVCenter);
  bar->addWidget(closeButton, 0, Qt::AlignVCenter);

  m_stack = new QStackedWidget(this);
  m_stack->addWidget(buildWelcomePage());
  m_stack->addWidget(buildSetupPage());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  layout->addWidget(m_titleBar);
  layout->addWidget(m_stack);
  m_stack->installEventFilter(this);

  m_overlay = new QWidget(this);
  m_overlay->setStyleSheet(QStringLiteral("QWidget{background-color: #50050505;}"));
  if (m_config->isfirstuse) {
    m_agreeBox->setChecked(false);
  } else {
    showAgreement(false);
  }
  m_pinPanel->hide();
  m_pinReset->hide();
  m_overlay->hide();
  setDpiScale(m_scale);
  m_finishButton->setFocus();
}

void LoginWidget::showAgreement(bool shown) {
  for (QWidget* w : m_agreementRow) w->setVisible(shown);
  m_agreeBox->setChecked(!shown);
  m_loginButton->setEnabled(!shown);
}

void LoginWidget::showBusyOverlay(bool shown) {
  if (!shown) {
    m_overlay->hide();
    return;
  }
  m_overlay->setGeometry(rect().adjusted(1, 1, -1, -1));
  m_overlay->raise();
  m_overlay->show();
}

void LoginWidget::showNoNetworkBox() {
  if (m_noNetwork == nullptr) {
    m_noNetwork = new NoNetworkMessageBox(this, m_config);
    m_noNetwork->setWindowModality(Qt::WindowModal);
  }
  m_noNetwork->moveToParentCenter();
  m_noNetwork->show();
}

void LoginWidget::resetLogin() {
  m_config->clearLogin();
  for (QWidget* w : m_agreementRow) w->show();
  m_agreeBox->setChecked(false);
  m_stack->setCurrentIndex(0);
  m_loginButton->setEnabled(false);
  const QSignalBlocker blocker(m_pinSwitch);
  m_pinSwitch->setChecked(false);
  m_pinPanel->hide();
  show();
}

void LoginWidget::setDpiScale(double scale) {
  m_scale = scale;
  setFixedSize(int(660 * scale), int(450 * scale));
  setDragHeight(int(36 * scale));
  const QFont font = dpiFont(scale, 57);
  for (QWidget* w : findChildren<QWidget*>()) {
    const QSize base = w->property(kBaseSize).toSize();
    if (base.height() > 0 && base.width() < 0) w->setFixedHeight(int(base.height() * scale));
    if (base.width() > 0) w->setFixedSize(int(base.width() * scale), int(base.height() * scale));
    // The mapped CJK font runs wider than the one the sizes were drawn for: never cut a text.
    if (auto* label = qobject_cast<QLabel*>(w);
        label != nullptr && base.width() > 0 && !label->text().isEmpty()) {
      const int needed = QFontMetrics(dpiFont(scale, 57)).horizontalAdvance(label->text()) + 2;
      if (needed > label->width()) label->setFixedWidth(needed);
    }
  }
  for (QLabel* label : m_texts) {
    QFont f = font;
    f.setUnderline(label->objectName() == QLatin1String("LinkLabel") ||
                   label->objectName() == QLatin1String("PrivacyLbl"));
    label->setFont(f);
    if (label->property(kBaseSize).isNull()) {
      label->setFixedSize(QFontMetrics(f).horizontalAdvance(label->text()), int(20 * scale));
    }
  }
  for (QWidget* w : {static_cast<QWidget*>(m_pinError), static_cast<QWidget*>(m_pinReset),
                     static_cast<QWidget*>(m_pinConfirm), static_cast<QWidget*>(m_folderEdit),
                     static_cast<QWidget*>(m_folderButton), static_cast<QWidget*>(m_finishButton),
                     static_cast<QWidget*>(m_loginButton)}) {
    w->setFont(font);
  }
  m_pinSwitch->setDpiScale(scale);
  if (m_overlay->isVisible()) m_overlay->resize(int(660 * scale), int(450 * scale));
  const bool big = scale > 1.5;
  auto* closeButton = static_cast<SPushButton*>(m_closeButton);
  auto* minButton = static_cast<SPushButton*>(m_minButton);
  const QString x = big ? QStringLiteral("_2x") : QString();
  closeButton->setNormalPixmap(":/login/Login/close" + x + ".png");
  closeButton->setHoverPixmap(":/login/Login/close_h" + x + ".png");
  closeButton->setPressedPixmap(":/login/Login/close_p" + x + ".png");
  const QString min = big ? QStringLiteral("Minimize") : QStringLiteral("min");
  minButton->setNormalPixmap(":/login/Login/" + min + x + ".png");
  minButton->setHoverPixmap(":/login/Login/" + min + "_h" + x + ".png");
  minButton->setPressedPixmap(":/login/Login/" + min + "_p" + x + ".png");
  m_agreeBox->setFixedWidth(big ? 30 : 16);
  QFile qss(big ? QStringLiteral(":/qss/Qss/ChecekBox2x.qss")
                : QStringLiteral(":/qss/Qss/ChecekBox1x.qss"));
  m_agreeBox->setStyleSheet(qss.open(QIODevice::ReadOnly) ? QString::fromUtf8(qss.readAll())
                                                          : QString());
  m_agreeBox->setProperty("qssName", qss.fileName());
}
