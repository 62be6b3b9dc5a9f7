// The privacy and about pages, the new-version indicator and the two web links; the version
// check itself is the version room's (version_check.cpp).
#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "desktop/browser/file_null_widget.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/settings/version_check.h"
#include "platform/settings/settings.h"

namespace {

const char kVersion[] = "1.0.0.5";
const char kLinkStyle[] = "color:#4A81FD;";

void lightText(const QList<QLabel*>& labels) {
  for (QLabel* label : labels) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor("#DFDCE1"));
    label->setPalette(palette);
  }
}

}  // namespace

SettingsLinks settingsLinksFromFile() {
  platform::settings::Settings s;
  std::string error;
  SettingsLinks links;
  if (!platform::settings::Load("", &s, &error)) {
    qWarning("settings: the link hosts cannot be read");
    return links;
  }
  links.webHost = QString::fromStdString(s.web_host);
  links.privacyHost = QString::fromStdString(s.privacy_host);
  links.productId = QString::fromStdString(s.product_id);
  return links;
}

QWidget* SetWidget::buildPrivacyPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(10);
  layout->addWidget(pageHeader(tr("隐私")));
  m_privacyHeading = new QLabel(tr("保护您的隐私"), page);
  m_headings << m_privacyHeading;
  m_privacyPlain = tr(
      "我们重视您的隐私保护，并深知个人信息对您的重要性。我们将通过本政策向您说明该产品将会如何收"
      "集、使用和存储您的个人信息、我们会如何保护您的个人信息以及您享有何种权利。");
  m_privacyText = new QLabel(page);
  m_privacyText->setWordWrap(true);
  m_optionTexts << m_privacyText;
  setPrivacyHtml(m_config->dpiscale);
  auto* link = new ClickedLabel(tr("隐私政策"), page);
  link->setObjectName(QStringLiteral("PrivacyLbl"));
  link->setStyleSheet(QString::fromLatin1(kLinkStyle));
  connect(link, &ClickedLabel::clicked, this, &SetWidget::OpenUrlSlot);
  m_links2 << link;
  lightText({m_titles.last(), m_privacyHeading, m_privacyText});
  layout->addWidget(m_privacyHeading);
  layout->addWidget(m_privacyText);
  layout->addWidget(link);
  layout->addStretch();
  return page;
}

void SetWidget::setPrivacyHtml(double s) {
  m_privacyText->setText(
      QStringLiteral("<p style = 'line-height:%1px'>").arg(static_cast<int>(25 * s)) +
      m_privacyPlain + QStringLiteral("</p>"));
}

