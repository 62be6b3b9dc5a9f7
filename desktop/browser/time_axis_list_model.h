// One timeline group's files with their own selection flags and range anchor. The list view
// above it draws column 0 only. Window thread only.
#ifndef DESKTOP_BROWSER_TIME_AXIS_LIST_MODEL_H_
#define DESKTOP_BROWSER_TIME_AXIS_LIST_MODEL_H_

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QVector>

#include "desktop/foundation/records.h"

class BrowserHost;
class SettingsStore;

class TimeAxisListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // `host` and `config` outlive the model.
  TimeAxisListModel(QObject* parent, BrowserHost* host, SettingsStore* config);
  ~TimeAxisListModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  void appendFiles(const VarnekPC::FileInfoList& files);
  int fileCount() const { return m_rows.size(); }
  VarnekPC::FileInfoList files() const { return m_rows; }
  VarnekPC::FileInfoList selectedFiles() const;
  int selectedCount() const;
  bool isSelected(int row) const { return row >= 0 && row < m_rows.size() && m_rows[row].selected; }
  int lastSelectedRow() const { return m_lastSelectedRow; }

  void selectRow(int row);
  void deselectRow(int row);
  int selectAll();
  void clearSelection();
  void selectToRow(int row);
  void selectRows(int first, int last);

  // The cell icon of a row: suffix icon, or the cached thumbnail when one reads.
  QPixmap iconOf(const VarnekPC::FileInfo& info) const;
  // Rows found without a thumbnail look for one again at their next paint; called when the
  // thumbnail loader reports files of this group.
  void recheckThumbnails();

 signals:
  void OnLastSelectedChangeSignal(int row);

 private:
  // What a row's cell icon was last found to be.
  enum class IconState : char { Unknown, Suffix, Thumbnail };

  QString toolTip(const VarnekPC::FileInfo& info) const;
  double scale() const;
  void setOnly(int first, int last);
  QPixmap cellIcon(int row) const;
  QPixmap suffixIcon(const VarnekPC::FileInfo& info) const;
  QPixmap thumbnail(const VarnekPC::FileInfo& info) const;
  QString thumbnailKey(const VarnekPC::FileInfo& info) const;
  void followScale() const;

  BrowserHost* m_host;
  SettingsStore* m_config;
  VarnekPC::FileInfoList m_rows;
  int m_lastSelectedRow = -1;
  // A paint asks for the icon and font of every visible cell: both are kept, per scale.
  mutable QVector<IconState> m_iconStates;
  mutable QHash<QString, QPixmap> m_suffixIcons;
  mutable QFont m_font;
  mutable double m_cachedScale = 0;
};

// The pixel size of the day lists' item font for a display scale.
int timeAxisFontPixels(double scale);

#endif  // DESKTOP_BROWSER_TIME_AXIS_LIST_MODEL_H_
