// The left column's PC-client rows, its DPI changes and its disk block.
#include <QBoxLayout>
#include <QButtonGroup>
#include <QDebug>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStorageInfo>

#include "desktop/browser/left_widget.h"
#include "desktop/browser/left_widget_detail.h"
#include "desktop/foundation/display_name.h"
#include "desktop/foundation/list_threads.h"
#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/records.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/widgets/xpush_button.h"

namespace left_widget_detail {
// `mountPoint` is written only on success. For a folder such as "/mnt/data/backup" on a volume
// mounted at "/mnt/data", it receives "/mnt/data".
bool measureVolume(const QString& folder, double& total, double& free, QString& mountPoint) {
  if (!diskFreeSpace(folder, total, free)) return false;
  mountPoint = QStorageInfo(folder).rootPath();
  return true;
}
}  // namespace left_widget_detail

using namespace left_widget_detail;

namespace {
// The list grows with its rows up to this many and scrolls beyond that.
constexpr int kVisibleRows = 5;
constexpr int kRequestPageSize = 200;
}  // namespace

// Builds the request's order string from the stored sort key and direction, for example
// "time_asc". kFields is indexed by the key's code, so its order has to follow SortKey.
QString LeftWidget::clientOrder() const {
  static const char* const kFields[] = {"name", "time", "size"};
  const int field = m_config ? m_config->sorttypeone : code(SortKey::kName);
  // Keys outside name to size have no field here and would index past the array, so they ask for
  // "none".
  if (field < code(SortKey::kName) || field > code(SortKey::kSize)) return QStringLiteral("none");
  return QLatin1String(kFields[field]) + (m_config->sorttypetwo == code(SortOrder::kAscending)
                                              ? QLatin1String("_asc")
                                              : QLatin1String("_desc"));
}

// Starts one background request and returns at once; the rows change only when OnGetPcClientList
// receives the reply. The thread object is given no parent here and is released through
// deleteLater once it has finished.
void LeftWidget::loadPcClients() {
  auto* thread = new FileInfoListThread(
      0, QStringList{QStringLiteral("win")}, QStringLiteral("backup/"), QStringLiteral("backup/"),
      QStringLiteral("all"), clientOrder(), 0, kRequestPageSize, m_config, m_errorHandle);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &FileInfoListThread::myfinished, this, &LeftWidget::OnGetPcClientList);
  connect(thread, &FileInfoListThread::myerror, this, &LeftWidget::OnGetPcClientRrror);
  // Emitted after the connections and before start, so a receiver can inspect the request while it
  // is still idle.
  emit clientListRequested(thread);
  thread->start(QThread::InheritPriority);
}

void LeftWidget::clearClientRows() {
  while (m_clientList->count() > 0) {
    QListWidgetItem* item = m_clientList->item(0);
    // Fetched before removeItemWidget, after which the item no longer leads to its button.
    // Deleting the button directly takes it out of m_group at once, before new rows join. takeItem
    // hands the item to the caller, hence the second delete.
    QWidget* button = m_clientList->itemWidget(item);
    m_clientList->removeItemWidget(item);
    delete button;
    delete m_clientList->takeItem(0);
  }
}

void LeftWidget::styleClientButton(QPushButton* button, int rowWidth, double scale) {
  const int padding = int(60 * scale);
  // The font is set before the text because eliding measures with button->font(). Starting from
  // the tool tip rather than the current text lets a wider row regain letters cut earlier.
  button->setFont(dpiFont(scale, 57, QStringLiteral("微软雅黑")));
  button->setText(
      elidedText(button->toolTip(), rowWidth - padding - 10, button->font(), Qt::ElideMiddle));
  button->setStyleSheet(QString::fromLatin1(kClientButtonStyle).arg(padding));
}

// Replaces all rows with those of the reply; new rows start unchecked. Sizes come from
// m_config->dpiscale, so that value has to agree with the scale last passed to setDpiScale.
void LeftWidget::OnGetPcClientList(QVariant datavar, int) {
  clearClientRows();
  const double scale = m_config ? m_config->dpiscale : 1.0;
  const int rowWidth = int(163 * scale);
  const int rowHeight = int(36 * scale);
  const auto list = datavar.value<VarnekPC::FileInfoList>();
  for (const VarnekPC::FileInfo& info : list) {
    // The client's id is the second part of the path: "backup/ab12/" gives "ab12". onClicked later
    // reads it back from the object name.
    const QString uuid = info.path.section('/', 1, 1).trimmed();
    auto* item = new QListWidgetItem(m_clientList);
    item->setSizeHint(QSize(rowWidth, rowHeight));
    item->setData(Qt::UserRole, uuid);
    auto* button = new QPushButton;
    button->setObjectName(uuid);
    // The row's text is its tool tip elided; the name itself travels in "showpath".
    button->setToolTip(displayName(info.udelete == 1 ? info.name + tr(" 已注销") : info.name));
    button->setProperty("ignore", 1);
    button->setProperty("superior", QStringLiteral("pcclient"));
    button->setProperty("showpath", info.name);
    button->setCheckable(true);
    button->setFlat(false);
    button->setFocusPolicy(Qt::TabFocus);
    if (m_mainWindow) button->installEventFilter(m_mainWindow);
    styleClientButton(button, rowWidth, scale);
    // Added without an id, the button gets a negative one from Qt, which cannot collide with the
    // fixed entries' 0 to 7.
    m_group->addButton(button);
    connect(button, &QPushButton::toggled, this, &LeftWidget::onClicked);
    m_clientList->setItemWidget(item, button);
  }
  // At scale 1.0 three rows make the list 108 px high and eight rows 180 px; an empty reply
  // shrinks it to nothing.
  m_clientList->setFixedSize(rowWidth, std::min(m_clientList->count(), kVisibleRows) * rowHeight);
  m_clientList->setCurrentRow(-1);
}

