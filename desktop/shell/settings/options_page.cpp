// The options page's widgets, layout and sizes. What the rows do is the rooms' (option_choices,
// device_settings, backup_folder_move) and the panel's.
#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "desktop/browser/file_null_widget.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/settings/settings_pages.h"
#include "desktop/widgets/switch_button.h"

namespace {

const char kOptionsHeadingColor[] = "#DFDCE1";
const char kOptionsTextColor[] = "#838185";
const char kPinHelpTip[] = "设置的客户端访问密码必须为6位数字";
constexpr int kWakeUpRowHeight = 60;

// Sets three roles because widget kinds draw their text with different ones: labels use
// WindowText, input fields Text and buttons ButtonText. The palette is changed as a copy and set
// back, which keeps its other colours.
void colourText(QWidget* w, const char* color) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::WindowText, QColor(color));
  palette.setColor(QPalette::Text, QColor(color));
  palette.setColor(QPalette::ButtonText, QColor(color));
  w->setPalette(palette);
}

// Appends an empty row at the current end of `parent`, so the moment of the call decides the row's
// place. `parent` owns the returned layout; callers only add to it.
QHBoxLayout* optionsRow(QVBoxLayout* parent, int spacing, int rightMargin) {
  auto* layout = new QHBoxLayout;
  layout->setSpacing(spacing);
  layout->setContentsMargins(0, 0, rightMargin, 0);
  parent->addLayout(layout);
  return layout;
}

QLabel* folderIcon(QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setPixmap(QPixmap(QStringLiteral(":/set/Set/bakdir_2x.png")));
  // The pixmap stretches to the label, so the icon follows the size scaleOptionsPage gives it.
  icon->setScaledContents(true);
  return icon;
}

// The leading stretch pushes the button to the right, up to the row's 25 px margin.
void addButtonRow(QVBoxLayout* layout, QPushButton* button) {
  QHBoxLayout* row = optionsRow(layout, 0, 25);
  row->addStretch();
  row->addWidget(button);
}

// Adds the content's rows one section at a time.
class OptionsBuilder {
 public:
  // Holds references to the caller's structs and is needed only while content() runs. The section
  // methods depend on `m_w.content` and `m_layout`, which content() sets first, so they cannot be
  // called before it.
  OptionsBuilder(OptionsWidgets* w, PanelLooks* looks, SettingsStore* config)
      : m_w(*w), m_looks(*looks), m_config(config) {}

  QWidget* content();

 private:
  QLabel* heading(const QString& text);
  QLabel* description(const QString& text);
  void text(QWidget* w);
  void nameRows();
  void closeRows();
  void pinRows();
  void backupRows();
  void oldFolderBlock();
  void planAndAutoRunRows();
  void wakeUpRow();

  OptionsWidgets& m_w;
  PanelLooks& m_looks;
  SettingsStore* m_config;
  QVBoxLayout* m_layout = nullptr;
};

// Places the label in the page's main column at once, unlike description(), so it suits only
// headings that stand on a line of their own.
QLabel* OptionsBuilder::heading(const QString& text) {
  auto* label = new QLabel(text, m_w.content);
  colourText(label, kOptionsHeadingColor);
  m_looks.headings << label;
  m_layout->addWidget(label);
  return label;
}

// Only creates and colours the label; the caller must add it to a layout.
QLabel* OptionsBuilder::description(const QString& text) {
  auto* label = new QLabel(text, m_w.content);
  this->text(label);
  return label;
}

// Colours the widget and also enters it in the shared looks. Widgets whose colour comes from
// elsewhere are added to `m_looks.texts` directly instead.
void OptionsBuilder::text(QWidget* w) {
  colourText(w, kOptionsTextColor);
  m_looks.texts << w;
}

// The container and its layout come first because each section parents its widgets to the one and
// appends to the other. The order of the calls is the order on the page from top to bottom, and
// the closing stretch takes spare height so the rows stay together at the top.
QWidget* OptionsBuilder::content() {
  m_w.content = new QWidget;
  m_w.content->setObjectName(QStringLiteral("m_pScrollAreaWidget"));
  // The selector names the object, so the background applies to this widget and not to its
  // children. The object name above and the selector have to change together.
  m_w.content->setStyleSheet(
      QStringLiteral("QWidget#m_pScrollAreaWidget{background-color: #1F1E21;}"));
  m_layout = new QVBoxLayout(m_w.content);
  m_layout->setSpacing(5);
  m_layout->setContentsMargins(0, 0, 20, 0);
  m_layout->addSpacing(15);
  nameRows();
  m_layout->addSpacing(10);
  closeRows();
  m_layout->addSpacing(10);
  pinRows();
  m_layout->addSpacing(10);
  backupRows();
  m_layout->addSpacing(10);
  planAndAutoRunRows();
  m_layout->addSpacing(10);
  wakeUpRow();
  m_layout->addSpacing(10);
  m_layout->addStretch();
  return m_w.content;
}

