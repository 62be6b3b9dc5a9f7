// How FileModel presents its rows: roles of the icon view and the details view, the header,
// the item flags and the icons.
#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QPixmap>
#include <QPixmapCache>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/file_model.h"
#include "desktop/foundation/display_name.h"
#include "desktop/foundation/opencv_tool.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnails.h"
#include "desktop/foundation/utilities.h"

namespace {

// The same picture serves both views; fittedIcon shrinks it to the size each of them needs.
const QString kFolderLock = QStringLiteral(":/iconview/IconView/FolderLock_2x.png");

// The cast cuts off fractions: 85 pixels at a scale of 1.5 become 127, not 128.
int scaled(int pixels, double scale) { return static_cast<int>(pixels * scale); }

// An icon image fitted into width x height. Icons are shared resources, so the fitted copy
// lives in Qt's pixmap cache and a repaint neither decodes nor scales them again.
QPixmap fittedIcon(const QString& path, int width, int height) {
  // The target size is part of the key, so the two views and different display scales get separate
  // entries and never share a wrongly sized copy.
  const QString key = QStringLiteral("tessaly-icon:%1@%2x%3").arg(path).arg(width).arg(height);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  // A picture that cannot be loaded is not cached, so the next request tries the path again.
  if (!pixmap.load(path)) return QPixmap();
  // Smooth: the lock picture is drawn large and shrinks to 24 px in the details list.
  pixmap = pixmap.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

// Two is a minimum width: 5 becomes "05", while a longer number keeps all its digits.
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

QString durationText(int seconds) {
  // Negative values are raised to 0 first, as the remainders below would otherwise turn negative.
  const int total = qMax(seconds, 0);
  const int days = total / 86400;
  const int hours = total % 86400 / 3600;
  const int minutes = total % 3600 / 60;
  QString text;
  if (days != 0) text += QString::number(days) + ":";
  // Hours also appear when they are zero but days are not, so the fields keep their places. 3725
  // gives "01:02:05", 86400 gives "1:00:00:00" and 59 gives "00:59".
  if (days != 0 || hours != 0) text += twoDigits(hours) + ":";
  return text + twoDigits(minutes) + ":" + twoDigits(total % 60);
}

QFont itemFont(double scale) {
  QFont font(QStringLiteral("微软雅黑"));
  font.setWeight(57);
  // Stands for scales of 2.0 and above. The upper bounds below are exclusive, so a scale of
  // exactly 1.5 takes 18 pixels.
  int pixels = 24;
  if (scale < 1.25)
    pixels = 14;
  else if (scale < 1.5)
    pixels = 16;
  else if (scale < 1.75)
    pixels = 18;
  else if (scale < 2.0)
    pixels = 20;
  font.setPixelSize(pixels);
  return font;
}

QString fileSuffix(const VarnekPC::FileInfo& info) {
  // Only the last dot counts: "a.tar.GZ" gives "gz". A name ending in a dot gives an empty suffix,
  // just like one without a dot.
  const int dot = info.name.lastIndexOf('.');
  return dot < 0 ? QString() : info.name.mid(dot + 1).toLower();
}

QString fileTimeText(double seconds) {
  // The cast drops fractions of a second, and the text depends on the time zone of the machine.
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::LocalTime)
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

int FileModel::rowCount(const QModelIndex& parent) const {
  // Rows have no children, so a valid parent must report 0, or views would take the table for a
  // tree.
  return parent.isValid() ? 0 : m_rows.size();
}

int FileModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // The count follows the setting without a signal of its own; resetView makes the views read it
  // again after a change.
  return showModeOf(m_config->showmode) == ShowMode::kList ? 4 : 1;
}

double FileModel::scale() const { return m_config->dpiscale; }

QVariant FileModel::data(const QModelIndex& index, int role) const {
  // The row is checked as well, since a caller may still hold an index from before the list became
  // shorter.
  if (!index.isValid() || index.row() >= m_rows.size()) return QVariant();
  const VarnekPC::FileInfo& info = m_rows.at(index.row());
  const ShowMode mode = showModeOf(m_config->showmode);
  if (mode == ShowMode::kGrid) return iconViewData(info, role);
  if (mode == ShowMode::kList) return detailsData(info, index.column(), role);
  return QVariant();
}

// The " 已注销" mark of a deregistered client: in the names at the backup root of both backup
// views and at the safebox root; in tool tips only in the mobile-backup view and the safebox.
bool FileModel::showsDeregistered(const VarnekPC::FileInfo& info, bool toolTip) const {
  // Only the exact value 1 marks a client. The area comparisons below include the trailing slash,
  // so entries inside a client's own folder are never marked.
  if (info.udelete != 1) return false;
  const QString area = m_host->currentArea();
  if (area == "safebox/") return true;
  const FileType fileType = m_host->fileType();
  return area == "backup/" &&
         (fileType == FileType::kMobileBackups || (!toolTip && fileType == FileType::kPcBackups));
}

QVariant FileModel::iconViewData(const VarnekPC::FileInfo& info, int role) const {
  switch (role) {
    case Qt::DisplayRole:
      return displayName(showsDeregistered(info, false) ? info.name + tr(" 已注销") : info.name);
    case Qt::DecorationRole:
      return iconPixmap(info, scaled(100, scale()), scaled(85, scale()));
    case Qt::ToolTipRole:
      return toolTip(info);
    case Qt::FontRole:
      return itemFont(scale());
    case Qt::TextAlignmentRole:
      // The flags are stored as a plain int, the form in which item delegates read this role.
      return int(Qt::AlignHCenter | Qt::AlignBottom);
    case Qt::SizeHintRole:
      // Wider and higher than the 100 by 85 icon, which leaves 45 unscaled pixels of height for
      // the name below it.
      return QSize(scaled(120, scale()), scaled(130, scale()));
    default:
      return QVariant();
  }
}

QString FileModel::toolTip(const VarnekPC::FileInfo& info) const {
  const QString time = fileTimeText(info.showtime);
  if (info.isdir) {
    const QString name = showsDeregistered(info, true) ? info.name + tr(" 已注销") : info.name;
    // Passing both texts to one arg() call replaces the markers in a single pass, so a "%2" inside
    // a file name stays as it is.
    return tr("文件名:%1\n修改日期:%2").arg(displayName(name), time);
  }
  // A negative size is raised to 0 before the cast, because converting a negative double to an
  // unsigned type is undefined. A time that falls in 1970 is shown as unknown, which covers a
  // missing time of 0 in zones at or east of UTC.
  return tr("文件名:%1\n大小:%2\n修改日期:%3")
      .arg(displayName(info.name), formatByteSize(static_cast<quint64>(qMax(info.size, 0.0)), 1),
           time.startsWith("1970") ? tr("未知") : time);
}

QVariant FileModel::detailsData(const VarnekPC::FileInfo& info, int column, int role) const {
  if (role == Qt::FontRole) return itemFont(scale());
  // Column 3 exists for each file type, but only the video category centres and fills it.
  const bool video = m_host->fileType() == FileType::kVideo;
  if (role == Qt::TextAlignmentRole) {
    if (column == 1 || column == 2 || (column == 3 && video)) return int(Qt::AlignCenter);
    return QVariant();
  }
  if (role == Qt::DecorationRole && column == 0) {
    const int side = scaled(24, scale());
    // The details view takes the kind's icon even for pictures and videos; thumbnails are read
    // only for the icon view.
    return fittedIcon(iconResource(info, true), side, side);
  }
  if (role != Qt::DisplayRole) return QVariant();
  switch (column) {
    case 0:
      return displayName(showsDeregistered(info, false) ? info.name + "    " + tr("已注销")
                                                        : info.name);
    case 1:
      return fileTimeText(info.showtime);
    case 2:
      return info.isdir ? QStringLiteral("-")
                        : formatByteSize(static_cast<quint64>(qMax(info.size, 0.0)), 2);
    case 3:
      // Outside the video category the cell stays empty, so the duration is not shown as "00:00"
      // there.
      return video ? durationText(info.duration) : QVariant();
    default:
      return QVariant();
  }
}

QVariant FileModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (showModeOf(m_config->showmode) != ShowMode::kList || orientation != Qt::Horizontal)
    return QVariant();
  static const char* const titles[] = {"文件名", "时间", "大小", "时长"};
  // The table keeps the source texts and tr() runs at each request, so a translator installed
  // later still takes effect. The bounds check protects the array.
  if (role == Qt::DisplayRole && section >= 0 && section < 4) return tr(titles[section]);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  if (role == Qt::ForegroundRole) return QBrush(QColor(180, 180, 180, 255));
  return QVariant();
}

