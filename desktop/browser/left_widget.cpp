/*
 * Builds the column's widgets, turns entry checks into navigation signals, and checks the matching
 * entry when the path changes elsewhere. The fixed entries and the PC-client rows share one
 * exclusive button group and one toggled handler, onClicked, which tells them apart by object name
 * and the "superior" property. selectEntryForPath lowers m_emitAllowed while it checks an entry,
 * so the same handler updates the view without sending navigation back. Client rows arrive
 * asynchronously after loadPcClients, and the disk block is refreshed at login, on a backup folder
 * change and by a timer.
 */
#include "desktop/browser/left_widget.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/browser/browser_resources.h"
#include "desktop/browser/left_widget_detail.h"
#include "desktop/foundation/display_name.h"
#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/widgets/xpush_button.h"

using namespace left_widget_detail;

namespace {
// `name` becomes the button's object name and `group` its "superior" property. onClicked compares
// both strings, so changing either one changes how the entry navigates.
struct EntryDef {
  const char* name;
  const char* text;
  const char* group;
  const char* icon;  // base name under ":/left/Left/", null for none
};
// A row's position is its id in m_group and its index in m_entries. Reordering the rows therefore
// means updating the constants below and the loop in buildUi that takes ids 2 to 6 as the mobile
// sub-entries. The texts are only marked for translation here; makeEntry translates them.
const EntryDef kEntries[] = {
    {"pcclient", QT_TRANSLATE_NOOP("LeftWidget", "电脑端备份"), "pcclient", "PCClient"},
    {"mobile", QT_TRANSLATE_NOOP("LeftWidget", "移动端备份"), "mobile", "Mobile"},
    {"pic", QT_TRANSLATE_NOOP("LeftWidget", "图片"), "mobile", nullptr},
    {"video", QT_TRANSLATE_NOOP("LeftWidget", "视频"), "mobile", nullptr},
    {"audio", QT_TRANSLATE_NOOP("LeftWidget", "音乐"), "mobile", nullptr},
    {"doc", QT_TRANSLATE_NOOP("LeftWidget", "文档"), "mobile", nullptr},
    {"safebox", QT_TRANSLATE_NOOP("LeftWidget", "保险箱"), "mobile", nullptr},
    {"pc", QT_TRANSLATE_NOOP("LeftWidget", "服务器端共享"), "pcserver", "PCServer"},
};
// Must match the number of rows above, because buildUi indexes the table with ids 0 to kEntryCount
// - 1.
constexpr int kEntryCount = 8;
constexpr int kPcBackup = 0, kMobile = 1, kSafebox = 6, kShare = 7;
}  // namespace

LeftWidget::LeftWidget(SettingsStore* config, ErrorHandle* errorHandle, QWidget* mainWindow,
                       DiskMeasure measure)
    : QWidget(mainWindow),
      m_config(config),
      m_errorHandle(errorHandle),
      m_mainWindow(mainWindow),
      m_measure(measure ? std::move(measure) : DiskMeasure(&measureVolume)) {
  initBrowserResources();
  setFixedWidth(165);
  buildUi();
  // The timer stays stopped until OnBackupDirChangedSlot starts it.
  m_diskTimer = new QTimer(this);
  connect(m_diskTimer, &QTimer::timeout, this, &LeftWidget::OnTimerRefreshDiskSize);
}

LeftWidget::~LeftWidget() = default;

// Makes the button for one row of kEntries and registers it in m_group under the row's id, so the
// group has to exist first. Placing the button in a layout is left to buildUi.
XPushButton* LeftWidget::makeEntry(int id) {
  const EntryDef& def = kEntries[id];
  auto* entry = new XPushButton(m_config, this);
  entry->setObjectName(QLatin1String(def.name));
  entry->setProperty("superior", QLatin1String(def.group));
  entry->setProperty("ignore", 1);
  // "Mobile" gives Mobile.png for the normal, disabled and pressed states and Mobile_p.png for
  // hover and checked. Entries with a null icon set none.
  if (def.icon) {
    const QString base = QStringLiteral(":/left/Left/") + QLatin1String(def.icon);
    entry->setNormalIcon(base + ".png");
    entry->setDisabledIcon(base + ".png");
    entry->setHoverIcon(base + "_p.png");
    entry->setCheckedIcon(base + "_p.png");
    entry->setPressedIcon(base + ".png");
  }
  if (id == kMobile) entry->setArrowEnabled(true);
  entry->setButtonText(tr(def.text));
  entry->setCheckable(true);
  entry->setFocusPolicy(Qt::TabFocus);
  // 164 px plus the layout's right margin of 1 px fills the 165 px column.
  entry->setFixedSize(164, 36);
  if (m_mainWindow) entry->installEventFilter(m_mainWindow);
  m_group->addButton(entry, id);
  // toggled also fires when selectEntryForPath calls setChecked, which is why onClicked needs
  // m_emitAllowed to recognise such changes.
  connect(entry, &QPushButton::toggled, this, &LeftWidget::onClicked);
  return entry;
}

