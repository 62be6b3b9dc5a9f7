// The empty-state page laid over the browser stack when a listing comes back empty: a picture
// and up to three lines saying why, the backup roots with a sign-in hint row. Window thread
// only; the host and the store outlive the page.
#ifndef DESKTOP_BROWSER_FILE_NULL_WIDGET_H_
#define DESKTOP_BROWSER_FILE_NULL_WIDGET_H_

#include <QLabel>
#include <QSize>
#include <QWidget>

class BrowserHost;
class ErrorHandle;
class FileMenu;
class ViewActions;
class SettingsStore;

// A label that emits `clicked()` on every mouse-button release.
class ClickedLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class FileNullWidget : public QWidget {
  Q_OBJECT

 public:
  // `actions` (may be null) receives the blank-area menu's view and sort choices. `errors`
  // reads the server's refusals of a drop; without it a drop shares nothing.
  FileNullWidget(BrowserHost* host, ViewActions* actions, SettingsStore* config,
                 QWidget* parent = nullptr, ErrorHandle* errors = nullptr);

  // 0 is "not empty"; 1 mobile-backup root, 2-5 categories, 6 share, 7 safebox, 8 search,
  // 9 PC backups, 10 a failed listing, 11 a failed search. Hidden instead while the stack shows a
  // page past the timeline (index > 2).
  void setNullType(int type);
  void hideEmptyState();
  void setDpiScale(double scale);
  // The right-click menu for the host's current place, unconnected; owned by the caller.
  FileMenu* contextMenu();

  QLabel* line(int n) const { return n == 1 ? m_line1 : n == 2 ? m_line2 : m_line3; }
  QWidget* linkRow() const { return m_linkRow; }
  ClickedLabel* clientLink() const { return m_clientLink; }

 public slots:
  void sizeChanged(QSize size);
  void ShowContextMenu(const QPoint& point);
  void OnDragRefreshSlot() { emit onRefreshSignal(); }

 signals:
  void onRefreshSignal();
  // The menu's add entries; the main window's OnMenuAddShareFileSlot / OnMenuAddShareDirSlot.
  void addShareFileRequested();
  void addShareDirRequested();

 protected:
  // Files dropped on the share root's page are shared; the page then asks for a reload.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void enterEvent(QEvent* event) override;

 private:
  void buildUi();
  QLabel* makeLabel(const QString& text, int width, QWidget* parent);
  void centre();
  bool setTexts(int type);
  void fitRowLabels();

  BrowserHost* m_host;
  ViewActions* m_actions;
  SettingsStore* m_config;
  ErrorHandle* m_errors;
  QLabel* m_picture = nullptr;
  QLabel* m_line1 = nullptr;
  QLabel* m_line2 = nullptr;
  QLabel* m_line3 = nullptr;
  QWidget* m_linkRow = nullptr;
  QLabel* m_loginLabel = nullptr;
  ClickedLabel* m_clientLink = nullptr;
  QLabel* m_uploadLabel = nullptr;
  double m_scale = 1.0;
};

#endif  // DESKTOP_BROWSER_FILE_NULL_WIDGET_H_