// A failed request keeps the rows already shown.
void LeftWidget::OnGetPcClientRrror(int, QString) {}

// Each size is computed from its value at scale 1.0, not from the current one, so repeated calls
// do not accumulate rounding. int() truncates: at 1.5 a separator is 241 by 1 px.
void LeftWidget::setDpiScale(double scale) {
  m_logo->setFixedSize(int(120 * scale), int(20 * scale));
  for (XPushButton* entry : m_entries) {
    entry->setDpiScale(scale);
    entry->setFixedSize(int(164 * scale), int(36 * scale));
  }
  setFixedWidth(int(165 * scale));
  m_diskBlockBox->setContentsMargins(int(10 * scale), 0, int(10 * scale), 0);
  // Must follow the new column width and margins, since fitDiskTotal works from both.
  fitDiskTotal();
  m_usedLabel->setFixedHeight(int(18 * scale));
  m_totalLabel->setFixedHeight(int(18 * scale));
  m_warningLabel->setFixedHeight(int(36 * scale));
  for (QWidget* line : m_separators) line->setFixedSize(int(161 * scale), int(scale));
  m_diskBar->setFixedHeight(int(5 * scale));
  const int count = m_clientList->count();
  const int listWidth = int(163 * scale);
  m_clientList->setFixedSize(listWidth, std::min(count, kVisibleRows) * int(36 * scale));
  // Past five rows the vertical scroll bar takes 12 px of the row.
  const int rowWidth = count > kVisibleRows ? listWidth - 12 : listWidth;
  // With eight rows at scale 1.0 each is 163 - 12 = 151 px wide, which leaves 81 px for the name.
  for (int row = 0; row < count; ++row) {
    QListWidgetItem* item = m_clientList->item(row);
    item->setSizeHint(QSize(rowWidth, int(36 * scale)));
    if (auto* button = qobject_cast<QPushButton*>(m_clientList->itemWidget(item))) {
      styleClientButton(button, rowWidth, scale);
    }
  }
}

// The volume's line takes the width the free-space line leaves, less a gap as wide as the
// block's margin so that the two never run into each other. A mount point too long for it shows
// its last folder, or nothing when even that does not fit (the whole line in the tip): a cut in
// the middle of a path reads as nonsense. The size stays.
void LeftWidget::fitDiskTotal() {
  // Nothing has been measured yet, so the placeholder stays.
  if (m_totalText.isEmpty()) return;
  const QMargins margins = m_diskBlockBox->contentsMargins();
  // setFixedWidth also sets the minimum width, so this is right even before the layout has resized
  // the column. At scale 1.0 it is 165 - 10 - 10 = 145.
  const int row = minimumWidth() - margins.left() - margins.right();
  const QFontMetrics metrics(m_totalLabel->font());
  // If the free-space text takes 50 px and the total 60 px, 145 - 50 - 60 - 10 leaves 25 px for
  // the mount point.
  const int room = row - m_usedLabel->fontMetrics().horizontalAdvance(m_usedLabel->text()) -
                   metrics.horizontalAdvance(m_totalText) - margins.left();
  QString mount = m_mountText;
  if (metrics.horizontalAdvance(mount) > room) {
    // "/mnt/data" gives "data". The root "/" has no named part and gives an empty string.
    const QString last = mount.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    mount = metrics.horizontalAdvance(last) <= room ? last : QString();
  }
  m_totalLabel->setText(mount + m_totalText);
  m_totalLabel->setToolTip(mount == m_mountText ? QString() : m_mountText + m_totalText);
}

void LeftWidget::OnTimerRefreshDiskSize() {
  // The server reports folders with "\" separators ("\srv\store\"), and may store them so.
  QString folder = m_config ? m_config->backuppath : QString();
  folder.replace('\\', '/');
  double total = 0, free = 0;
  QString mountPoint;
  // The tests run in this order so that an empty folder is never measured and a zero total never
  // reaches the divisions below. On failure the earlier figures stay on screen.
  if (folder.isEmpty() || !m_measure(folder, total, free, mountPoint) || total <= 0) {
    qDebug() << "GetDiskSpace error!";
    return;
  }
  // The bar shows the used share: 125 free of 500 gives 75.
  m_diskBar->setValue(int((total - free) * 100.0 / total));
  // Clamped because converting a negative double to an unsigned integer is undefined. This text is
  // set before fitDiskTotal, which measures it to find the room left.
  m_usedLabel->setText(tr("可用") + formatByteSize(quint64(std::max(free, 0.0)), 1));
  m_mountText = mountPoint;
  m_totalText = tr("盘共 ") + formatByteSize(quint64(total), 1);
  fitDiskTotal();
  // Exactly 20 percent free does not warn: of 500, 100 free is normal and 99 free (19.8 percent)
  // warns. The other branch undoes both changes once space returns.
  if (free / total * 100 < 20.0) {
    m_warningLabel->setText(tr("本地可用空间不足，\r\n请扩充空间后再行使用"));
    m_diskBar->setStyleSheet(QLatin1String(kWarningBarStyle));
  } else {
    m_warningLabel->clear();
    m_diskBar->setStyleSheet(QLatin1String(kNormalBarStyle));
  }
}
