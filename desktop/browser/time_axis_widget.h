// The browser's timeline page: pictures and videos of the backup database grouped by local day
// (newest first), audio by artist or album, each group a title bar over a day list, the catch-all
// group "0000" last, and a year and month index at the right edge. Pages load as the user
// scrolls; thumbnails come from one background thread, which takes the rows on screen first and
// those near them next, each once per listing. Selection spans groups.
//
// Threads: window thread. Page requests run in self-deleting FileDBThreads; each carries the
// page's generation, which `reloadFiles` and `clearGroups` advance, so an older answer is
// dropped unseen. Thumbnail batches carry the request number and older ones are ignored.
#ifndef DESKTOP_BROWSER_TIME_AXIS_WIDGET_H_
#define DESKTOP_BROWSER_TIME_AXIS_WIDGET_H_

#include <QMap>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>

#include "desktop/browser/time_axis_delegate.h"
#include "desktop/browser/time_axis_layout.h"
#include "desktop/browser/time_axis_list_view.h"
#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/records.h"

class BrowserHost;
class ErrorHandle;
class QScrollArea;
class QScrollBar;
class SettingsStore;
class ThumbnailQueue;
class ThumbnailThread;
class TimeAxisTitleWidget;
class TimeLineWidget;

class TimeAxisWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCatchAllId = 2147483647;
  static constexpr int kTitleHeight = TimeAxisLayout::kTitleHeight;

  // `host`, `config` and `errors` outlive the page; `parent` is the main window.
  TimeAxisWidget(BrowserHost* host, SettingsStore* config, ErrorHandle* errors,
                 QWidget* parent = nullptr);
  ~TimeAxisWidget() override;

  void setGroupMode(bool byTime);
  void reloadFiles();
  void clearGroups();
  void setDpiScale(double scale);
  int listHeight(int count, QSize pageSize) const;
  void selectInBand(const QRect& band, bool keep);

  // Opening and the attributes dialog go through these; the window or tests may replace them.
  TimeAxisServices* services() { return &m_services; }
  // The painted cells its day lists keep.
  TimeAxisCellCache* cellCache() { return &m_cells; }

  // Tests, the tour and the benchmark: while set, page requests go here (with the page number)
  // instead of to the server; answers are then fed to OnGetFilesDB.
  void setRequestSink(std::function<void(int page)> sink) { m_requestSink = std::move(sink); }

  // Read by tests, the tour and the benchmark.
  QString category() const { return m_category; }
  int pageNumber() const { return m_page; }
  int pageCount() const { return m_maxpage; }
  bool isLoading() const { return m_loading; }
  int requestNumber() const { return m_requestNumber; }
  QStringList dayKeys() const { return m_dayKeys; }
  QStringList groupKeys() const { return m_lists.keys(); }
  TimeAxisListView* dayList(const QString& key) const { return m_lists.value(key); }
  TimeAxisTitleWidget* titleBar(const QString& key) const { return m_titles.value(key); }
  TimeLineWidget* timeLine() const { return m_timeLine; }
  QWidget* stripe() const { return m_stripe; }
  QWidget* indexPanel() const { return m_indexPanel; }
  QWidget* container() const { return m_container; }
  QScrollArea* scrollArea() const { return m_scrollArea; }
  QString anchorKey() const { return m_anchorKey; }
  int anchorRow() const { return m_anchorRow; }
  QWidget* rubberBand() const { return m_band; }
  int paintedBatches() const { return m_paintedBatches; }
  // The current listing's thumbnail queue.
  std::shared_ptr<ThumbnailQueue> thumbnailQueue() const { return m_thumbnailQueue; }

 public slots:
  void OnRefreshSlot() { reloadFiles(); }
  void OnReloadSlot() { reloadFiles(); }
  void OnFileTypeChangedSlot(QString fileType);
  void OnGetFilesDB(QVariant var, int maxpage);
  void OnGetFileError(int code, QString msg);
  void OnIconThreadUpdate(QVariant var, int count);
  void OnScrollBarChangedSlot(int value);
  void OnTimeLineSelectChangeSlot(QString dateStr);
  void OnTitleClickedSlot(QString objName, bool bExpanded);
  void OnCleanSelectionSlot();
  void OnSelectCoutChangedSlot();
  void OnLastSelectChangedSlot(int row);
  void OnSelectByShiftSlot(int row);
  void ShowContextMenu(const QPoint& pos);
  void OnWidgetShowContextMenu(const QPoint& pos);

 signals:
  void OnFileNull(int type);
  void RefreshSignal();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildPage();
  QWidget* buildIndexPanel();
  void requestPage();
  QString keyOf(const VarnekPC::FileInfo& info) const;
  void addGroup(const QString& key, const VarnekPC::FileInfoList& files);
  void appendFiles(const QString& key, const VarnekPC::FileInfoList& files);
  void growGroup(const QString& key, const VarnekPC::FileInfoList& files);
  QString titleText(const QString& key) const;
  TimeAxisListView* makeDayList(const QString& key);
  void placeGroupsFrom(int index);
  void placeIndexPanel();
  int groupColumnWidth() const;
  // The layout at the current scale and index width.
  TimeAxisLayout layout() const;
  void deleteGroups();
  int titleWidth() const;
  int indexWidthFor(FileType fileType) const;
  void trackIndex(int value);
  void setStatus(const QString& text, int timeoutMs);
  void showSelectedCount(int count);
  bool bandMayStart(const QPoint& pagePos) const;
  void autoScroll(const QPoint& globalPos);
  QScrollBar* vbar() const;
  void queueThumbnails(const QMap<QString, VarnekPC::FileInfoList>& perKey);
  void updateWantedRows();
  void lookForThumbnails();

  BrowserHost* m_host;
  SettingsStore* m_config;
  ErrorHandle* m_errors;
  TimeAxisServices m_services;
  TimeAxisCellCache m_cells;
  std::function<void(int page)> m_requestSink;

  QScrollArea* m_scrollArea = nullptr;
  QWidget* m_container = nullptr;
  QWidget* m_indexPanel = nullptr;
  QWidget* m_indexColumn = nullptr;
  QWidget* m_stripe = nullptr;
  TimeLineWidget* m_timeLine = nullptr;
  ThumbnailThread* m_thumbnails = nullptr;
  std::shared_ptr<ThumbnailQueue> m_thumbnailQueue;
  QMap<QString, QVector<int>> m_queueRows;

  QString m_category;
  bool m_byTime = true;
  int m_page = 0;
  int m_maxpage = 0;
  bool m_loading = false;
  int m_requestNumber = 0;
  int m_generation = 0;
  int m_indexWidth = 52;
  QMap<QString, TimeAxisTitleWidget*> m_titles;
  QMap<QString, TimeAxisListView*> m_lists;
  QMap<QString, VarnekPC::FileInfoList> m_groupFiles;
  QStringList m_dayKeys;
  bool m_catchAll = false;
  int m_nextGroup = 0;
  int m_paintedBatches = 0;

  QString m_anchorKey;
  int m_anchorRow = -1;
  QPointer<QWidget> m_band;
  QPoint m_pressPoint;
  QPoint m_currentPoint;
  int m_pressButton = 0;
};

#endif  // DESKTOP_BROWSER_TIME_AXIS_WIDGET_H_