Qt::ItemFlags FileModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // The editable flag lets a view open its in-place editor. The class declares no setData of its
  // own, so the model does not store the typed text.
  return QAbstractTableModel::flags(index) | Qt::ItemIsSelectable | Qt::ItemIsEditable |
         Qt::ItemIsDragEnabled;
}

QString FileModel::iconResource(const VarnekPC::FileInfo& info, bool listView) const {
  if (info.isdir) {
    // The depth tells where the folder lies: "safebox/" has one part and its folders all get the
    // lock, while "backup/ab" has two and only the added safebox entry gets it.
    const int parts = m_host->currentArea().split('/', Qt::SkipEmptyParts).size();
    const WorkStation workStation = m_host->currentWorkStation();
    if ((parts == 1 && workStation == WorkStation::kSafebox) ||
        (parts == 2 && workStation == WorkStation::kBackup &&
         info.name == QStringLiteral("保险箱")))
      return kFolderLock;
    return listView ? QStringLiteral(":/listview/ListView/folder.png")
                    : QStringLiteral(":/iconview/IconView/folder.png");
  }
  const QString suffix = fileSuffix(info);
  return listView ? m_host->iconForListView(suffix) : m_host->iconForIconView(suffix);
}

// The cached thumbnail of a picture or video, else the kind's icon, fitted into width x height.
// Thumbnails are read again at every request: the icon loader may have just written one.
QPixmap FileModel::iconPixmap(const VarnekPC::FileInfo& info, int width, int height) const {
  // The kind is judged by the file name, and folders are excluded first, so a folder named "a.jpg"
  // keeps its folder icon.
  if (!info.isdir && (isPictureFile(info.name) || isVideoFile(info.name))) {
    const QString cached = thumbnailCachePath(info);
    if (!cached.isEmpty()) {
      const QImage image = OpenCVTool::matToQImage(OpenCVTool::LoadMat(cached, -1));
      const QPixmap thumbnail = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
      // A missing or unreadable thumbnail ends up as a null pixmap, and control falls through to
      // the kind's icon below.
      if (!thumbnail.isNull())
        return thumbnail.scaled(width, height, Qt::KeepAspectRatio, Qt::FastTransformation);
    }
  }
  return fittedIcon(iconResource(info, false), width, height);
}