void OptionsBuilder::nameRows() {
  heading(SetWidget::tr("本机名称"));
  QLabel* about = description(SetWidget::tr("设置唯一主机名有利于您在客户端中区分其他主机"));
  // The content has a fixed width, so a long line has to wrap to stay readable.
  about->setWordWrap(true);
  m_layout->addWidget(about);
  m_w.nameEdit = new QLineEdit(m_w.content);
  m_w.nameEdit->setStyleSheet(
      QStringLiteral("QLineEdit{border:1px solid transparent; background-color:transparent; "
                     "border-bottom:1px solid #3B3B3B; color:#838185;}"));
  m_w.nameEdit->setContextMenuPolicy(Qt::NoContextMenu);
  // Only listed, not passed to text(): the field's own style sheet already sets its colour.
  m_looks.texts << m_w.nameEdit;
  m_w.nameBtn = new QPushButton(SetWidget::tr("修改"), m_w.content);
  m_looks.texts << m_w.nameBtn;
  QHBoxLayout* name = optionsRow(m_layout, 20, 25);
  name->addWidget(m_w.nameEdit);
  name->addStretch();
  name->addWidget(m_w.nameBtn);
}

// Checks the stored choice while nothing listens yet: OptionChoices connects the group only after
// the page is built, so this first setting is not saved back.
void OptionsBuilder::closeRows() {
  heading(SetWidget::tr("当窗口关闭时"))->setFixedHeight(16);
  m_w.quitBox = new QCheckBox(SetWidget::tr("退出程序"), m_w.content);
  m_w.trayBox = new QCheckBox(SetWidget::tr("最小化到托盘"), m_w.content);
  m_w.closeGroup = new QButtonGroup(m_w.content);
  // Checking one box unchecks the other, so code that shows the stored choice only has to check
  // the right one.
  m_w.closeGroup->setExclusive(true);
  QHBoxLayout* close = optionsRow(m_layout, 20, 0);
  for (QCheckBox* box : {m_w.quitBox, m_w.trayBox}) {
    box->setObjectName(QStringLiteral("cbox0"));
    box->setFocusPolicy(Qt::NoFocus);
    m_w.closeGroup->addButton(box);
    close->addWidget(box);
    text(box);
  }
  close->addStretch();
  (m_config->isshowtray ? m_w.trayBox : m_w.quitBox)->setChecked(true);
}

// The widgets are created in a different order from the one they appear in: the explanation with
// its help icon is added to the column first, and the switch row goes below it at the end.
void OptionsBuilder::pinRows() {
  auto* title = new QLabel(SetWidget::tr("访问密码"), m_w.content);
  m_looks.headings << title;
  m_layout->addWidget(title);
  auto* about = new QLabel(SetWidget::tr("密码功能开启后客户端访问时需要输入密码"), m_w.content);
  m_looks.texts << about;
  m_w.helpIcon = new ClickedLabel(m_w.content);
  m_w.helpIcon->setPixmap(QPixmap(QStringLiteral(":/login/Login/help.png")));
  m_w.helpIcon->setScaledContents(true);
  m_w.helpIcon->setStyleSheet(
      QStringLiteral("QLabel{background-color:transparent;border-radius:8px;}"));
  m_w.helpIcon->setToolTip(QString::fromUtf8(kPinHelpTip));
  // A widget rather than a bare layout, so that scaleOptionsPage can size the whole row.
  m_w.pinRow = new QWidget(m_w.content);
  auto* pinRow = new QHBoxLayout(m_w.pinRow);
  pinRow->setSpacing(20);
  pinRow->setContentsMargins(0, 0, 25, 0);
  m_w.pinSwitch = new SwitchButton(m_config, m_w.pinRow);
  m_w.pinSwitch->setFocusPolicy(Qt::NoFocus);
  m_w.resetPinBtn = new QPushButton(SetWidget::tr("重置密码"), m_w.pinRow);
  // Resetting is offered only while a PIN is set. The button already has a parent, so making it
  // visible here does not open it as a window of its own.
  m_w.resetPinBtn->setVisible(m_config->haspin);
  m_looks.texts << m_w.resetPinBtn;
  pinRow->addWidget(m_w.pinSwitch);
  pinRow->addStretch();
  pinRow->addWidget(m_w.resetPinBtn);
  QHBoxLayout* help = optionsRow(m_layout, 0, 15);
  help->addWidget(about);
  help->addWidget(m_w.helpIcon);
  m_layout->addWidget(m_w.pinRow);
}

