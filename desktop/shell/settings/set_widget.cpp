/*
 * Builds the settings panel, wires its pages and slides it in and out at the frame's right edge.
 * The constructor creates the pages, then the rooms that work on their widgets, then the stack,
 * whose indexes the menu relies on: 0 menu, 1 options, 2 privacy, 3 about. `m_shown` tells whether
 * the panel is meant to be open, and `m_animating` keeps a second slide from starting while the
 * first waits in its nested event loop. A new scale comes in through setDpiScale, which passes it
 * to the pages and then to the fonts.
 */
#include "desktop/shell/settings/set_widget.h"

#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/browser/file_null_widget.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/settings/backup_folder_move.h"
#include "desktop/shell/settings/device_settings.h"
#include "desktop/shell/settings/option_choices.h"
#include "desktop/shell/settings/version_check.h"
#include "desktop/widgets/my_password_dialog.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/switch_button.h"

namespace {

constexpr int kPanelWidth = 350;
constexpr int kAnimationMs = 500;
const char kPanelTipIcon[] = ":/common/Common/tip.png";

}  // namespace

// Outside any namespace: Q_INIT_RESOURCE declares the rcc function at the enclosing scope.
static void initSettingsResources() { Q_INIT_RESOURCE(tessaly_settings); }

SetWidget::SetWidget(QWidget* frame, SettingsHost* host, SettingsRequests* requests,
                     SettingsStore* config, ErrorHandle* errorHandle, const SettingsLinks& links)
    : QWidget(nullptr),
      m_host(host),
      m_requests(requests),
      m_config(config),
      m_links(links),
      m_frame(frame) {
  // Comes before the page builders, which load pixmaps from resource paths; a path that is not
  // registered yet gives an empty pixmap.
  initSettingsResources();
  QWidget* menu = buildMenuPage(&m_looks, &m_menuEntries, &m_redDot);
  QWidget* options = buildOptionsPage(&m_options, &m_looks, m_config);
  QWidget* privacy = buildPrivacyPage(&m_info, &m_looks, m_config->dpiscale);
  QWidget* about = buildAboutPage(&m_info, &m_looks, m_config->dpiscale);
  // The rooms keep references to `m_options` and connect its widgets in their constructors, so the
  // builders must have filled it by now.
  m_choices = std::make_unique<OptionChoices>(*this, m_options, host, config);
  m_device =
      std::make_unique<DeviceSettings>(*this, m_options, host, requests, config, errorHandle);
  m_folderMove = std::make_unique<BackupFolderMove>(*this, host, requests, config);
  m_versions = std::make_unique<VersionCheck>(*this, host, config);
  connectPages();
  applyFonts(m_config->dpiscale);
  m_stack = new QStackedWidget(this);
  // This order fixes the page indexes used in onTypeBtnClicked and setDpiScale.
  for (QWidget* page : {menu, options, privacy, about}) m_stack->addWidget(page);
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_stack);
  // A missing sheet leaves the panel unstyled.
  QFile sheet(QStringLiteral(":/qss/Qss/SetWidget.qss"));
  if (sheet.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(sheet.readAll()));
  setParent(frame);
  // The closed position: no width, at the frame's right edge, where the opening slide starts.
  setGeometry(frame->width(), 0, 0, 0);
  hide();
  m_animation = new QPropertyAnimation(this, "geometry", this);
  m_animation->setDuration(kAnimationMs);
  // The slide's end was aimed at the frame of its start; the frame may have changed since (a DPI
  // change re-fits the panel meanwhile), and the slide's last step must not undo that.
  connect(m_animation, &QPropertyAnimation::finished, this, [this] {
    if (m_shown) setGeometry(openRect(m_scale));
  });
  connect(this, &SetWidget::movebackpathover, this, &SetWidget::OnMoveBackPathOver,
          Qt::QueuedConnection);
  connect(this, &SetWidget::OnLinkOpenUrlSignal, this,
          [this](QString url) { m_host->showCode2Widget(url); });
}

// Defined here because the unique_ptr members need the rooms' complete types, which the header
// only declares.
SetWidget::~SetWidget() = default;

// The menu, the back buttons, the backup rows and the about and privacy pages. The rooms wire
// the options page's other rows.
void SetWidget::connectPages() {
  // The first back button closes the panel and the others return to the menu, so the menu page has
  // to be built before the rest.
  connect(m_looks.backButtons.first(), &SPushButton::clicked, this, &SetWidget::trayHide);
  for (SPushButton* back : m_looks.backButtons.mid(1)) {
    connect(back, &SPushButton::clicked, this, &SetWidget::onBackFirstClicked);
  }
  for (QPushButton* entry : m_menuEntries) {
    connect(entry, &QPushButton::clicked, this, &SetWidget::onTypeBtnClicked);
  }
  connect(m_options.backupBtn, &QPushButton::clicked, this, &SetWidget::OnBackupBtnClickedSlot);
  connect(m_options.moveBtn, &QPushButton::clicked, this, &SetWidget::OnBackupMoveBtnClickedSlot);
  connect(m_info.privacyLink, &ClickedLabel::clicked, this, &SetWidget::OpenUrlSlot);
  connect(m_info.checkBtn, &QPushButton::clicked, this, &SetWidget::OnCheckVersion);
  connect(m_info.codeLink, &ClickedLabel::clicked, this, [this] { m_host->showCodeWidget(); });
  connect(m_info.agreementLink, &ClickedLabel::clicked, this, &SetWidget::OpenUrlSlot);
}

