/*
 * Builds the browser tool bar and switches its contents by file type. handlePathChanged and
 * fileTypeChanged ignore their arguments and ask the host for the current type; categories go to
 * showCategory, other types get the breadcrumbs. Category button choices are written to the
 * settings store before a signal or host refresh goes out, so a reload can read the new value.
 * Sort choices go to the host through stored connections, which onSortMenu drops while it sets the
 * menu's checks. buildUi uses unscaled sizes; setDpiScale applies the scale and the sort button's
 * pictures.
 */
#include "desktop/shell/chrome/path_widget.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/path_group.h"
#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/chrome/chrome_host.h"
#include "desktop/shell/chrome/chrome_resources.h"
#include "desktop/widgets/sdragable_shadow_widget.h"
#include "desktop/widgets/sort_menu.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"

namespace {

constexpr int kCategoryWeight = 57;
constexpr int kButtonWidth = 65;
constexpr int kRowHeight = 30;

// Truncates instead of rounding: 65 at scale 1.25 is 81.25 and gives 81.
int scaled(int base, double scale) { return static_cast<int>(base * scale); }

// The four pictures of a tool bar button, the "_2x" ones above scale 1.5.
void setPathPictures(SPushButton* button, const QString& base, double scale) {
  // Exactly 1.5 still takes the plain pictures. For "sort" at scale 2 the hover picture is
  // ":/path/Path/sort_h_2x.png", so the state suffix comes before the size suffix.
  const QString end = scale > 1.5 ? QStringLiteral("_2x.png") : QStringLiteral(".png");
  const QString prefix = QStringLiteral(":/path/Path/") + base;
  button->setNormalPixmap(prefix + end);
  button->setHoverPixmap(prefix + "_h" + end);
  button->setPressedPixmap(prefix + "_p" + end);
  button->setDisabledPixmap(prefix + "_d" + end);
}

}  // namespace

PathWidget::PathWidget(ChromeHost* host, SettingsStore* config, ErrorHandle* errorHandle,
                       QWidget* parent)
    : QWidget(parent), m_host(host), m_config(config), m_errorHandle(errorHandle) {
  initChromeResources();
  m_scale = kitScale(config);
  // buildUi must run before connectMenu, which needs the sort menu it creates.
  buildUi();
  setStyleSheet(kitStyleSheet(QStringLiteral(":/qss/Qss/PathWidget.qss")));
  connectMenu();
  connectCombo();
}

PathWidget::~PathWidget() = default;

QWidget* PathWidget::mainWidget() const { return m_host->mainWindow(); }

// Asked anew on each call, so the slots see the host's present type and not one that travelled
// with a signal.
FileType PathWidget::fileType() const { return m_host->browserHost()->fileType(); }

