/*
 * Supplies the cells of one day list: name, icon, tooltip, font and size, plus a selection flag
 * stored in each row. For an icon, `data` goes through `cellIcon`, which tries the shared pixmap
 * cache, then the thumbnail on disk, then the icon for the file's suffix. Font and suffix icons
 * depend on the DPI scale and are rebuilt on first use after it changes. The selection methods
 * emit no dataChanged, so repainting is up to the caller; the last selected row is the anchor for
 * Shift ranges.
 */
#include "desktop/browser/time_axis_list_model.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QFont>
#include <QPixmapCache>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/browser_resources.h"
#include "desktop/foundation/display_name.h"
#include "desktop/foundation/opencv_tool.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnails.h"
#include "desktop/foundation/utilities.h"

// `host` and `config` are used throughout the model's life and not deleted by it, so they must
// outlive it.
TimeAxisListModel::TimeAxisListModel(QObject* parent, BrowserHost* host, SettingsStore* config)
    : QAbstractTableModel(parent), m_host(host), m_config(config) {
  initBrowserResources();
}

TimeAxisListModel::~TimeAxisListModel() { qDebug() << "delete SFileModel"; }

int TimeAxisListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_rows.size();
}

int TimeAxisListModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return showModeOf(m_config->showmode) == ShowMode::kList ? 3 : 1;
}

Qt::ItemFlags TimeAxisListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return QAbstractTableModel::flags(index) | Qt::ItemIsSelectable | Qt::ItemIsEditable |
         Qt::ItemIsDragEnabled;
}

double TimeAxisListModel::scale() const { return m_config->dpiscale; }

// Each limit belongs to the step above it: 1.25 gives 16 and 1.5 gives 18.
int timeAxisFontPixels(double scale) {
  if (scale < 1.25) return 14;
  if (scale < 1.5) return 16;
  if (scale < 1.75) return 18;
  if (scale < 2.0) return 20;
  return 24;
}

QVariant TimeAxisListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size()) return QVariant();
  const VarnekPC::FileInfo& info = m_rows.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return displayName(info.name);
    case Qt::DecorationRole:
      return cellIcon(index.row());
    case Qt::ToolTipRole:
      return toolTip(info);
    case Qt::FontRole:
      // The font is built lazily, so it must be brought up to the current scale before it is
      // returned.
      followScale();
      return m_font;
    case Qt::TextAlignmentRole:
      return int(Qt::AlignHCenter | Qt::AlignBottom);
    case Qt::SizeHintRole:
      // Has to agree with the cell size in TimeAxisLayout, 180 x 195 at 1.5; otherwise list
      // heights and band rows would no longer match the cells shown.
      return QSize(int(120 * scale()), int(130 * scale()));
    default:
      return QVariant();
  }
}

// Unlike `cellIcon`, this looks for the thumbnail on disk at each call and neither reads nor
// changes the row states or the shared cache.
QPixmap TimeAxisListModel::iconOf(const VarnekPC::FileInfo& info) const {
  followScale();
  const QPixmap thumb = thumbnail(info);
  return thumb.isNull() ? suffixIcon(info) : thumb;
}

// Decoding the resource and scaling it for every cell would dominate a scroll step.
QPixmap TimeAxisListModel::suffixIcon(const VarnekPC::FileInfo& info) const {
  QString resource = QStringLiteral(":/iconview/IconView/folder.png");
  if (!info.isdir) {
    const int dot = info.name.lastIndexOf('.');
    // The text after the last dot, in lower case: "a.tar.GZ" asks for "gz", and a name without a
    // dot for the empty suffix.
    resource = m_host->iconForIconView(dot < 0 ? QString() : info.name.mid(dot + 1).toLower());
  }
  // Keyed by resource path, so suffixes with the same icon share one pixmap. A resource that fails
  // to load is stored as a null pixmap and not tried again until the scale changes.
  const auto found = m_suffixIcons.constFind(resource);
  if (found != m_suffixIcons.cend()) return *found;
  QPixmap pixmap(resource);
  if (!pixmap.isNull())
    pixmap = pixmap.scaled(int(100 * scale()), int(85 * scale()), Qt::KeepAspectRatio,
                           Qt::FastTransformation);
  m_suffixIcons.insert(resource, pixmap);
  return pixmap;
}

// The cached thumbnail of a picture or video scaled into the cell; null when none reads.
QPixmap TimeAxisListModel::thumbnail(const VarnekPC::FileInfo& info) const {
  // The name is checked first, so other file types cost no disk access.
  if (!isPictureFile(info.name) && !isVideoFile(info.name)) return QPixmap();
  const QString cached = thumbnailCachePath(info);
  if (cached.isEmpty() || !QFileInfo::exists(cached)) return QPixmap();
  const cv::Mat mat = OpenCVTool::LoadMat(cached, -1);
  if (mat.empty()) return QPixmap();
  const QPixmap thumb = QPixmap::fromImage(OpenCVTool::matToQImage(mat));
  if (thumb.isNull()) return thumb;
  return thumb.scaled(int(100 * scale()), int(85 * scale()), Qt::KeepAspectRatio,
                      Qt::FastTransformation);
}

