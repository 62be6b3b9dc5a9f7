// The details page of the file browser: the shared FileModel as a flat list of four columns
// (name, time, size, duration) with a clickable header that changes the sort order. Selection is
// Qt's (whole rows, extended); reloads, paging and keys act while `showmode` is 1.
// Window thread only.
#ifndef DESKTOP_BROWSER_TREE_VIEW_H_
#define DESKTOP_BROWSER_TREE_VIEW_H_

#include <QPointer>
#include <QSize>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "desktop/foundation/navigation_state.h"

class BrowserHost;
class ErrorHandle;
class FileModel;
class NoFocusRectangleStyle;
class SettingsStore;
class ViewActions;
class ViewFileActions;

// Light row texts and rows int(40 × scale) high.
class TreeDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  TreeDelegate(QTreeView* view, SettingsStore* config);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QPointer<QTreeView> m_view;
  SettingsStore* m_config;
};

class TreeView : public QTreeView {
  Q_OBJECT

 public:
  // Shows `model` (the icon view's); makes its own only when it is null. `host`, `actions` (may
  // be null), `config` and `errors` outlive the view.
  TreeView(BrowserHost* host, ViewActions* actions, SettingsStore* config, ErrorHandle* errors,
           FileModel* model, QWidget* parent = nullptr);
  ~TreeView() override;

  FileModel* fileModel() const { return m_model; }
  ViewFileActions* fileActions() const { return m_fileActions; }
  bool isLoading() const { return m_loading; }
  bool durationColumn() const { return m_durationColumn; }
  QModelIndexList treeSelectedIndexes() const { return selectedIndexes(); }

 public slots:
  void handlePathChanged(QString path, QString showpath, WorkStation work,
                         PathChangedReason reason);
  void fileTypeChanged(QString fileType);
  void onRefresh();
  void sizeChanged(QSize size);
  void sizeChanged2();
  void setDpiScale(double scale);
  void updateSortIndicator();
  void setHeaderSortEnabled(bool on);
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
  void onSortByName();
  void onSortByTime();
  void onSortBySize();
  void onSortByDuration();
  void opensafeboxfile(QString path, QString filename);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void enterEvent(QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private slots:
  void OnHeaderViewClickedSlot(int logicalIndex);
  void changeColumnWidth();
  void scrollBarChanged(int value);
  void getFilesOver();
  void getFilesAddOver();

 private:
  void setupLook();
  void startListing(const QString& search = QString(), bool isSearch = false);
  bool active() const;
  QFont headerFont() const;

  BrowserHost* m_host;
  ViewActions* m_actions;
  SettingsStore* m_config;
  FileModel* m_model;
  ViewFileActions* m_fileActions;
  TreeDelegate* m_delegate;
  NoFocusRectangleStyle* m_style;
  bool m_loading = false;
  bool m_durationColumn = false;
};

#endif  // DESKTOP_BROWSER_TREE_VIEW_H_