void PathWidget::buildUi() {
  setFixedHeight(45);
  m_pathGroup = new PathGroup(m_host->browserHost(), m_config, m_host->mainWindow(), this);
  // Signal to signal: a path chosen in the breadcrumbs leaves the bar unchanged, as its own
  // pathChanged.
  connect(m_pathGroup, &PathGroup::pathChanged, this, &PathWidget::pathChanged);

  m_sortBtn = new SPushButton(this);
  m_sortBtn->setToolTip(tr("排序"));
  m_viewBtn = new SPushButton(this);
  // The tool tip names the mode a click leads to, so the grid shows the text for the list.
  // onModeChanged keeps the same rule.
  m_viewBtn->setToolTip(showModeOf(m_config->showmode) == ShowMode::kGrid ? tr("列表")
                                                                          : tr("网格"));
  for (SPushButton* button : {m_sortBtn, m_viewBtn}) {
    button->setFocusPolicy(Qt::NoFocus);
    button->setProperty("ignore", 1);
    button->installEventFilter(m_host->mainWindow());
  }
  m_sortMenu = new SortMenu(m_host->mainWindow());
  m_sortMenu->setSortState(m_config->sorttypeone, m_config->sorttypetwo);

  auto* outer = new QHBoxLayout(this);
  outer->setSpacing(0);
  outer->setContentsMargins(20, 0, 12, 0);
  outer->addWidget(m_pathGroup, 0, Qt::AlignVCenter);
  outer->addWidget(buildMiddle(), 0, Qt::AlignVCenter);
  outer->addSpacing(10);
  outer->addWidget(m_sortBtn, 0, Qt::AlignRight | Qt::AlignVCenter);
  outer->addSpacing(16);
  outer->addWidget(m_viewBtn, 0, Qt::AlignRight | Qt::AlignVCenter);

  connect(m_sortBtn, &SPushButton::clicked, this, &PathWidget::onSortMenu);
  connect(m_viewBtn, &SPushButton::clicked, this, &PathWidget::showmodechange);
  // buttonToggled is overloaded in Qt 5, so the version that passes the button has to be picked
  // explicitly. These connections come after buildMiddle has set the initial checks; made earlier,
  // they would let building the bar write settings and emit view changes.
  const auto toggled = QOverload<QAbstractButton*, bool>::of(&QButtonGroup::buttonToggled);
  connect(m_picButtons, toggled, this, &PathWidget::OnTimeAxisBtnGroupSlot);
  connect(m_audioButtons, toggled, this, &PathWidget::OnTimeAxisBtnGroupSlot);
  // Connected button by button, not through the group, because onDocBtnChecked reads the filter
  // from sender(), which has to be the button.
  for (QAbstractButton* button : m_docButtons->buttons())
    connect(button, &QAbstractButton::toggled, this, &PathWidget::onDocBtnChecked);
  // Must follow buildMiddle, as it uses the collected category buttons and the device label.
  setCategoryFonts();
}

// The three button groups are exclusive by Qt's default, so checking one button unchecks its
// neighbour. The category boxes are created inside m_middle, and hiding that widget takes them off
// the screen together.
QWidget* PathWidget::buildMiddle() {
  m_middle = new QWidget(this);
  m_middle->setFixedHeight(kRowHeight);
  m_picButtons = new QButtonGroup(this);
  m_audioButtons = new QButtonGroup(this);
  m_docButtons = new QButtonGroup(this);
  m_picGroup =
      buildGroup(m_picButtons, {tr("时间轴"), tr("全部")}, {"btnTimeAxis", "btnAll"}, "btnAll");
  m_audioGroup = buildGroup(m_audioButtons, {tr("歌手"), tr("专辑"), tr("全部")},
                            {"btnSinger", "btnAlbum", "btnAudioAll"}, "btnAudioAll");
  m_docGroup = buildGroup(m_docButtons, {tr("全部"), "DOC", "XLS", "PPT", "PDF", tr("其他")},
                          {"docall", "doc", "xls", "ppt", "pdf", "txt"}, QStringLiteral("docall"));
  m_audioGroup->hide();
  m_docGroup->hide();

  auto* layout = new QHBoxLayout(m_middle);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(buildDeviceBox(), 0, Qt::AlignVCenter);
  layout->addStretch();
  for (QWidget* group : {m_picGroup, m_audioGroup, m_docGroup})
    layout->addWidget(group, 0, Qt::AlignVCenter);
  layout->addStretch();
  return m_middle;
}

// `texts` and `names` run in parallel, so each text needs a name at the same index. `checked` is
// the object name of the button that starts checked.
QWidget* PathWidget::buildGroup(QButtonGroup* group, const QStringList& texts,
                                const QStringList& names, const QString& checked) {
  auto* box = new QWidget(m_middle);
  box->setFixedHeight(kRowHeight);
  auto* layout = new QHBoxLayout(box);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 80, 0);
  QPalette palette;
  palette.setColor(QPalette::WindowText, QColor("#404040"));
  for (int i = 0; i < texts.size(); ++i) {
    auto* button = new QPushButton(texts[i], box);
    // The object name works as a key: the slots compare it, and for documents it is stored as the
    // filter. It must be unique across all groups, hence "btnAll" for pictures and "btnAudioAll"
    // for audio.
    button->setObjectName(names[i]);
    button->setCheckable(true);
    button->setChecked(names[i] == checked);
    button->setFixedSize(kButtonWidth, kRowHeight);
    button->setPalette(palette);
    group->addButton(button);
    layout->addWidget(button);
    // One list for all three groups; the name lookup, the fonts and the scaling run over it.
    m_categoryButtons << button;
  }
  layout->addStretch();
  return box;
}

