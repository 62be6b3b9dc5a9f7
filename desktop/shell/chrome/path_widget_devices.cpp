// The backup-device filter of the tool bar: the combo box, its label and its filling from the
// server's list of backup clients.
#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>

#include "desktop/browser/browser_host.h"
#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/backup_threads.h"
#include "desktop/foundation/display_name.h"
#include "desktop/foundation/records.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/chrome/chrome_host.h"
#include "desktop/shell/chrome/path_widget.h"
#include "desktop/widgets/widget_kit.h"

namespace {
constexpr int kDeviceWeight = 57;
}  // namespace

// The box starts hidden with a single entry that carries no user data, so currentDeviceUuid()
// gives an empty string until onCheckUuidOver() has filled in real clients. The signals are not
// connected here; connectCombo() does that.
QWidget* PathWidget::buildDeviceBox() {
  m_deviceBox = new QWidget(m_middle);
  m_deviceBox->setFixedSize(130, 30);
  m_combo = new QComboBox(m_deviceBox);
  m_combo->setView(new QListView(m_combo));
  m_combo->setFixedSize(130, 30);
  m_combo->addItem(tr("所有设备"));
  m_combo->setToolTip(tr("所有设备"));
  QPalette palette = m_combo->palette();
  palette.setColor(QPalette::WindowText, QColor("#404040"));
  m_combo->setPalette(palette);
  auto* layout = new QHBoxLayout(m_deviceBox);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_combo);

  // The label draws the chosen name elided; the combo box's own text would be cut.
  m_comboLabel = new QLabel(m_combo);
  // The label covers most of the combo box, so clicks must fall through it or they would not open
  // the list.
  m_comboLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_comboLabel->setStyleSheet("color:#DEDCE1; background-color:#1F1E21;");
  // For the 130 x 30 box this is 90 x 28 at (1, 1): a 1 px edge stays visible and 39 px on the
  // right stay free for the drop-down arrow.
  m_comboLabel->setGeometry(1, 1, m_combo->width() - 40, m_combo->height() - 2);
  m_comboLabel->setText(m_combo->currentText());
  m_deviceBox->hide();
  return m_deviceBox;
}

// Keeps both handles so that disconnectCombo() can cut exactly these two connections. Assigning
// the list drops older handles, so a second call without disconnectCombo() between would make one
// choice refresh twice.
void PathWidget::connectCombo() {
  ChromeHost* host = m_host;
  m_comboConnections = {connect(m_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                                [host] { host->onRefresh(); }),
                        connect(m_combo, &QComboBox::currentTextChanged, this,
                                &PathWidget::OnComboBoxCurrentTextChanged)};
}

void PathWidget::disconnectCombo() {
  for (const QMetaObject::Connection& c : m_comboConnections) disconnect(c);
  m_comboConnections.clear();
}

QString PathWidget::currentDeviceUuid() const {
  return m_combo->currentData(Qt::UserRole).toString();
}

// Looks the chosen uuid up in the stored client list and returns the first match's client; an
// empty string means no entry matched.
QString PathWidget::selectedClientUuids() const {
  const QString uuid = currentDeviceUuid();
  for (const VarnekPC::UuidnameInfo& info : m_config->clientlist)
    if (info.uuid == uuid) return info.client;
  return QString();
}

// The thread object deletes itself once its run has finished, so no pointer to it is kept; the
// answer arrives through one of the two slots.
void PathWidget::onCheckUuid() {
  auto* thread = new BakUserListThread(m_config, m_errorHandle);
  connect(thread, &BakUserListThread::myfinished, this, &PathWidget::onCheckUuidOver);
  connect(thread, &BakUserListThread::myerror, this, &PathWidget::onCheckUuidError);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start(QThread::InheritPriority);
}

void PathWidget::onCheckUuidOver(QVariant var) {
  // Must be read before clear(), which drops the item data it comes from.
  const QString kept = currentDeviceUuid();
  // A refill is no choice of the user's: it must not reload the list.
  disconnectCombo();
  // The whole list is stored, including the clients skipped below; selectedClientUuids() searches
  // this copy.
  m_config->clientlist = var.value<VarnekPC::UuidnameInfoList>();
  m_combo->clear();
  const FileType type = fileType();
  bool matched = false;
  for (const VarnekPC::UuidnameInfo& info : m_config->clientlist) {
    if (info.client == "win") continue;
    if (info.client == "ios" && (type == FileType::kAudio || type == FileType::kDocuments))
      continue;
    // The box shows names only; the choice is read by uuid.
    const QString shown = displayName(info.display_name);
    m_combo->addItem(shown, info.uuid);
    const int index = m_combo->count() - 1;
    m_combo->setItemData(index, shown, Qt::ToolTipRole);
    if (info.uuid == kept) {
      m_combo->setCurrentIndex(index);
      matched = true;
    }
  }
  // The earlier device is gone or filtered out for this file type: fall back to the first row.
  // With no rows at all the box simply has no current entry.
  if (!matched) m_combo->setCurrentIndex(0);
  // Reconnecting only after the selection is settled keeps the refill silent. The label therefore
  // missed the change, and refreshDeviceBox() has to set it.
  connectCombo();
  refreshDeviceBox();
}

// A failed request is only logged, with the known secrets handed to loggableAnswer(); the box and
// the stored list keep their previous content.
void PathWidget::onCheckUuidError(int code, QString msg) {
  qDebug().noquote() << "get uuid error:" + loggableAnswer(QString::number(code) + " " + msg,
                                                           knownSecrets(m_config));
}

void PathWidget::showDeviceLabel(const QString& text) {
  m_comboLabel->setText(
      elidedText(text, m_comboLabel->width(), m_comboLabel->font(), Qt::ElideRight));
  m_combo->setToolTip(text);
}

void PathWidget::OnComboBoxCurrentTextChanged(QString text) { showDeviceLabel(text); }

// Fonts are stored per item, so rows added by a refill have none until this runs; call it after
// filling as well as after a scale change.
void PathWidget::refreshDeviceBox() {
  const QFont font = dpiFont(kitScale(m_config), kDeviceWeight, kitFontFamily());
  for (int i = 0; i < m_combo->count(); ++i) m_combo->setItemData(i, font, Qt::FontRole);
  m_combo->setStyleSheet(kitStyleSheet(kitScale(m_config) > 1.5
                                           ? QStringLiteral(":/qss/Qss/QComboBox2x.qss")
                                           : QStringLiteral(":/qss/Qss/QComboBox.qss")));
  showDeviceLabel(m_combo->currentText());
}