void OptionsBuilder::backupRows() {
  auto* title = new QLabel(SetWidget::tr("备份目录"), m_w.content);
  m_looks.headings << title;
  m_layout->addWidget(title);
  auto* about = new QLabel(SetWidget::tr("从客户端设备中备份的文件默认放在以下位置"), m_w.content);
  m_w.backupIcon = folderIcon(m_w.content);
  // Both folder labels start empty; the panel's showFolder fills them later.
  m_w.backupLabel = new QLabel(m_w.content);
  m_w.backupBtn = new QPushButton(SetWidget::tr("修改"), m_w.content);
  m_looks.texts << about << m_w.backupLabel << m_w.backupBtn;
  m_layout->addWidget(about);
  QHBoxLayout* current = optionsRow(m_layout, 5, 25);
  current->addWidget(m_w.backupIcon);
  current->addWidget(m_w.backupLabel);
  current->addStretch();
  addButtonRow(m_layout, m_w.backupBtn);
  oldFolderBlock();
}

// Groups the title, folder and move button of the old location in one container, so that they can
// be shown or hidden together. Its visibility also decides the content's height in
// scaleOptionsPage.
void OptionsBuilder::oldFolderBlock() {
  m_w.oldBlock = new QWidget(m_w.content);
  auto* block = new QVBoxLayout(m_w.oldBlock);
  block->setSpacing(0);
  block->setContentsMargins(0, 0, 0, 0);
  m_w.oldTitle = new QLabel(SetWidget::tr("旧目录"), m_w.oldBlock);
  m_w.oldIcon = folderIcon(m_w.oldBlock);
  m_w.oldBackupLabel = new QLabel(m_w.oldBlock);
  m_w.moveBtn = new QPushButton(SetWidget::tr("迁移"), m_w.oldBlock);
  m_looks.texts << m_w.oldTitle << m_w.oldBackupLabel << m_w.moveBtn;
  block->addWidget(m_w.oldTitle);
  auto* old = new QHBoxLayout;
  old->setSpacing(5);
  old->addWidget(m_w.oldIcon);
  old->addWidget(m_w.oldBackupLabel);
  old->addStretch();
  block->addLayout(old);
  addButtonRow(block, m_w.moveBtn);
  block->addStretch();
  // An explicit hide is needed: Qt shows child widgets along with their parent unless they were
  // hidden on purpose, and the block would otherwise appear with the page.
  m_w.oldBlock->hide();
  m_layout->addWidget(m_w.oldBlock);
}

// Neither box takes its stored value here; OptionChoices::showStoredChoices sets both each time
// the options page is entered from the menu.
void OptionsBuilder::planAndAutoRunRows() {
  heading(SetWidget::tr("Varnek用户体验计划"));
  m_w.planBox = new QCheckBox(SetWidget::tr("参加Varnek产品用户体验改进计划"), m_w.content);
  m_layout->addWidget(m_w.planBox);
  m_layout->addSpacing(10);
  heading(SetWidget::tr("开机启动"));
  m_w.autoRunBox = new QCheckBox(SetWidget::tr("开机自动启动"), m_w.content);
  m_layout->addWidget(m_w.autoRunBox);
  for (QCheckBox* box : {m_w.planBox, m_w.autoRunBox}) {
    box->setObjectName(QStringLiteral("cbox1"));
    box->setFocusPolicy(Qt::NoFocus);
    text(box);
  }
}

// Low-power wake-up: its heading over its description, beside the switch. The wake-up tip sends
// the owner here to change the choice later.
void OptionsBuilder::wakeUpRow() {
  // Built by hand instead of with heading(), which would put the label straight into the main
  // column; here it has to share a nested column with its description.
  m_w.uwpHeading = new QLabel(SetWidget::tr("低功耗唤醒功能"), m_w.content);
  m_w.uwpText = new QLabel(SetWidget::tr("关闭后无法在系统睡眠时访问服务器"), m_w.content);
  colourText(m_w.uwpHeading, kOptionsHeadingColor);
  colourText(m_w.uwpText, kOptionsHeadingColor);
  // Beside the switch the description has less width than its one line needs: it wraps.
  m_w.uwpText->setWordWrap(true);
  m_looks.headings << m_w.uwpHeading;
  m_looks.texts << m_w.uwpText;
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->setContentsMargins(0, 0, 0, 0);
  texts->addWidget(m_w.uwpHeading);
  texts->addWidget(m_w.uwpText);
  m_w.uwpSwitch = new SwitchButton(m_config, m_w.content);
  m_w.uwpSwitch->setFocusPolicy(Qt::NoFocus);
  // Just a starting state, replaced by the stored value when the page is entered.
  m_w.uwpSwitch->setChecked(true);
  QHBoxLayout* wake = optionsRow(m_layout, 20, 25);
  // Stretch 1 gives the texts all the spare width, while the switch with stretch 0 keeps its own
  // size and is centred against both lines.
  wake->addLayout(texts, 1);
  wake->addWidget(m_w.uwpSwitch, 0, Qt::AlignVCenter);
}

