// A timeline group's icon grid: no scroll bars (the page sizes it to hold every row), selection in
// the model's flags, clicks and two keys of its own, opening files and the attributes dialog.
// Presses on empty space are passed on to the page for its rubber band. Window thread only.
#ifndef DESKTOP_BROWSER_TIME_AXIS_LIST_VIEW_H_
#define DESKTOP_BROWSER_TIME_AXIS_LIST_VIEW_H_

#include <QListView>
#include <functional>

#include "desktop/foundation/records.h"

class BrowserHost;
class NoFocusRectangleStyle;
class SettingsStore;
class TimeAxisCellCache;
class TimeAxisListModel;

// What opening and the attributes dialog need of the window; tests replace the members.
struct TimeAxisServices {
  std::function<bool()> serverConnected = [] { return true; };
  std::function<bool()> networkOnline = [] { return true; };
  // Opens a local file or folder with the desktop's default program.
  std::function<void(const QString& localPath)> openLocal;
  // Runs the attributes dialog of one row modally (timeline flag set).
  std::function<void(const VarnekPC::FileInfo& row, const QPixmap& icon)> showAttributes;
};

// The local name of a row, or empty when it would lie outside the backup folder.
QString timeAxisLocalPath(const VarnekPC::FileInfo& row, const QString& backupPath);

// The window's defaults for TimeAxisServices: the desktop's default program (through `host`'s
// view seams), and the attributes dialog run modally with the timeline flag.
void timeAxisOpenLocal(BrowserHost* host, const QString& path);
void timeAxisShowAttributes(BrowserHost* host, SettingsStore* config, class ErrorHandle* errors,
                            const VarnekPC::FileInfo& row, const QPixmap& icon, QWidget* parent);

class TimeAxisListView : public QListView {
  Q_OBJECT

 public:
  // `parent` is the page's container; the others outlive the view. `cells` keeps the painted
  // cells of the page's lists.
  TimeAxisListView(QWidget* parent, BrowserHost* host, SettingsStore* config,
                   TimeAxisServices* services, TimeAxisCellCache* cells);
  ~TimeAxisListView() override;

  TimeAxisListModel* fileModel() const { return m_model; }
  void appendFiles(const VarnekPC::FileInfoList& files);
  int fileCount() const;
  int selectedFileCount() const;
  bool hasSelectedFiles() const;
  void clearFileSelection();
  int selectAllFiles();
  void selectToRow(int row);
  void selectRows(int first, int last);
  int selectInRect(const QRect& rect, bool keep);
  // The first and last row whose cells meet the band [top, bottom) of the list (its own
  // coordinates); false when none does. Lays the list out first when a layout is pending.
  bool rowsInBand(int top, int bottom, int* first, int* last);

 public slots:
  void OpenFile();
  void attribute();

 signals:
  void OnCleanSelectionSignal();
  void OnSelectByShiftSignal(int row);
  void OnLastSelectChangedSignal(int row);
  void OnSelectCoutChangedSignal();
  void OnReloadSignal();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEvent* event) override;

 private:
  void pressItem(int row, Qt::MouseButton button, bool ctrl, bool shift);
  void forwardMouse(QMouseEvent* event);
  void showSelectionStatus();
  // The three checks before opening; false after showing the failed one's message.
  bool mayOpen(const VarnekPC::FileInfo& row, QString* localPath, bool* missing);
  void tell(const QString& text);
  QPixmap iconFor(const VarnekPC::FileInfo& row) const;

  BrowserHost* m_host;
  SettingsStore* m_config;
  TimeAxisServices* m_services;
  TimeAxisListModel* m_model;
  NoFocusRectangleStyle* m_style;
  bool rubberBandActive = false;
  Qt::MouseButton pressButton = Qt::NoButton;
};

#endif  // DESKTOP_BROWSER_TIME_AXIS_LIST_VIEW_H_
