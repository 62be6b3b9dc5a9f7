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
#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/backup_folder_move.h"
#include "desktop/shell/settings/version_check.h"
#include "desktop/widgets/my_password_dialog.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/switch_button.h"

namespace {

constexpr int kPanelWidth = 350;
constexpr int kAnimationMs = 500;
const char kTipIcon[] = ":/common/Common/tip.png";
const char kEntryStyle[] =
    "QPushButton{border:none; color:#DFDCE1; text-align:left; padding-left:35px; "
    "background-color:transparent;}"
    "QPushButton:hover{border:none; text-align:left; padding-left:35px; "
    "background-color:#28324D;}"
    "QPushButton:pressed{border:none; color:#FFFFFF; text-align:left; padding-left:35px; "
    "background-color:#4A81FD;}";

}  // namespace

// Outside any namespace: Q_INIT_RESOURCE declares the rcc function at the enclosing scope.
static void initSettingsResources() { Q_INIT_RESOURCE(tessaly_settings); }

SetWidget::SetWidget(QWidget* frame, SettingsHost* host, SettingsRequests* requests,
                     SettingsStore* config, ErrorHandle* errorHandle, const SettingsLinks& links)
    : QWidget(nullptr),
      m_host(host),
      m_requests(requests),
      m_config(config),
      m_folderMove(std::make_unique<BackupFolderMove>(*this, host, requests, config)),
      m_versions(std::make_unique<VersionCheck>(*this, host, config)),
      m_errorHandle(errorHandle),
      m_links(links),
      m_frame(frame) {
  initSettingsResources();
  QWidget* menu = buildMenuPage();
  QWidget* options = buildOptionsPage();
  QWidget* privacy = buildPrivacyPage();
  QWidget* about = buildAboutPage();
  applyFonts(m_config->dpiscale);
  m_stack = new QStackedWidget(this);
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
  setGeometry(frame->width(), 0, 0, 0);
  hide();
  m_animation = new QPropertyAnimation(this, "geometry", this);
  m_animation->setDuration(kAnimationMs);
  connect(this, &SetWidget::movebackpathover, this, &SetWidget::OnMoveBackPathOver,
          Qt::QueuedConnection);
  connect(this, &SetWidget::OnLinkOpenUrlSignal, this,
          [this](QString url) { m_host->showCode2Widget(url); });
}

SetWidget::~SetWidget() = default;

QWidget* SetWidget::pageHeader(const QString& title) {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setSpacing(5);
  row->setContentsMargins(0, 0, 0, 0);
  auto* back = new SPushButton(header);
  connect(back, &SPushButton::clicked, this, &SetWidget::onBackFirstClicked);
  m_backButtons << back;
  auto* label = new QLabel(title, header);
  m_titles << label;
  row->addWidget(back);
  row->addWidget(label);
  row->addStretch();
  return header;
}

QWidget* SetWidget::buildMenuPage() {
  auto* page = new QWidget;
  auto* header = new QWidget(page);
  auto* row = new QHBoxLayout(header);
  row->setSpacing(5);
  row->setContentsMargins(10, 0, 0, 0);
  auto* close = new SPushButton(header);
  connect(close, &SPushButton::clicked, this, &SetWidget::trayHide);
  m_backButtons << close;
  auto* title = new QLabel(tr("设置"), header);
  title->setStyleSheet(QStringLiteral("color:#DFDCE1;"));
  m_titles << title;
  row->addWidget(close);
  row->addWidget(title);
  row->addStretch();
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 20, 0, 0);
  layout->addWidget(header);
  layout->addSpacing(20);
  const QStringList texts = {tr("选项"), tr("隐私"), tr("关于"), tr("帮助")};
  for (int i = 0; i < texts.size(); ++i) {
    auto* entry = new QPushButton(texts[i], page);
    entry->setFlat(true);
    entry->setObjectName(QString::number(i));
    entry->setStyleSheet(QString::fromLatin1(kEntryStyle));
    connect(entry, &QPushButton::clicked, this, &SetWidget::onTypeBtnClicked);
    m_menuEntries << entry;
    layout->addWidget(entry);
  }
  m_redDot = new QLabel(m_menuEntries[2]);
  m_redDot->setPixmap(QPixmap(QStringLiteral(":/set/Set/red.png")));
  m_redDot->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_redDot->move(65, 10);
  m_redDot->hide();
  layout->addStretch();
  return page;
}

