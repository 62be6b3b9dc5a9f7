/*
 * Builds the title bar of the main window: navigation, refresh and search on the left, the
 * account, download, settings and window buttons on the right. Clicks are mostly passed on as this
 * widget's own signals or slots, while the host answers for the window's state and the settings
 * panel. Button pictures depend on the stored scale and, for the settings and maximize buttons,
 * also on the red dot and the window state, so these two have their own update methods. A scale
 * change runs through all of them again.
 */
#include "desktop/shell/chrome/title_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

#include "desktop/browser/browser_host.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/chrome/chrome_host.h"
#include "desktop/shell/chrome/chrome_resources.h"
#include "desktop/shell/overlays/app_down_widget.h"
#include "desktop/shell/overlays/user_msg_popup.h"
#include "desktop/widgets/sdragable_shadow_widget.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"

namespace {

// Cuts the fraction: 55 at 1.75 is 96.25 and gives 96.
int scaledBy(int base, double scale) { return static_cast<int>(base * scale); }

QString picture(const QString& name) { return QStringLiteral(":/title/Title/") + name + ".png"; }

// The four pictures of a title bar button; `big` names the variants above scale 1.5. An empty
// name leaves that picture unset.
struct Pictures {
  QString normal, hover, pressed, disabled;
};

void setPictures(SPushButton* button, const Pictures& small, const Pictures& big, double scale) {
  const Pictures& p = scale > 1.5 ? big : small;
  button->setNormalPixmap(picture(p.normal));
  if (!p.hover.isEmpty()) button->setHoverPixmap(picture(p.hover));
  if (!p.pressed.isEmpty()) button->setPressedPixmap(picture(p.pressed));
  if (!p.disabled.isEmpty()) button->setDisabledPixmap(picture(p.disabled));
}

// The usual case: the big variant is each name followed by "_2x".
void setPictures(SPushButton* button, const Pictures& small, double scale) {
  // An empty name must stay empty, or the skip in the other setPictures() would miss it and a
  // picture called "_2x" would be set.
  auto twice = [](const QString& name) { return name.isEmpty() ? name : name + "_2x"; };
  setPictures(
      button, small,
      {twice(small.normal), twice(small.hover), twice(small.pressed), twice(small.disabled)},
      scale);
}

}  // namespace

TitleWidget::TitleWidget(ChromeHost* host, SettingsStore* config, ErrorHandle* errorHandle,
                         QWidget* parent)
    : QWidget(parent), m_host(host), m_config(config), m_errorHandle(errorHandle) {
  initChromeResources();
  // Set before anything is drawn: setRedDot() and updateMaximizeButton() read this member instead
  // of taking a parameter. buildUi() in turn has to come before them, as it creates the buttons
  // they change.
  scale = kitScale(config);
  userPopup = new UserMsgPopup(this, host->mainWindow());
  appDownWidget = new AppDownWidget(this, host->mainWindow());
  connect(userPopup->quitButton(), &QAbstractButton::clicked, this, &TitleWidget::onUnBind);
  avatarLeaveTimer = new QTimer(this);
  downloadLeaveTimer = new QTimer(this);
  // Both timers repeat every 200 ms until stopped; a timeout just clears the matching hover flag.
  for (QTimer* timer : {avatarLeaveTimer, downloadLeaveTimer}) timer->setInterval(200);
  connect(avatarLeaveTimer, &QTimer::timeout, this, [this] { avatarHovered = false; });
  connect(downloadLeaveTimer, &QTimer::timeout, this, [this] { downloadHovered = false; });
  buildUi();
  setButtonPictures(scale);
  updateMaximizeButton(false);
  setRedDot(false);
}

// The user menu has no parent widget: it is a window of its own.
TitleWidget::~TitleWidget() { delete userPopup; }

// With `ignore` set, the button gets the "ignore" property and the main window sees its events
// first through an event filter.
SPushButton* TitleWidget::addButton(const QString& tip, bool ignore) {
  auto* button = new SPushButton(this);
  button->setToolTip(tip);
  if (ignore) {
    button->setProperty("ignore", 1);
    button->installEventFilter(m_host->mainWindow());
  }
  return button;
}