// Returns null for an unknown name. The callers here use the result at once, so a renamed button
// needs its new name there too.
QPushButton* PathWidget::categoryButton(const QString& name) const {
  for (QPushButton* button : m_categoryButtons)
    if (button->objectName() == name) return button;
  return nullptr;
}

void PathWidget::setCategoryFonts() {
  const QFont font = dpiFont(kitScale(m_config), kCategoryWeight, kitFontFamily());
  for (QPushButton* button : m_categoryButtons) button->setFont(font);
  m_comboLabel->setFont(font);
}

void PathWidget::setSortAndViewEnabled(bool enabled) {
  m_sortBtn->setEnabled(enabled);
  m_viewBtn->setEnabled(enabled);
}

// Shows the parts of a media or document category (file types 1 to 4).
void PathWidget::showCategory(FileType type) {
  const bool pictures = type == FileType::kPictures || type == FileType::kVideo;
  m_middle->show();
  m_deviceBox->show();
  m_pathGroup->hide();
  m_picGroup->setVisible(pictures);
  m_audioGroup->setVisible(type == FileType::kAudio);
  m_docGroup->setVisible(type == FileType::kDocuments);
  if (pictures) {
    categoryButton("btnTimeAxis")->show();
    // Sorting and the grid/list switch apply to the plain "all" view. The timeline turns both off,
    // and the saved setting decides this again whenever the category is shown.
    setSortAndViewEnabled(!m_config->istimeaxis);
  } else if (type == FileType::kAudio) {
    categoryButton("btnSinger")->show();
    categoryButton("btnAlbum")->show();
    // Same rule for audio: grouped by singer or album, both buttons are off.
    setSortAndViewEnabled(m_config->audiogroup == code(AudioGroup::kAll));
  } else {
    setSortAndViewEnabled(true);
  }
}

// For folder places this leaves the bar's sort and view buttons as they are; handlePathChanged
// sets them from the depth of the place.
void PathWidget::fileTypeChanged(QString) {
  m_host->setHeaderSortEnabled(true);
  const FileType type = fileType();
  if (isCategory(type)) {
    showCategory(type);
    return;
  }
  for (QWidget* part : {m_middle, m_deviceBox, m_picGroup, m_audioGroup, m_docGroup}) part->hide();
  m_pathGroup->show();
}

void PathWidget::handlePathChanged(QString, QString, WorkStation, PathChangedReason) {
  // Done before the category return, so the breadcrumbs are up to date even while they are hidden.
  m_pathGroup->refreshPath();
  const FileType type = fileType();
  if (isCategory(type)) {
    showCategory(type);
    // showCategory has just set the sort button, so the header follows it: in the timeline neither
    // can sort.
    m_host->setHeaderSortEnabled(m_sortBtn->isEnabled());
    return;
  }
  for (QWidget* part : {m_middle, m_deviceBox, m_picGroup, m_docGroup}) part->hide();
  m_pathGroup->show();
  // Skipping empty parts ignores the trailing slash: "backup/U1/" gives 2 parts and counts as a
  // root list, "backup/U1/x/" gives 3 and can be sorted. For safeboxes the limit is lower:
  // "safebox/" gives 1 and cannot be sorted, "safebox/U1/" gives 2 and can.
  const QStringList parts = m_host->browserHost()->currentArea().split('/', Qt::SkipEmptyParts);
  qDebug().noquote() << "path" << parts;
  // No sorting in the backup roots, a device's root and the safebox root: they list devices
  // or safeboxes, not files.
  const bool rootList =
      ((type == FileType::kMobileBackups || type == FileType::kPcBackups) && parts.size() < 3) ||
      (type == FileType::kSafebox && parts.size() < 2);
  m_sortBtn->setEnabled(!rootList);
  m_host->setHeaderSortEnabled(!rootList);
  // Switched on even in root lists, because a timeline or grouped audio view may have left it
  // disabled.
  m_viewBtn->setEnabled(true);
}