QString TimeAxisListModel::thumbnailKey(const VarnekPC::FileInfo& info) const {
  // The stored pixmap is already scaled, so the scale is part of the key. The prefix keeps these
  // entries apart from others in the application-wide cache.
  return QStringLiteral("timeaxis:%1@%2").arg(thumbnailCacheName(info)).arg(scale());
}

// A row's icon for painting. Rows known to have no thumbnail skip the disk until
// `recheckThumbnails`; decoded thumbnails stay in the shared pixmap cache, which bounds them.
QPixmap TimeAxisListModel::cellIcon(int row) const {
  followScale();
  const VarnekPC::FileInfo& info = m_rows.at(row);
  IconState& state = m_iconStates[row];
  // A row marked Thumbnail still goes through the cache, because its pixmap may have been evicted
  // and need decoding again.
  if (state != IconState::Suffix) {
    const QString key = thumbnailKey(info);
    QPixmap thumb;
    if (!QPixmapCache::find(key, &thumb)) {
      thumb = thumbnail(info);
      if (!thumb.isNull()) QPixmapCache::insert(key, thumb);
    }
    state = thumb.isNull() ? IconState::Suffix : IconState::Thumbnail;
    if (!thumb.isNull()) return thumb;
  }
  return suffixIcon(info);
}

// Rows marked Suffix look at the disk again on their next paint; thumbnails still in the shared
// cache are found there without decoding.
void TimeAxisListModel::recheckThumbnails() { m_iconStates.fill(IconState::Unknown); }

void TimeAxisListModel::followScale() const {
  if (m_cachedScale == scale()) return;
  m_cachedScale = scale();
  // Thumbnails need no clearing here, as their keys carry the scale.
  m_suffixIcons.clear();
  m_font = QFont(QStringLiteral("微软雅黑"));
  m_font.setWeight(57);
  m_font.setPixelSize(timeAxisFontPixels(scale()));
}

QString TimeAxisListModel::toolTip(const VarnekPC::FileInfo& info) const {
  QString when = QDateTime::fromSecsSinceEpoch(qint64(info.showtime))
                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  // Folders return before the 1970 check, so their date is shown as it is and no size is given.
  if (info.isdir) return tr("文件名:%1\n修改日期:%2").arg(displayName(info.name), when);
  // Any time within local 1970 counts as unknown, not just zero.
  if (when.startsWith(QLatin1String("1970"))) when = tr("未知");
  return tr("文件名:%1\n大小:%2\n修改日期:%3")
      .arg(displayName(info.name), formatByteSize(quint64(info.size), 1), when);
}

void TimeAxisListModel::appendFiles(const VarnekPC::FileInfoList& files) {
  beginResetModel();
  m_rows += files;
  // `cellIcon` indexes the states by row, so they must grow with the rows, before the reset ends
  // and views ask for data again.
  m_iconStates.resize(m_rows.size());
  endResetModel();
}

VarnekPC::FileInfoList TimeAxisListModel::selectedFiles() const {
  VarnekPC::FileInfoList picked;
  for (const VarnekPC::FileInfo& info : m_rows)
    if (info.selected) picked << info;
  return picked;
}

int TimeAxisListModel::selectedCount() const {
  int count = 0;
  for (const VarnekPC::FileInfo& info : m_rows) count += info.selected ? 1 : 0;
  return count;
}

// Adds to the selection without clearing other rows, and makes this row the anchor. The signal
// goes out even when the row was the anchor already.
void TimeAxisListModel::selectRow(int row) {
  if (row < 0 || row >= m_rows.size()) return;
  m_rows[row].selected = true;
  m_lastSelectedRow = row;
  emit OnLastSelectedChangeSignal(row);
}

// The anchor stays, even when it is this very row, and nothing is emitted.
void TimeAxisListModel::deselectRow(int row) {
  if (row < 0 || row >= m_rows.size()) return;
  m_rows[row].selected = false;
}

int TimeAxisListModel::selectAll() {
  for (VarnekPC::FileInfo& info : m_rows) info.selected = true;
  return m_rows.size();
}

void TimeAxisListModel::clearSelection() {
  for (VarnekPC::FileInfo& info : m_rows) info.selected = false;
  if (m_lastSelectedRow == -1) return;
  // Reset before the signal, so a slot that reads the model finds no anchor. When there was none,
  // nothing is emitted.
  m_lastSelectedRow = -1;
  emit OnLastSelectedChangeSignal(-1);
}

void TimeAxisListModel::setOnly(int first, int last) {
  // Both ends are included, and rows outside the range lose their flag; a range with `first` above
  // `last` clears the whole list.
  for (int row = 0; row < m_rows.size(); ++row) m_rows[row].selected = row >= first && row <= last;
}

void TimeAxisListModel::selectToRow(int row) {
  if (row < 0 || row >= m_rows.size()) return;
  if (m_lastSelectedRow == -1) {
    selectRow(row);
    return;
  }
  // The anchor does not move: with it at 7, a click on 2 selects 2 to 7, and a following click on
  // 9 selects 7 to 9.
  setOnly(qMin(row, m_lastSelectedRow), qMax(row, m_lastSelectedRow));
}

// Leaves the anchor alone and emits nothing, so it can set one list's share of a range whose
// anchor lies in another.
void TimeAxisListModel::selectRows(int first, int last) { setOnly(first, last); }
