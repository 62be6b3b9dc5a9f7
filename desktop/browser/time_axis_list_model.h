// One timeline group's files with their own selection flags and range anchor. The list view
// above it draws column 0 only. Window thread only.
#ifndef DESKTOP_BROWSER_TIME_AXIS_LIST_MODEL_H_
#define DESKTOP_BROWSER_TIME_AXIS_LIST_MODEL_H_

#include <QAbstractTableModel>
#include <QPixmap>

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

 signals:
  void OnLastSelectedChangeSignal(int row);

 private:
  QString toolTip(const VarnekPC::FileInfo& info) const;
  double scale() const;
  void setOnly(int first, int last);

  BrowserHost* m_host;
  SettingsStore* m_config;
  VarnekPC::FileInfoList m_rows;
  int m_lastSelectedRow = -1;
};

// The pixel size of the day lists' item font for a display scale.
int timeAxisFontPixels(double scale);

#endif  // DESKTOP_BROWSER_TIME_AXIS_LIST_MODEL_H_
