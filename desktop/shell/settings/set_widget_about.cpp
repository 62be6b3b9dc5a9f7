// The about and privacy pages' named calls: the new-version indicator and the version check
// forward to the version room (version_check.cpp); the two web links.
#include "desktop/foundation/web_pages.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/settings/version_check.h"

void SetWidget::setNewVersion(bool found, QString version, QString path) {
  m_versions->offerNewVersion(found, version, path);
}

void SetWidget::OpenUrlSlot() {
  const QString name = sender() ? sender()->objectName() : QString();
  QString url;
  if (name == QLatin1String("LinkLabel")) {
    url = agreementPageAddress(m_links.webHost);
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
