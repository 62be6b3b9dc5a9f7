#include "desktop/browser/time_axis_list_model.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QFont>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/browser_resources.h"
#include "desktop/foundation/opencv_tool.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnails.h"
#include "desktop/foundation/utilities.h"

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
  return m_config->showmode == 1 ? 3 : 1;
}

Qt::ItemFlags TimeAxisListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return QAbstractTableModel::flags(index) | Qt::ItemIsSelectable | Qt::ItemIsEditable |
         Qt::ItemIsDragEnabled;
}

double TimeAxisListModel::scale() const { return m_config->dpiscale; }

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
      return info.name;
    case Qt::DecorationRole:
      return iconOf(info);
    case Qt::ToolTipRole:
      return toolTip(info);
    case Qt::FontRole: {
      QFont font(QStringLiteral("微软雅黑"));
      font.setWeight(57);
      font.setPixelSize(timeAxisFontPixels(scale()));
      return font;
    }
    case Qt::TextAlignmentRole:
      return int(Qt::AlignHCenter | Qt::AlignBottom);
    case Qt::SizeHintRole:
      return QSize(int(120 * scale()), int(130 * scale()));
    default:
      return QVariant();
  }
}

QPixmap TimeAxisListModel::iconOf(const VarnekPC::FileInfo& info) const {
  QPixmap pixmap;
  if (info.isdir) {
    pixmap.load(QStringLiteral(":/iconview/IconView/folder.png"));
  } else {
    const int dot = info.name.lastIndexOf('.');
    const QString suffix = dot < 0 ? QString() : info.name.mid(dot + 1).toLower();
    pixmap.load(m_host->iconForIconView(suffix));
  }
  if (isPictureFile(info.name) || isVideoFile(info.name)) {
    const QString cached = thumbnailCachePath(info);
    if (!cached.isEmpty() && QFileInfo::exists(cached)) {
      const cv::Mat mat = OpenCVTool::LoadMat(cached, -1);
      if (!mat.empty()) {
        const QPixmap thumb = QPixmap::fromImage(OpenCVTool::matToQImage(mat));
        if (!thumb.isNull()) pixmap = thumb;
      }
    }
  }
  if (pixmap.isNull()) return pixmap;
  return pixmap.scaled(int(100 * scale()), int(85 * scale()), Qt::KeepAspectRatio,
                       Qt::FastTransformation);
}

QString TimeAxisListModel::toolTip(const VarnekPC::FileInfo& info) const {
  QString when = QDateTime::fromSecsSinceEpoch(qint64(info.showtime))
                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (info.isdir) return tr("文件名:%1\n修改日期:%2").arg(info.name, when);
  if (when.startsWith(QLatin1String("1970"))) when = tr("未知");
  return tr("文件名:%1\n大小:%2\n修改日期:%3")
      .arg(info.name, formatByteSize(quint64(info.size), 1), when);
}

void TimeAxisListModel::appendFiles(const VarnekPC::FileInfoList& files) {
  beginResetModel();
  m_rows += files;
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

void TimeAxisListModel::selectRow(int row) {
  if (row < 0 || row >= m_rows.size()) return;
  m_rows[row].selected = true;
  m_lastSelectedRow = row;
  emit OnLastSelectedChangeSignal(row);
}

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
  m_lastSelectedRow = -1;
  emit OnLastSelectedChangeSignal(-1);
}

void TimeAxisListModel::setOnly(int first, int last) {
  for (int row = 0; row < m_rows.size(); ++row) m_rows[row].selected = row >= first && row <= last;
}

void TimeAxisListModel::selectToRow(int row) {
  if (row < 0 || row >= m_rows.size()) return;
  if (m_lastSelectedRow == -1) {
    selectRow(row);
    return;
  }
  setOnly(qMin(row, m_lastSelectedRow), qMax(row, m_lastSelectedRow));
}

void TimeAxisListModel::selectRows(int first, int last) { setOnly(first, last); }