QWidget* TitleWidget::separator() {
  auto* line = new QWidget(this);
  line->setFixedSize(1, 30);
  line->setAttribute(Qt::WA_StyledBackground);
  line->setStyleSheet("QWidget{background-color:#000000;}");
  return line;
}

void TitleWidget::buildUi() {
  setFixedHeight(55);
  m_refresh = addButton(tr("刷新"), true);
  m_appDown = addButton(tr("客户端下载"), false);
  m_appDown->setAccessibleName(tr("客户端下载"));
  m_appDown->installEventFilter(this);
  m_settings = addButton(tr("设置"), false);
  m_min = addButton(tr("最小化"), false);
  m_max = addButton(tr("最大化"), false);
  m_close = addButton(tr("关闭"), false);
  // Clicking these two buttons leaves the keyboard focus where it was.
  m_max->setFocusPolicy(Qt::NoFocus);
  m_close->setFocusPolicy(Qt::NoFocus);

  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(16);
  layout->setContentsMargins(16, 0, 12, 0);
  // buildNavigation() and buildSearch() create m_back, m_forward, m_searchEdit and m_searchBtn, so
  // the connections further down must come after this line.
  const QList<QWidget*> left = {buildNavigation(), m_refresh, separator(), buildSearch()};
  for (QWidget* item : left) layout->addWidget(item, 0, Qt::AlignVCenter);
  layout->addStretch();
  // Has to run before the next list is made, which copies the pointers m_avatar and m_userName.
  buildAccount();
  const QList<QWidget*> right = {m_avatar,    m_userName, m_appDown, m_settings,
                                 separator(), m_min,      m_max,     m_close};
  for (QWidget* item : right) layout->addWidget(item, 0, Qt::AlignVCenter);

  connect(m_back, &SPushButton::clicked, this, &TitleWidget::onUndo);
  connect(m_forward, &SPushButton::clicked, this, &TitleWidget::onRedo);
  connect(m_refresh, &SPushButton::clicked, this, &TitleWidget::onRefresh);
  connect(m_searchEdit, &QLineEdit::returnPressed, this, &TitleWidget::onSearchReturn);
  connect(m_searchBtn, &SPushButton::clicked, this, &TitleWidget::onSearchReturn);
  connect(m_settings, &SPushButton::clicked, this, &TitleWidget::onSetBtnClicked);
  connect(m_min, &SPushButton::clicked, this, &TitleWidget::onMinimum);
  connect(m_max, &SPushButton::clicked, this, &TitleWidget::onMaximum);
  connect(m_close, &SPushButton::clicked, this, &TitleWidget::onClose);
}

// Makes two pairs of arrows: the real ones and look-alikes that stand in for them when
// onShowUndoRedo(false) hides the real pair. The width of 57 is two 26 px buttons and the 5 px
// gap, so just one pair fits at a time. All four start disabled; enableUndo() and enableRedo()
// reach only the real ones.
QWidget* TitleWidget::buildNavigation() {
  m_navGroup = new QWidget(this);
  m_navGroup->setFixedSize(57, 26);
  m_back = addButton(tr("返回"), true);
  m_forward = addButton(tr("前进"), true);
  m_backLook = addButton(tr("返回"), false);
  m_forwardLook = addButton(tr("前进"), false);
  auto* layout = new QHBoxLayout(m_navGroup);
  layout->setSpacing(5);
  layout->setContentsMargins(0, 0, 0, 0);
  for (SPushButton* button : {m_back, m_forward, m_backLook, m_forwardLook}) {
    button->setParent(m_navGroup);
    button->setFixedSize(26, 26);
    button->setEnabled(false);
    layout->addWidget(button);
  }
  m_backLook->hide();
  m_forwardLook->hide();
  return m_navGroup;
}