// A switch in an exclusive group toggles two buttons, the old one off and the new one on. Acting
// on the checked one alone gives a single view change per click.
void PathWidget::OnTimeAxisBtnGroupSlot(QAbstractButton* button, bool checked) {
  if (!checked) return;
  const QString name = button->objectName();
  // 1 is the plain list, used by both "all" buttons; 2 is the timeline, 3 the singers and 4 the
  // albums. Just view 1 keeps sorting and the grid/list switch enabled.
  char view = 1;
  if (name == "btnTimeAxis") {
    m_config->istimeaxis = true;
    view = 2;
  } else if (name == "btnSinger") {
    m_config->audiogroup = code(AudioGroup::kBySinger);
    view = 3;
  } else if (name == "btnAlbum") {
    m_config->audiogroup = code(AudioGroup::kByAlbum);
    view = 4;
  } else if (name == "btnAudioAll") {
    m_config->audiogroup = code(AudioGroup::kAll);
  } else {
    m_config->istimeaxis = false;
  }
  setSortAndViewEnabled(view == 1);
  emit OnViewChangedSignal(view);
}

// Does by hand what OnTimeAxisBtnGroupSlot would do, because that slot stays silent here: it
// resets the setting and enables the buttons. Other file types, and a category already on its
// "all" button, are left alone.
void PathWidget::leaveTimelineMode() {
  const FileType type = fileType();
  const bool pictures = type == FileType::kPictures || type == FileType::kVideo;
  if (!pictures && type != FileType::kAudio) return;
  QPushButton* all = categoryButton(pictures ? "btnAll" : "btnAudioAll");
  if (all->isChecked()) return;
  if (pictures)
    m_config->istimeaxis = false;
  else
    m_config->audiogroup = code(AudioGroup::kAll);
  setSortAndViewEnabled(true);
  // The caller reloads by itself; a view change signal here would load the list twice.
  const QSignalBlocker quiet(pictures ? m_picButtons : m_audioButtons);
  // Blocking the group does not stop its exclusive handling, so the previously checked button is
  // still unchecked. The block ends with this function.
  all->setChecked(true);
}

// Works only as a slot, since sender() is null on a direct call. The filter is stored before the
// refresh so that the reload can use it; "docall" is stored as a name like the others.
void PathWidget::onDocBtnChecked(bool toggle) {
  if (!toggle) return;
  m_config->docfilter = sender()->objectName();
  m_host->onRefresh();
}

void PathWidget::onModeChanged(int index) {
  // Everything that is not the grid counts as the list.
  const ShowMode mode = showModeOf(index) == ShowMode::kGrid ? ShowMode::kGrid : ShowMode::kList;
  m_viewBtn->setToolTip(mode == ShowMode::kList ? tr("网格") : tr("列表"));
  applyViewModePictures(mode);
}

// Showing the grid, the button offers the list, and the other way round.
void PathWidget::applyViewModePictures(ShowMode mode) {
  const bool grid = mode == ShowMode::kGrid;
  setPathPictures(m_viewBtn, grid ? QStringLiteral("list") : QStringLiteral("icon"), m_scale);
}

// Must not run twice without disconnectMenu between: the list of handles would be replaced, the
// first connections would stay, and one choice would sort twice. `this` as context ends the
// connections together with the bar.
void PathWidget::connectMenu() {
  ChromeHost* host = m_host;
  m_menuConnections = {
      connect(m_sortMenu, &SortMenu::sortbyname, this, [host] { host->onSortByName(); }),
      connect(m_sortMenu, &SortMenu::sortbytime, this, [host] { host->onSortByTime(); }),
      connect(m_sortMenu, &SortMenu::sortbysize, this, [host] { host->onSortBySize(); }),
      connect(m_sortMenu, &SortMenu::sortup, this, [host] { host->onSortUp(); }),
      connect(m_sortMenu, &SortMenu::sortdown, this, [host] { host->onSortDown(); }),
      connect(m_sortMenu, &SortMenu::sortByDurationSignal, this,
              [host] { host->OnSortByDurationSlot(); })};
}