QWidget* LeftWidget::makeSeparator() {
  auto* line = new QWidget(this);
  line->setFixedSize(161, 1);
  line->setStyleSheet(QStringLiteral("QWidget{background-color:#131214;}"));
  return line;
}

void LeftWidget::buildUi() {
  auto* box = new QVBoxLayout(this);
  box->setSpacing(10);
  box->setContentsMargins(0, 20, 1, 2);
  m_logo = new QLabel(this);
  m_logo->setFixedSize(120, 20);
  m_logo->setScaledContents(true);
  m_logo->setPixmap(QPixmap(QStringLiteral(":/left/Left/logox2.png")));
  auto* logoRow = new QHBoxLayout;
  logoRow->addStretch();
  logoRow->addWidget(m_logo);
  logoRow->addStretch();
  box->addLayout(logoRow);
  box->addSpacing(20);

  m_group = new QButtonGroup(this);
  m_group->setExclusive(true);
  // Appending in id order is what lets the rest of the class write m_entries[kMobile] and the
  // like.
  for (int id = 0; id < kEntryCount; ++id) m_entries.append(makeEntry(id));

  m_clientList = new QListWidget(this);
  m_clientList->setFrameShape(QFrame::NoFrame);
  m_clientList->setFixedHeight(180);
  m_clientList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_clientList->setFocusPolicy(Qt::TabFocus);
  m_clientList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_separators[0] = makeSeparator();
  box->addWidget(m_entries[kPcBackup]);
  box->addWidget(m_clientList);
  box->addWidget(m_separators[0], 4);

  m_mobileGroup = new QWidget(this);
  auto* mobileBox = new QVBoxLayout(m_mobileGroup);
  mobileBox->setSpacing(0);
  mobileBox->setContentsMargins(0, 0, 0, 0);
  // The four categories and the safebox sit in one container so that a single setVisible folds
  // them. The mobile entry itself goes into the outer layout and stays reachable when they are
  // folded.
  for (int id = 2; id <= kSafebox; ++id) mobileBox->addWidget(m_entries[id]);
  box->addWidget(m_entries[kMobile]);
  box->addWidget(m_mobileGroup);

  m_separators[1] = makeSeparator();
  box->addWidget(m_separators[1], 4);
  box->addWidget(m_entries[kShare]);
  box->addStretch();
  box->addWidget(buildDiskBlock());
}

QWidget* LeftWidget::buildDiskBlock() {
  auto* block = new QWidget(this);
  auto* box = new QVBoxLayout(block);
  box->setSpacing(2);
  box->setContentsMargins(10, 0, 10, 0);
  // Kept because setDpiScale rescales these margins and fitDiskTotal subtracts them from the
  // column width.
  m_diskBlockBox = box;
  m_diskBar = new QProgressBar(block);
  m_diskBar->setRange(0, 100);
  m_diskBar->setValue(0);
  m_diskBar->setTextVisible(false);
  m_diskBar->setFixedHeight(5);
  m_diskBar->setStyleSheet(QLatin1String(kNormalBarStyle));

  QFont small(QStringLiteral("微软雅黑"), kDiskFontPoints, QFont::Normal);
  QPalette palette;
  palette.setColor(QPalette::WindowText, QColor(0x75, 0x75, 0x75));
  auto makeLabel = [&](const QString& text, Qt::Alignment align, int height) {
    auto* label = new QLabel(text, block);
    label->setFixedHeight(height);
    label->setFont(small);
    label->setPalette(palette);
    label->setAlignment(align);
    return label;
  };
  // Both texts are placeholders that stay until OnTimerRefreshDiskSize gets a usable measurement.
  m_usedLabel = makeLabel(tr("已用"), Qt::AlignLeft | Qt::AlignTop, 18);
  m_totalLabel = makeLabel(tr("可用"), Qt::AlignRight | Qt::AlignHCenter | Qt::AlignTop, 18);
  // The fixed height reserves room for the warning even while it is empty, so the block does not
  // change height when the text comes and goes.
  m_warningLabel = makeLabel(QString(), Qt::AlignLeft, 36);
  m_warningLabel->setWordWrap(true);
  m_warningLabel->setStyleSheet(QStringLiteral("QLabel{color: #CF392C;}"));

  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_usedLabel);
  row->addWidget(m_totalLabel);
  box->addWidget(m_diskBar);
  box->addLayout(row);
  box->addWidget(m_warningLabel);
  return block;
}

void LeftWidget::setMobileGroupShown(bool shown) {
  if (m_mobileGroup->isVisible() == shown) return;
  m_mobileGroup->setVisible(shown);
  m_entries[kMobile]->updateArrowPixmap();
}