QRect SetWidget::openRect(double scale) const {
  const int width = static_cast<int>(kPanelWidth * scale);
  const int x = static_cast<int>(m_frame->width() - kPanelWidth * scale);
  return QRect(x, 0, width, m_frame->height());
}

// Returns only when the slide has ended, but other events are handled meanwhile, so the panel's
// state may have changed by then. The loop is connected before the start so that the end cannot be
// missed.
void SetWidget::animateTo(const QRect& from, const QRect& to) {
  if (m_animation->state() == QAbstractAnimation::Running) m_animation->stop();
  m_animation->setStartValue(from);
  m_animation->setEndValue(to);
  QEventLoop loop;
  connect(m_animation, &QPropertyAnimation::finished, &loop, &QEventLoop::quit);
  m_animation->start();
  loop.exec();
}

void SetWidget::toggleVisible() {
  if (m_animating) return;
  if (m_shown) {
    slideOut();
    return;
  }
  m_animating = true;
  // Set before the slide, so that a resize during it, and the handler at its end, already treat
  // the panel as open.
  m_shown = true;
  show();
  m_device->showStoredPin();
  const int h = m_frame->height();
  setFixedHeight(h);
  animateTo(QRect(m_frame->width(), 0, 0, h), openRect(m_scale));
  m_animating = false;
}

void SetWidget::slideOut() {
  if (m_animating) return;
  m_animating = true;
  // Cleared before the slide; otherwise the finished handler would put the panel back in its open
  // place.
  m_shown = false;
  const int h = m_frame->height();
  animateTo(openRect(m_scale), QRect(m_frame->width(), 0, 0, h));
  hide();
  // The next opening starts at the menu. Switching after hide() keeps the change out of sight.
  m_stack->setCurrentIndex(0);
  m_animating = false;
}

void SetWidget::trayHide() {
  // slideOut itself does not check whether the panel is open, so this keeps a press outside a
  // closed panel from starting a slide.
  if (m_shown) slideOut();
}

void SetWidget::OnMainWindowPressed() { QTimer::singleShot(50, this, &SetWidget::trayHide); }

// Closes without a slide and without waiting for a running one, which plays on unseen; its
// finished handler finds `m_shown` false and leaves the geometry alone.
void SetWidget::hideNow() {
  m_shown = false;
  hide();
  m_stack->setCurrentIndex(0);
}

void SetWidget::DelayedResizeSlot() { onSizeChanged(); }

void SetWidget::onSizeChanged(QSize) {
  if (!m_shown) return;
  setFixedHeight(m_frame->height());
  setGeometry(openRect(m_config->dpiscale));
}

void SetWidget::onBackFirstClicked() { m_stack->setCurrentIndex(0); }

void SetWidget::onTypeBtnClicked() {
  bool ok = false;
  // The menu entries carry their index as object name. A name that is not a number, or a call
  // without a sender, leaves `ok` false and does nothing.
  const int index = sender() ? sender()->objectName().toInt(&ok) : -1;
  if (!ok) return;
  switch (index) {
    case 0:
      if (!m_host->isNetworkUp()) {
        message(tr("网络未连接，请先检查您的网络。"));
        return;
      }
      // The stored choices are in place before the page appears, while the name and PIN state
      // follow when their answers arrive.
      queryPinState();
      queryHostName();
      m_choices->showStoredChoices();
      m_stack->setCurrentIndex(1);
      return;
    case 1:
      m_stack->setCurrentIndex(2);
      return;
    case 2:
      m_stack->setCurrentIndex(3);
      m_versions->aboutPageOpened();
      return;
    case 3: {
      // A staging server adds one path segment between the host and the page.
      const bool staging = m_config->m_httpConf.serverinfo.is_staging;
      emit OnLinkOpenUrlSignal(QStringLiteral("https://") + m_links.webHost +
                               (staging ? QStringLiteral("/staging") : QString()) +
                               QStringLiteral("/banner/pxv/help/page.html"));
      return;
    }
    default:
      return;
  }
}

// The pages are scaled before the fonts, because applyFonts fits the folder paths to label widths
// that scaleOptionsPage has just set.
void SetWidget::setDpiScale(double s) {
  m_scale = s;
  const int width = static_cast<int>(kPanelWidth * s);
  m_stack->setFixedWidth(width);
  for (int i = 0; i < m_stack->count(); ++i) m_stack->widget(i)->setFixedWidth(width);
  m_looks.scale(s);
  scaleMenuPage(m_menuEntries, m_redDot, s);
  scaleOptionsPage(m_options, s);
  scaleInfoPages(m_info, s);
  m_stack->widget(3)->update();
  m_device->setDpiScale(s);
  m_options.uwpSwitch->setDpiScale(s);
  applyFonts(s);
}

// Takes the paths from the tooltips, since the label texts may already be shortened. Needs the
// pages to exist, but not the stack.
void SetWidget::applyFonts(double s) {
  m_looks.applyFonts(s, m_config->dpiscale);
  // The folders fit the labels' new width and font.
  showFolder(m_options.backupLabel, m_options.backupLabel->toolTip());
  showFolder(m_options.oldBackupLabel, m_options.oldBackupLabel->toolTip());
}

// Fills the background by hand, as a plain QWidget subclass does not draw one from a style sheet
// by itself.
void SetWidget::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1F, 0x1E, 0x21));
  painter.drawRect(rect());
}

void SetWidget::message(const QString& text) {
  SMessageBox::showMessage(this, tr("提示"), text, 0, QString::fromLatin1(kPanelTipIcon));
}