QRect SetWidget::openRect(double scale) const {
  const int width = static_cast<int>(kPanelWidth * scale);
  const int x = static_cast<int>(m_frame->width() - kPanelWidth * scale);
  return QRect(x, 0, width, m_frame->height());
}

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
  m_shown = true;
  show();
  m_pinSwitch->setChecked(m_config->haspin);
  m_resetPinBtn->setVisible(m_config->haspin);
  const int h = m_frame->height();
  setFixedHeight(h);
  animateTo(QRect(m_frame->width(), 0, 0, h), openRect(m_scale));
  m_animating = false;
}

void SetWidget::slideOut() {
  if (m_animating) return;
  m_animating = true;
  m_shown = false;
  const int h = m_frame->height();
  animateTo(openRect(m_scale), QRect(m_frame->width(), 0, 0, h));
  hide();
  m_stack->setCurrentIndex(0);
  m_animating = false;
}

void SetWidget::trayHide() {
  if (m_shown) slideOut();
}

void SetWidget::OnMainWindowPressed() { QTimer::singleShot(50, this, &SetWidget::trayHide); }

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
  const int index = sender() ? sender()->objectName().toInt(&ok) : -1;
  if (!ok) return;
  switch (index) {
    case 0:
      if (!m_host->isNetworkUp()) {
        message(tr("网络未连接，请先检查您的网络。"));
        return;
      }
      enterOptions();
      return;
    case 1:
      m_stack->setCurrentIndex(2);
      return;
    case 2:
      m_stack->setCurrentIndex(3);
      m_versions->aboutPageOpened();
      return;
    case 3: {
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

void SetWidget::scaled(QWidget* w, int width, int height, double s) {
  if (width > 0) w->setFixedWidth(static_cast<int>(width * s));
  if (height > 0) w->setFixedHeight(static_cast<int>(height * s));
}

void SetWidget::setDpiScale(double s) {
  m_scale = s;
  const int width = static_cast<int>(kPanelWidth * s);
  m_stack->setFixedWidth(width);
  for (int i = 0; i < m_stack->count(); ++i) m_stack->widget(i)->setFixedWidth(width);
  for (QLabel* title : m_titles) scaled(title, 60, 30, s);
  for (QPushButton* entry : m_menuEntries) scaled(entry, 350, 35, s);
  m_redDot->move(static_cast<int>(65 * s), static_cast<int>(10 * s));
  const bool large = s > 1.5;
  const QString suffix = large ? QStringLiteral("_2x.png") : QStringLiteral(".png");
  // The dot grows with the entry it marks.
  m_redDot->setPixmap(QPixmap(":/set/Set/red" + suffix));
  m_redDot->adjustSize();
  for (SPushButton* back : m_backButtons) {
    back->setNormalPixmap(":/set/Set/back" + suffix);
    back->setHoverPixmap(":/set/Set/back_h" + suffix);
    back->setPressedPixmap(":/set/Set/back_p" + suffix);
    back->setDisabledPixmap(":/set/Set/back" + suffix);
  }
  scaleOptions(s);
  scaleInfoPages(s);
  if (m_passDlg && !m_passDlg->isHidden()) m_passDlg->setDpiScale(s);
  m_pinSwitch->setDpiScale(s);
  m_uwpSwitch->setDpiScale(s);
  applyFonts(s);
}

void SetWidget::applyFonts(double s) {
  const QFont normal = dpiFont(s, 57);
  for (QPushButton* entry : m_menuEntries) entry->setFont(normal);
  for (QWidget* w : m_optionTexts) w->setFont(normal);
  for (QLabel* title : m_titles) title->setFont(dpiFont(s + 0.25, 57));
  for (QLabel* heading : m_headings) heading->setFont(dpiFont(s, 75));
  QFont link = dpiFont(m_config->dpiscale, 57);
  link.setUnderline(true);
  for (QLabel* l : m_links2) l->setFont(link);
}

void SetWidget::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1F, 0x1E, 0x21));
  painter.drawRect(rect());
}

void SetWidget::message(const QString& text) {
  SMessageBox::showMessage(this, tr("提示"), text, 0, QString::fromLatin1(kTipIcon));
}

bool SetWidget::ask(const QString& title, const QString& text) {
  return SMessageBox::showMessage(this, title, text, 1, QString::fromLatin1(kTipIcon)) == 0;
}