// A sheet that cannot be opened yields an empty string, so the check boxes lose their own styling
// but the page still works.
QString sheetText(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// Fills `w` with pointers to the widgets and returns the page without a parent; the caller takes
// it over, which the panel does by adding it to its stack. scaleOptionsPage must run afterwards to
// give the rows their sizes.
QWidget* buildOptionsPage(OptionsWidgets* w, PanelLooks* looks, SettingsStore* config) {
  w->page = new QWidget;
  auto* layout = new QVBoxLayout(w->page);
  layout->setSpacing(0);
  layout->setContentsMargins(20, 20, 10, 0);
  QWidget* header = buildPageHeader(SetWidget::tr("选项"), looks);
  // Relies on buildPageHeader having just appended this page's title, so no other header may be
  // built between the two lines.
  colourText(looks->titles.last(), "#FFFFFF");
  layout->addWidget(header);
  layout->addSpacing(10);
  w->scrollArea = new QScrollArea(w->page);
  w->scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  w->scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  w->scrollArea->setFrameShape(QFrame::NoFrame);
  // The content grows with the viewport but does not shrink below its minimum height, and that
  // minimum is what brings up the vertical scroll bar.
  w->scrollArea->setWidgetResizable(true);
  w->scrollArea->verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
  w->scrollArea->setStyleSheet(QStringLiteral("QScrollArea{background-color: #1F1E21;}"));
  // The builder is a temporary that ends with this statement. The scroll area takes ownership of
  // the content, and the pointers stored in `w` stay valid with it.
  w->scrollArea->setWidget(OptionsBuilder(w, looks, config).content());
  layout->addWidget(w->scrollArea);
  layout->addSpacing(20);
  // The cast gives the list a single element type; without it the loop does not compile. All three
  // parts need the fill, since each covers the one beneath it.
  for (QWidget* part : {w->page, static_cast<QWidget*>(w->scrollArea), w->content}) {
    QPalette palette = part->palette();
    palette.setColor(QPalette::Window, QColor("#1F1E21"));
    part->setPalette(palette);
    part->setAutoFillBackground(true);
  }
  return w->page;
}

// All sizes are base values for scale 1.0 and are multiplied afresh on each call, never taken from
// the current size, so repeated scale changes do not add up rounding errors.
void scaleOptionsPage(const OptionsWidgets& w, double s) {
  const QList<QPair<QWidget*, QSize>> sizes = {
      {w.nameEdit, {160, 25}},   {w.nameBtn, {75, 20}},         {w.quitBox, {85, 16}},
      {w.trayBox, {120, 16}},    {w.helpIcon, {16, 16}},        {w.pinRow, {0, 25}},
      {w.resetPinBtn, {85, 20}}, {w.backupIcon, {20, 20}},      {w.backupLabel, {240, 18}},
      {w.backupBtn, {75, 20}},   {w.oldBlock, {0, 65}},         {w.oldTitle, {0, 20}},
      {w.oldIcon, {20, 20}},     {w.oldBackupLabel, {240, 18}}, {w.moveBtn, {75, 20}},
      {w.uwpText, {0, 34}}};
  for (const auto& [widget, size] : sizes) setScaledSize(widget, size.width(), size.height(), s);
  // The check boxes grow past their base width rather than cut their text.
  for (QCheckBox* box : {w.planBox, w.autoRunBox}) {
    box->setMinimumWidth(static_cast<int>(220 * s));
    box->setFixedHeight(static_cast<int>(16 * s));
  }
  // The content stays 12 base pixels narrower than the scroll area. Fractions are cut: at 1.25 the
  // two are 412 and 397 px.
  w.scrollArea->setFixedWidth(static_cast<int>(330 * s));
  w.content->setFixedWidth(static_cast<int>(318 * s));
  // The wake-up row adds its two lines and a spacing to the content's height.
  const int base = (w.oldBlock->isHidden() ? 535 : 600) + kWakeUpRowHeight;
  w.content->setMinimumHeight(static_cast<int>(base * s));
  // Strictly above 1.5: a scale of exactly 1.5 still takes the 1x sheets, 1.75 the 2x ones.
  const bool large = s > 1.5;
  const QString square =
      sheetText(large ? ":/qss/Qss/ChecekBox2x.qss" : ":/qss/Qss/ChecekBox1x.qss");
  const QString round =
      sheetText(large ? ":/qss/Qss/CircleChecekBox2x.qss" : ":/qss/Qss/CircleChecekBox1x.qss");
  // Square marks go to the two independent boxes, round ones to the exclusive pair.
  w.planBox->setStyleSheet(square);
  w.autoRunBox->setStyleSheet(square);
  w.quitBox->setStyleSheet(round);
  w.trayBox->setStyleSheet(round);
}