// Checking one button of the exclusive group unchecks another, so one selection normally calls
// this twice: first for the entry losing its check, then for the one gaining it. The second call
// decides whether the mobile group ends up shown.
void LeftWidget::onClicked(bool checked) {
  auto* button = qobject_cast<QAbstractButton*>(sender());
  if (!button) return;
  const QString superior = button->property("superior").toString();
  const QString name = button->objectName();
  setMobileGroupShown(superior == QLatin1String("mobile"));
  // This comes before the m_emitAllowed test, so the client list is also reloaded when
  // selectEntryForPath checks the PC entry.
  if (name == QLatin1String("pcclient") && checked) loadPcClients();
  if (!checked || !m_emitAllowed) return;
  // Only the video entry keeps a sort by duration; moving to any other entry falls back to sorting
  // by name. The change is made before the signals below, so their receivers already see the new
  // key.
  if (name != QLatin1String("video") && m_config &&
      m_config->sorttypeone == code(SortKey::kDuration)) {
    m_config->sorttypeone = code(SortKey::kName);
  }
  static const QStringList kCategories = {"pic", "doc", "audio", "video"};
  if (kCategories.contains(name)) emit checkuuid();
  // Client rows carry the same "superior" as the PC entry but have the client's id as object name.
  // A row with id "ab12" and showpath "Office" emits "backup/ab12" and "backup/Office/".
  if (superior == QLatin1String("pcclient") && name != QLatin1String("pcclient")) {
    emit OnHandlePathChangedSignal(
        QStringLiteral("backup/%1").arg(name),
        QStringLiteral("backup/%1/").arg(button->property("showpath").toString()),
        WorkStation::kBackup, PathChangedReason::kCrumb);
  } else {
    emit fileTypeChanged(name);
  }
}

void LeftWidget::selectEntryForPath(const QString& showpath, WorkStation workstation) {
  // setChecked runs onClicked before it returns, so lowering the flag around that call is enough
  // to silence it.
  m_emitAllowed = false;
  QAbstractButton* target = nullptr;
  switch (workstation) {
    case WorkStation::kCategory:
      target = m_entries[kMobile];
      break;
    case WorkStation::kSafebox:
      target = m_entries[kSafebox];
      break;
    case WorkStation::kShare:
      target = m_entries[kShare];
      break;
    default: {
      // "backup/Office/docs" gives "Office", while "backup/" gives an empty string and selects the
      // PC entry itself. If no row matches the name, target stays null and the current check is
      // left alone.
      const QString client = showpath.section('/', 1, 1).trimmed();
      if (client.isEmpty()) {
        target = m_entries[kPcBackup];
        break;
      }
      for (int row = 0; row < m_clientList->count() && !target; ++row) {
        auto* button =
            qobject_cast<QAbstractButton*>(m_clientList->itemWidget(m_clientList->item(row)));
        // The name itself, and a tool tip without the deregistered mark.
        if (button && button->property("showpath").toString() == client &&
            button->toolTip() == displayName(client))
          target = button;
      }
    }
  }
  if (target && !target->isChecked()) target->setChecked(true);
  m_emitAllowed = true;
}

// Opens the mobile group whichever entry is checked; the next toggle folds it again if it belongs
// to another group.
void LeftWidget::refreshAfterLogin() {
  loadPcClients();
  if (!m_mobileGroup->isVisible()) {
    m_mobileGroup->show();
    m_entries[kMobile]->updateArrowPixmap();
  }
  OnTimerRefreshDiskSize();
}

// The argument is not used: the refresh reads the folder from the settings store, which must
// already hold the new path. The first call starts the 30-second refresh, and later calls leave
// the running timer alone.
void LeftWidget::OnBackupDirChangedSlot(QString) {
  if (!m_diskTimer->isActive()) m_diskTimer->start(30000);
  OnTimerRefreshDiskSize();
}

// mapTo needs `frame` to be an ancestor of the entry. Without a main window the rectangle is in
// the column's own coordinates.
QRect LeftWidget::entryRect(const QWidget* entry) const {
  QWidget* frame = m_mainWindow ? m_mainWindow : const_cast<LeftWidget*>(this);
  return QRect(entry->mapTo(frame, QPoint(0, 0)), entry->size());
}

QRect LeftWidget::pcBackupEntryRect() const {
  QRect rect = entryRect(m_entries[kPcBackup]);
  // Stretches the rectangle over the client list, to 5 px above the first separator. With the
  // entry's top at 100 and the separator at 340, the height is 235.
  rect.setHeight(entryRect(m_separators[0]).top() - 5 - rect.top());
  return rect;
}

QRect LeftWidget::mobileBackupEntryRect() const {
  QRect rect = entryRect(m_entries[kMobile]);
  // Covers the mobile entry and the four categories but stops 5 px above the safebox, which has
  // its own rectangle.
  rect.setHeight(entryRect(m_entries[kSafebox]).top() - 5 - rect.top());
  return rect;
}

QRect LeftWidget::safeboxEntryRect() const { return entryRect(m_entries[kSafebox]); }
QRect LeftWidget::shareEntryRect() const { return entryRect(m_entries[kShare]); }

void LeftWidget::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  // The same colour as the client rows' normal background in kClientButtonStyle, so unchecked rows
  // blend into the column.
  painter.setBrush(QColor(0x1F, 0x1E, 0x21));
  painter.drawRect(rect());
}
