// The icon-grid page of the file browser: the model's rows as a wrapping grid with thumbnails,
// its own selection on the model's flags (click, Ctrl, Shift, rubber band with auto-scroll), the
// selection count, keys, reloads while `showmode` is 0, paging by scroll and the context menus.
// Window thread only; the thumbnail loader reports back queued and by generation number.
// Thumbnails are asked for the rows on screen first, then those near them, each row once per
// listing: the view tells the listing's queue what it shows whenever it scrolls or resizes.
#ifndef DESKTOP_BROWSER_FILE_VIEW_H_
#define DESKTOP_BROWSER_FILE_VIEW_H_

#include <QList>
#include <QListView>
#include <QPointer>
#include <memory>

#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/records.h"

class BrowserHost;
class ErrorHandle;
class FileDelegate;
class FileModel;
class IconLoaderThread;
class NoFocusRectangleStyle;
class SettingsStore;
class ThumbnailQueue;
class ViewActions;
class ViewFileActions;

class FileView : public QListView {
  Q_OBJECT

 public:
  // Makes the model shared with the details view. `host`, `actions` (may be null), `config` and
  // `errors` outlive the view.
  FileView(BrowserHost* host, ViewActions* actions, SettingsStore* config, ErrorHandle* errors,
           QWidget* parent = nullptr);
  ~FileView() override;

  FileModel* fileModel() const { return m_model; }
  ViewFileActions* fileActions() const { return m_fileActions; }
  bool isLoading() const { return m_loading; }
  int thumbnailGeneration() const { return m_generation; }
  // Test seam: the number the next download counts on from.
  void setThumbnailGeneration(int generation) { m_generation = generation; }
  // The loader of the latest download while it lives.
  IconLoaderThread* currentIconLoader() const;
  // The current listing's thumbnail queue (null before the first download).
  std::shared_ptr<ThumbnailQueue> thumbnailQueue() const { return m_thumbnailQueue; }
  // The band widget while a band is under way, else null.
  QWidget* rubberBand() const { return m_rubberBand; }
  // Selects the grid cells under `r` (content coordinates), adding when `additive`.
  void selectItemsInRect(const QRect& r, bool additive);

 public slots:
  void handlePathChanged(QString path, QString showpath, WorkStation work,
                         PathChangedReason reason);
  void fileTypeChanged(QString fileType);
  void onRefresh();
  void onLoadThumb();
  void stopIconLoading();
  // The main window's size changed: the grid re-flows to the new width at once, not after the
  // view's own delayed layout, so the cells follow a window edge while it is dragged.
  void sizeChanged(QSize size);
  // Acting on the selection: open it, show it in the file manager, unshare it, share chosen
  // folders or files (in the share area), put it on the clipboard (`move` cuts). No paste.
  void open();
  void openspace();
  void delfile();
  void onAddShareFile();
  void onAddShareDir();
  void copy();
  void move();
  void paste() {}
  void onPaste() {}
  // The attributes dialog of a one-item selection.
  void attribute();

 signals:
  void pathChanged(QString path, QString showpath, WorkStation work, PathChangedReason reason);
  void opensafeboxfile(QString path, QString filename);
  void OnModelChangedSignal();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void enterEvent(QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void selectionChanged(const QItemSelection&, const QItemSelection&) override {}

 private slots:
  void scrollBarChanged(int value);
  void getFilesOver();
  void getFilesAddOver();
  void iconThreadUpdate(int count);

 private:
  void pressOnCell(int row, Qt::MouseButton button, bool ctrl, bool shift);
  void startBand(Qt::MouseButton button);
  void endBand(bool additive);
  void autoScroll(const QPoint& globalPos);
  void updateBand(bool additive);
  QPoint pressPointInViewport() const;
  void rightRelease(const QModelIndex& index, const QPoint& globalPos);
  void dropBand();
  void startListing(const QString& search = QString(), bool isSearch = false);
  bool active() const;
  void repaintView();
  void syncThumbnailQueue();
  bool updateWantedRows();
  void startIconLoader();

  BrowserHost* m_host;
  ViewActions* m_actions;
  SettingsStore* m_config;
  FileModel* m_model;
  ViewFileActions* m_fileActions;
  FileDelegate* m_delegate;
  NoFocusRectangleStyle* m_style;
  bool m_leftDown = false;
  QPoint m_pressPoint;
  QPoint m_currentPoint;
  QWidget* m_rubberBand = nullptr;
  Qt::MouseButton m_bandButton = Qt::NoButton;
  QRect m_bandRect;
  QRect m_selectionRect;
  bool m_loading = false;
  int m_generation = 0;
  QList<QPointer<IconLoaderThread>> m_iconThreads;
  std::shared_ptr<ThumbnailQueue> m_thumbnailQueue;
};

#endif  // DESKTOP_BROWSER_FILE_VIEW_H_