QWidget* TitleWidget::buildSearch() {
  m_searchFrame = new QWidget(this);
  m_searchFrame->setFixedSize(160, 24);
  m_searchFrame->setAttribute(Qt::WA_StyledBackground);
  // The leading dot limits the rule to plain QWidget objects; without it the line edit and the
  // button inside would get the border and background too.
  m_searchFrame->setStyleSheet(
      ".QWidget{border-radius:12px; border:1px solid #131214; background-color:#1F1E21;}");
  m_searchEdit = new QLineEdit(m_searchFrame);
  m_searchEdit->setFixedSize(123, 24);
  m_searchEdit->setContextMenuPolicy(Qt::NoContextMenu);
  m_searchEdit->setFont(QFont(kitFontFamily(), 9, QFont::Normal));
  m_searchEdit->setMaxLength(256);
  m_searchEdit->setPlaceholderText(tr("搜索移动端备份"));
  m_searchEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The field takes the focus by a click only, so the Tab key passes it by.
  m_searchEdit->setFocusPolicy(Qt::ClickFocus);
  m_searchEdit->setStyleSheet(
      "QLineEdit{color: #A4A4A4; border-width:0; border-style:outset; "
      "background-color:transparent;}");
  m_searchEdit->installEventFilter(this);
  m_searchBtn = addButton(QString(), true);
  m_searchBtn->setParent(m_searchFrame);
  m_searchBtn->setCursor(Qt::ArrowCursor);
  auto* layout = new QHBoxLayout(m_searchFrame);
  layout->setSpacing(0);
  // The 12 px margin and the 123 px field leave 25 px of the 160 px frame for the search button.
  layout->setContentsMargins(12, 0, 0, 0);
  layout->addWidget(m_searchEdit);
  layout->addWidget(m_searchBtn);
  layout->addStretch();
  return m_searchFrame;
}

QWidget* TitleWidget::buildAccount() {
  m_avatar = new QLabel(this);
  m_avatar->setFixedSize(30, 30);
  m_avatar->setScaledContents(true);
  m_avatar->setPixmap(QPixmap(picture("icon_head")));
  m_avatar->setCursor(Qt::ArrowCursor);
  m_avatar->installEventFilter(this);
  // A child of the avatar, so it moves with it and is drawn on top of the picture.
  m_ring = new QLabel(m_avatar);
  m_ring->setGeometry(0, 0, 30, 30);
  m_ring->setScaledContents(true);
  m_ring->setPixmap(QPixmap(picture("icon_head_1")));
  m_userName = new QLabel(this);
  m_userName->setFixedSize(100, 20);
  QPalette palette = m_userName->palette();
  palette.setColor(QPalette::WindowText, QColor("#FBF9FD"));
  m_userName->setPalette(palette);
  m_userName->setFont(QFont(kitFontFamily(), 10));
  return m_avatar;
}

// The download and minimize buttons pass both name sets because their large pictures do not follow
// the "_2x" rule. The settings and maximize buttons are absent, as their pictures depend on state.
void TitleWidget::setButtonPictures(double s) {
  setPictures(m_back, {"left", "left_h", "left_p", "left_d"}, s);
  setPictures(m_forward, {"right", "right_h", "right_p", "right_d"}, s);
  // The look-alikes use the disabled picture in the normal state as well, so they appear greyed
  // out either way.
  setPictures(m_backLook, {"left_d", "", "", "left_d"}, s);
  setPictures(m_forwardLook, {"right_d", "", "", "right_d"}, s);
  setPictures(m_refresh, {"refresh", "refresh_h", "refresh_p", "refresh_d"}, s);
  setPictures(m_searchBtn, {"search", "search_h", "search_p", "search"}, s);
  setPictures(m_appDown, {"QRCode_1x", "QRCode_H_1x", "QRCode_P_1x", ""},
              {"QRCode_2x", "QRCode_H_2x", "QRCode_P_2x", ""}, s);
  setPictures(m_min, {"min", "min_h", "min_p", ""},
              {"Minimize_2x", "Minimize_h_2x", "Minimize_p_2x", ""}, s);
  setPictures(m_close, {"close", "close_h", "close_p", ""}, s);
}