void PathWidget::disconnectMenu() {
  // Disconnecting by handle removes just the connections made by connectMenu and leaves others on
  // the menu in place.
  for (const QMetaObject::Connection& c : m_menuConnections) disconnect(c);
  m_menuConnections.clear();
}

void PathWidget::onSortMenu() {
  // 90 pixels left of the bar's right edge and 45 below its top: in a bar 800 wide, topRight() has
  // x 799, so the menu opens at x 709 before the mapping to the screen.
  const QPoint at = mapToGlobal(rect().topRight() + QPoint(-90, 45));
  // Setting the checks must not sort.
  disconnectMenu();
  m_sortMenu->setSortState(m_config->sorttypeone, m_config->sorttypetwo);
  // Has to come before exec, or a choice made in the open menu would not reach the host.
  connectMenu();
  m_sortMenu->setTimeActionText(m_host->browserHost()->currentWorkStation() == WorkStation::kShare
                                    ? tr("时间")
                                    : tr("上传时间"));
  m_sortMenu->setDurationVisible(fileType() == FileType::kVideo);
  m_sortMenu->exec(at);
  // With `this` as context the timer does nothing if the bar is destroyed within the 50 ms.
  QTimer::singleShot(50, this, &PathWidget::resetSortMenuButton);
}

void PathWidget::resetSortMenuButton() { m_sortBtn->resetState(); }

void PathWidget::setDpiScale(double scale) {
  // Stored first, because applyViewModePictures below reads the member and not the argument.
  m_scale = scale;
  m_pathGroup->setDpiScale(scale);
  setFixedHeight(scaled(45, scale));
  for (QWidget* box : {m_middle, m_picGroup, m_audioGroup, m_docGroup})
    box->setFixedHeight(scaled(kRowHeight, scale));
  m_combo->setFixedSize(scaled(130, scale), scaled(kRowHeight, scale));
  m_deviceBox->setFixedSize(scaled(130, scale), scaled(kRowHeight, scale));
  for (QPushButton* button : m_categoryButtons)
    button->setFixedSize(scaled(kButtonWidth, scale), scaled(kRowHeight, scale));
  m_sortMenu->setDpiScale(scale);
  m_combo->setFont(dpiFont(scale, kCategoryWeight, kitFontFamily()));
  setCategoryFonts();
  // Read from the combo box after its resize above. The insets do not scale: at 1.0 the 130 by 30
  // box gives a label of 95 by 28, at 1.5 the 195 by 45 box gives 160 by 43. The 35 pixels keep
  // the right end of the box uncovered.
  m_comboLabel->setGeometry(5, 1, m_combo->width() - 35, m_combo->height() - 2);
  setPathPictures(m_sortBtn, QStringLiteral("sort"), scale);
  applyViewModePictures(showModeOf(m_config->showmode));
  refreshDeviceBox();
}

void PathWidget::refreshPath() { m_pathGroup->refreshPath(); }

void PathWidget::showPathCrumbs() { m_pathGroup->showPathButton(); }

bool PathWidget::eventFilter(QObject* watched, QEvent* event) {
  return QWidget::eventFilter(watched, event);
}

void PathWidget::enterEvent(QEvent* event) {
  // A widget without its own cursor shows its parent's, so this keeps the arrow over the bar
  // whatever the window has set.
  setCursor(Qt::ArrowCursor);
  QWidget::enterEvent(event);
}

void PathWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  // A direct QWidget subclass does not draw a style sheet background by itself, so the bar fills
  // its own area.
  painter.fillRect(rect(), QColor("#272629"));
}