QWidget* SetWidget::buildAboutPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(10);
  layout->addWidget(pageHeader(tr("关于")));
  layout->addSpacing(30);
  m_aboutLogo = new QLabel(page);
  m_aboutLogo->setPixmap(QPixmap(QStringLiteral(":/set/Set/setlogo.png")));
  layout->addWidget(m_aboutLogo, 0, Qt::AlignHCenter);
  layout->addSpacing(5);
  m_productLabel = new QLabel(tr("VarnekTessaly(服务端)"), page);
  m_versionLabel = new QLabel(tr("版本：v") + QString::fromLatin1(kVersion), page);
  m_statusHolder = new QWidget(page);
  m_statusHolder->setFixedHeight(20);
  m_statusLabel = new QLabel(tr("您的VarnekTessaly(服务端)已是最新版本"), m_statusHolder);
  m_statusLabel->setAlignment(Qt::AlignCenter);
  m_statusLabel->hide();
  m_checkBtn = new QPushButton(tr("检测更新"), page);
  m_checkBtn->setObjectName(QStringLiteral("0"));
  connect(m_checkBtn, &QPushButton::clicked, this, &SetWidget::OnCheckVersion);
  auto* code = new ClickedLabel(tr("开源代码许可"), page);
  code->setStyleSheet(QString::fromLatin1(kLinkStyle));
  connect(code, &ClickedLabel::clicked, this, [this] { m_host->showCodeWidget(); });
  auto* agreement = new ClickedLabel(tr("Varnek许可和服务协议"), page);
  agreement->setObjectName(QStringLiteral("LinkLabel"));
  agreement->setStyleSheet(QString::fromLatin1(kLinkStyle));
  connect(agreement, &ClickedLabel::clicked, this, &SetWidget::OpenUrlSlot);
  m_links2 << code << agreement;
  m_noticeLine = new QLabel(tr("Copyright © Varnek"), page);
  m_noticeLine->setStyleSheet(QStringLiteral("color:#838185;"));
  m_noticeLine->setFont(dpiFont(m_config->dpiscale));
  lightText({m_titles.last(), m_productLabel, m_versionLabel, m_statusLabel});
  for (QLabel* l : {m_productLabel, m_versionLabel, m_statusLabel, m_noticeLine}) {
    l->setAlignment(Qt::AlignCenter);
  }
  m_optionTexts << m_productLabel << m_versionLabel << m_statusLabel << m_checkBtn;
  for (QWidget* w : {static_cast<QWidget*>(m_productLabel), static_cast<QWidget*>(m_versionLabel),
                     m_statusHolder}) {
    layout->addWidget(w, 0, Qt::AlignHCenter);
  }
  layout->addSpacing(10);
  layout->addWidget(m_checkBtn, 0, Qt::AlignHCenter);
  layout->addStretch();
  for (QLabel* l : {static_cast<QLabel*>(code), static_cast<QLabel*>(agreement), m_noticeLine}) {
    l->setAlignment(Qt::AlignCenter);
    layout->addWidget(l, 0, Qt::AlignHCenter);
  }
  return page;
}

void SetWidget::scaleInfoPages(double s) {
  scaled(m_privacyHeading, 0, 20, s);
  scaled(m_privacyText, 300, 100, s);
  setPrivacyHtml(s);
  const QList<QPair<QWidget*, QSize>> sizes = {
      {m_links2[0], {70, 20}},     {m_links2[1], {100, 20}},    {m_links2[2], {200, 20}},
      {m_productLabel, {180, 20}}, {m_versionLabel, {120, 20}}, {m_statusHolder, {260, 22}},
      {m_statusLabel, {260, 20}},  {m_checkBtn, {95, 25}},      {m_noticeLine, {240, 20}}};
  for (const auto& [w, size] : sizes) scaled(w, size.width(), size.height(), s);
  // The logo grows with the page: the larger drawing above 1.5, as the other pictures.
  const int side = static_cast<int>(64 * s);
  const QPixmap logo(s > 1.5 ? QStringLiteral(":/set/Set/setlogo_2x.png")
                             : QStringLiteral(":/set/Set/setlogo.png"));
  m_aboutLogo->setPixmap(
      logo.size() == QSize(side, side)
          ? logo
          : logo.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  m_aboutLogo->setFixedSize(side, side);
  m_stack->widget(3)->update();
}

void SetWidget::setNewVersion(bool found, QString version, QString path) {
  m_versions->offerNewVersion(found, version, path);
}

void SetWidget::OpenUrlSlot() {
  const QString name = sender() ? sender()->objectName() : QString();
  QString url;
  if (name == QLatin1String("LinkLabel")) {
    url = QStringLiteral("https://%1:443/doc/allowance.html").arg(m_links.webHost);
  } else if (name == QLatin1String("PrivacyLbl")) {
    url = QStringLiteral("https://%1/products/%2.html").arg(m_links.privacyHost, m_links.productId);
  }
  emit OnLinkOpenUrlSignal(url);
}

void SetWidget::setUpdateFlow(UpdateFlow* flow) { m_versions->setUpdateFlow(flow); }

void SetWidget::OnCheckVersion() { m_versions->check(); }

void SetWidget::OnUpdateVersion(QString version, QString path) {
  Q_UNUSED(version);
  m_versions->install(path);
}