void TitleWidget::setDpiScale(double s) {
  // Stored first, because setRedDot() and updateMaximizeButton() below choose their pictures by
  // it.
  scale = s;
  setFixedHeight(scaledBy(55, s));
  m_searchEdit->setFont(dpiFont(s, 57, kitFontFamily()));
  m_searchFrame->setFixedSize(scaledBy(160, s), scaledBy(30, s));
  m_searchEdit->setFixedSize(scaledBy(123, s), scaledBy(30, s));
  m_avatar->setFixedSize(scaledBy(30, s), scaledBy(30, s));
  m_ring->setGeometry(0, 0, scaledBy(30, s), scaledBy(30, s));
  m_userName->setFixedSize(scaledBy(100, s), scaledBy(20, s));
  // The name keeps its 10 pt (the screen's DPI grows it), elided again to the new width.
  if (!m_userName->toolTip().isEmpty()) showElided(m_userName, m_userName->toolTip());
  userPopup->setDpiScale(s);
  appDownWidget->setDpiScale(s);
  // Passes the present state back in: nothing changes but the picture size.
  setRedDot(hasNewVersion);
  updateMaximizeButton(m_host->isWindowMaximized());
  // The group has two sizes instead of a scaled one, in step with the pictures: 57 x 26 up to and
  // including 1.5, twice that above.
  m_navGroup->setFixedSize(s > 1.5 ? QSize(114, 52) : QSize(57, 26));
  setButtonPictures(s);
}

// Remembers the state, which onSetBtnClicked() and setDpiScale() read later.
void TitleWidget::setRedDot(bool on) {
  hasNewVersion = on;
  const QString base = on ? QStringLiteral("set2") : QStringLiteral("set");
  setPictures(m_settings, {base, base + "_h", base + "_p", base}, scale);
}

// Tooltip and pictures show what a click will do: restore a maximized window, otherwise maximize
// it.
void TitleWidget::updateMaximizeButton(bool maximized) {
  if (maximized) {
    m_max->setToolTip(tr("向下还原"));
    setPictures(m_max, {"max2", "max2_p", "max2_p", ""}, scale);
  } else {
    m_max->setToolTip(tr("最大化"));
    setPictures(m_max, {"max", "max_h", "max_p", ""}, scale);
  }
}

void TitleWidget::onMaximized(bool isMaximum) { updateMaximizeButton(isMaximum); }

// Exactly one pair is visible at a time. Hidden widgets take no room in the layout, so the other
// pair moves into the same place.
void TitleWidget::onShowUndoRedo(bool bo) {
  m_back->setVisible(bo);
  m_forward->setVisible(bo);
  m_backLook->setVisible(!bo);
  m_forwardLook->setVisible(!bo);
}

void TitleWidget::enableUndo(bool enabled) { m_back->setEnabled(enabled); }

void TitleWidget::enableRedo(bool enabled) { m_forward->setEnabled(enabled); }

void TitleWidget::onSetBtnClicked() {
  // Opening the settings counts as having seen the notice: the dot goes and the tray icon is set
  // back before the panel is toggled.
  if (hasNewVersion) {
    setRedDot(false);
    m_host->setTrayIcon(QStringLiteral(":/appIcon.ico"));
  }
  m_host->toggleSettingsPanel();
}

// The result is in the main window's coordinates; mapTo() requires that window to be an ancestor
// of the button.
QPoint TitleWidget::appDownButtonPos() const {
  return m_appDown->mapTo(m_host->mainWindow(), QPoint(0, 0));
}

void TitleWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  // The avatar is a direct child, so its geometry and the event position share one coordinate
  // system. An ignored event goes on to the parent widget.
  if (event->button() != Qt::LeftButton || m_avatar->geometry().contains(event->pos())) {
    event->ignore();
    return;
  }
  // The same signal as the maximize button sends, so both ways lead to the same handling.
  emit onMaximum();
  QWidget::mouseDoubleClickEvent(event);
}

// Sets the arrow on each entry, so the bar does not show a cursor taken over from its parent.
void TitleWidget::enterEvent(QEvent* event) {
  setCursor(Qt::ArrowCursor);
  QWidget::enterEvent(event);
}
