// The breadcrumb bar above the file views: one crumb per folder of the current location, read
// from the host at every `refreshPath`. A crumb click emits `pathChanged` with the folder's work
// and display paths (both ending in "/"), the host's work station and
// `PathChangedReason::kCrumb`. Window thread only; the host and the store must outlive the bar.
#ifndef DESKTOP_BROWSER_PATH_GROUP_H_
#define DESKTOP_BROWSER_PATH_GROUP_H_

#include <QList>
#include <QStackedWidget>
#include <QString>

#include "desktop/foundation/navigation_state.h"

class BrowserHost;
class PPushButton;
class PathLayout;
class QLineEdit;
class QScrollArea;
class QScrollBar;
class SettingsStore;

class PathGroup : public QStackedWidget {
  Q_OBJECT

 public:
  // `eventFilter` (the main window, may be null) is installed on every crumb.
  PathGroup(BrowserHost* host, SettingsStore* config, QObject* crumbFilter,
            QWidget* parent = nullptr);
  ~PathGroup() override;

  void setDpiScale(double scale);
  void refreshPath();
  void restorePathButton();

  const QList<PPushButton*>& crumbs() const { return m_crumbs; }
  QScrollBar* strip() const { return m_strip; }
  // "…" before the strip while crumbs lie to the left of its view.
  PPushButton* moreLeft() const { return m_moreLeft; }
  PathLayout* pathLayout() const { return m_layout; }

 public slots:
  void showPathButton();
  void showPathEditor() {}

 signals:
  void pathChanged(QString path, QString showpath, WorkStation work, PathChangedReason reason);
  // False hides the title bar's back and forward buttons (category rows, the safeboxes).
  void undoRedoShown(bool shown);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private slots:
  void onClick();
  void onReturn() {}
  void onBtnGotoEnd();
  void onMoreLeft();

 private:
  void buildUi();
  void clearCrumbs();
  void buildCrumbs();
  bool buildCategoryCrumb(WorkStation workStation, FileType fileType);
  void addCrumb(const QString& path, const QString& label, bool pcSafebox);
  QString areaRoot() const;
  void followEnd();

  BrowserHost* m_host;
  SettingsStore* m_config;
  QObject* m_crumbFilter;
  QWidget* m_crumbPage = nullptr;
  QWidget* m_editorPage = nullptr;
  QWidget* m_content = nullptr;
  PathLayout* m_layout = nullptr;
  QScrollArea* m_scroll = nullptr;
  QScrollBar* m_strip = nullptr;
  QLineEdit* m_editor = nullptr;
  QList<PPushButton*> m_crumbs;
  bool m_followEnd = false;
  PPushButton* m_moreLeft = nullptr;
  int m_endExtra = 0;  // blank added after the last crumb so that the first in view is whole
};

#endif  // DESKTOP_BROWSER_PATH_GROUP_H_
