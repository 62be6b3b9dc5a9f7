/*
 * Shows a FileModel as a details list and turns clicks, keys, menus, drops and scrolling into
 * calls on the model, on ViewFileActions or into signals. Control turns on m_loading: startListing
 * and scrollBarChanged raise it before they ask the model for rows, and getFilesOver or
 * getFilesAddOver lower it when the result is in. While it is up, path changes, category changes,
 * refreshes and paging are dropped, not queued. Sort key, order, scale and view mode live in the
 * shared SettingsStore and are read afresh at each use, so they must be stored before the slot
 * that depends on them is called.
 */
#include "desktop/browser/tree_view.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/browser_resources.h"
#include "desktop/browser/file_model.h"
#include "desktop/browser/share_actions.h"
#include "desktop/browser/view_common.h"
#include "desktop/browser/view_file_actions.h"
#include "desktop/browser/view_styles.h"
#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/widget_kit.h"

// The delegate gets no QObject parent, so the view does not free it as a child; ~TreeView deletes
// it.
TreeDelegate::TreeDelegate(QTreeView* view, SettingsStore* config)
    : QStyledItemDelegate(nullptr), m_view(view), m_config(config) {}

void TreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  // The option is const, so the colours go into a copy. Text is used for plain rows,
  // HighlightedText for selected ones.
  QStyleOptionViewItem copy(option);
  copy.palette.setColor(QPalette::All, QPalette::Text, QColor(0xFB, 0xF9, 0xFD));
  copy.palette.setColor(QPalette::All, QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
  QStyledItemDelegate::paint(painter, copy, index);
}

QSize TreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The product is cut to whole pixels: 40 at scale 1, 50 at 1.25, 60 at 1.51. The width stays
  // Qt's.
  return QSize(QStyledItemDelegate::sizeHint(option, index).width(), int(40 * m_config->dpiscale));
}

TreeView::TreeView(BrowserHost* host, ViewActions* actions, SettingsStore* config,
                   ErrorHandle* errors, FileModel* model, QWidget* parent)
    : QTreeView(parent), m_host(host), m_actions(actions), m_config(config), m_model(model) {
  initBrowserResources();
  if (!m_model) m_model = new FileModel(host, config, errors, this);
  setModel(m_model);
  // Must follow setModel, which gives the view a new selection model; one fetched earlier would no
  // longer be the view's.
  m_model->setDetailsSelection(selectionModel());
  // These two signals are what lowers m_loading; without them the first listing would block all
  // later ones.
  connect(m_model, &FileModel::getfilesover, this, &TreeView::getFilesOver);
  connect(m_model, &FileModel::getfilesaddover, this, &TreeView::getFilesAddOver);
  m_fileActions = new ViewFileActions(this, host, config, errors, m_model,
                                      {QT_TRANSLATE_NOOP("TreeView", "取消共享文件"), true});
  connect(m_fileActions, &ViewFileActions::pathChanged, this, &TreeView::pathChanged);
  connect(m_fileActions, &ViewFileActions::opensafeboxfile, this, &TreeView::opensafeboxfile);
  connect(m_fileActions, &ViewFileActions::reloadRequested, this, &TreeView::onRefresh);
  m_delegate = new TreeDelegate(this, config);
  setItemDelegate(m_delegate);
  setupLook();
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TreeView::scrollBarChanged);
  // Widths depend on the laid-out size of the view and its viewport, which is not settled in the
  // constructor. The view is the timer's context, so the call lapses if the view is deleted first.
  QTimer::singleShot(20, this, &TreeView::changeColumnWidth);
  // Has to come after setupLook, where setSortingEnabled(false) also makes the sections
  // unclickable, and without clickable sections sectionClicked is not emitted.
  header()->setSectionsClickable(true);
  connect(header(), &QHeaderView::sectionClicked, this, &TreeView::OnHeaderViewClickedSlot);
  header()->setFont(headerFont());
  updateSortIndicator();
}

TreeView::~TreeView() {
  // Views do not own their delegate. It is detached before it is deleted so that the base
  // destructor finds no dangling pointer.
  setItemDelegate(nullptr);
  delete m_delegate;
}

void TreeView::setupLook() {
  setAnimated(false);
  // All rows share one height, which lets changeColumnWidth take row 0 as the measure for the
  // whole list.
  setUniformRowHeights(true);
  setTextElideMode(Qt::ElideMiddle);
  setDragDropMode(QAbstractItemView::DropOnly);
  setRootIsDecorated(false);
  setEditTriggers(QAbstractItemView::EditKeyPressed);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // A child of the view: its children, made earlier, go first and never see it deleted.
  m_style = new NoFocusRectangleStyle;
  m_style->setParent(this);
  setStyle(m_style);
  setStyleSheet(browserStyleSheet(QStringLiteral("TreeView")));
  QPalette pal = palette();
  pal.setColor(QPalette::All, QPalette::WindowText, QColor(80, 80, 80));
  setPalette(pal);
  header()->setFont(headerFont());
  header()->setSectionsMovable(false);
  // Users cannot resize sections, so changeColumnWidth alone sets the widths. Stretching is off
  // because it would widen the duration column when that should be 0.
  header()->setSectionResizeMode(QHeaderView::Fixed);
  header()->setStretchLastSection(false);
  setSortingEnabled(false);
  // Stays below setSortingEnabled(false), which hides the indicator. The arrow only displays the
  // stored order; Qt sorts nothing here.
  header()->setSortIndicatorShown(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
  horizontalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
}

QFont TreeView::headerFont() const {
  // 10 pt at every scale: the screen's DPI, from which the scale comes, sizes the points.
  QFont font(kitFontFamily());
  font.setPointSize(10);
  font.setWeight(57);
  font.setItalic(false);
  return font;
}

// The model may be shared with the icon view, so only the view now shown may ask it for rows.
bool TreeView::active() const { return showModeOf(m_config->showmode) == ShowMode::kList; }

// The argument only picks the header sheet: 1.5 still takes TreeViewHeader, 1.51 takes
// TreeViewHeader2x. Column widths and row heights come from m_config->dpiscale, which must already
// hold the new scale.
void TreeView::setDpiScale(double scale) {
  changeColumnWidth();
  header()->setFont(headerFont());
  header()->setStyleSheet(browserStyleSheet(scale <= 1.5 ? QStringLiteral("TreeViewHeader")
                                                         : QStringLiteral("TreeViewHeader2x")));
  m_model->resetView();
  // A second pass, once the event loop has dealt with the new sheet and the reset model.
  QTimer::singleShot(200, this, &TreeView::changeColumnWidth);
  viewport()->update();
}

// Time, size and duration get scaled fixed widths and the name takes the rest. At 1000 pixels and
// scale 1 with the duration shown, that is 1000 - 80 - 120 - 180 = 620, or 608 when the rows are
// taller than the viewport. An empty model has a row count of 0, so the product is 0 and nothing
// overflows.
void TreeView::changeColumnWidth() {
  const double s = m_config->dpiscale;
  const int time = int(s * 180);
  const int size = int(s * 120);
  const int duration = m_durationColumn ? int(s * 80) : 0;
  const bool overflow = m_model->rowCount() * sizeHintForRow(0) > viewport()->height();
  const int name = width() - duration - size - time - (overflow ? 12 : 0);
  setColumnWidth(0, name);
  setColumnWidth(1, time);
  setColumnWidth(2, size);
  setColumnWidth(3, duration);
}

// Stored values out of range still give a valid header: key 7 or 9 lands on the duration column,
// and an order other than ascending shows as descending.
void TreeView::updateSortIndicator() {
  const int key = m_config->sorttypeone;
  // The columns are in the keys' order; the duration column is the last.
  const int column =
      key >= code(SortKey::kName) && key <= code(SortKey::kSize) ? key : code(SortKey::kDuration);
  header()->setSortIndicator(column, m_config->sorttypetwo != code(SortOrder::kAscending)
                                         ? Qt::DescendingOrder
                                         : Qt::AscendingOrder);
}

void TreeView::setHeaderSortEnabled(bool on) {
  header()->setSectionsClickable(on);
  header()->setSortIndicatorShown(on);
}

// Flips the stored order, whichever column is clicked, and tells the listener which key was
// chosen; it neither stores the key nor starts a listing. An unknown order such as 5 becomes
// descending. The header is disabled first so that a second click cannot flip the order again
// before getFilesOver enables it.
void TreeView::OnHeaderViewClickedSlot(int logicalIndex) {
  header()->setEnabled(false);
  m_config->sorttypetwo = m_config->sorttypetwo == code(SortOrder::kDescending)
                              ? code(SortOrder::kAscending)
                              : code(SortOrder::kDescending);
  switch (logicalIndex) {
    case 0:
      emit onSortByName();
      break;
    case 1:
      emit onSortByTime();
      break;
    case 2:
      emit onSortBySize();
      break;
    default:
      emit onSortByDuration();
      break;
  }
}

void TreeView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTreeView::selectionChanged(selected, deselected);
  showSelectionCount(m_host, m_model);
}

// The menu opens on release because the base class has by then selected the row on the press. The
// item menu needs both a selection and a row under the cursor; a click below the rows gets the
// blank menu even if rows are selected.
void TreeView::mouseReleaseEvent(QMouseEvent* event) {
  QTreeView::mouseReleaseEvent(event);
  if (event->button() != Qt::RightButton) return;
  const QPoint globalPos = viewport()->mapToGlobal(event->pos());
  const WorkStation work = m_host->currentWorkStation();
  if (!selectedIndexes().isEmpty() && indexAt(event->pos()).isValid()) {
    runItemMenu(m_host->viewSeams(),
                FileMenu::itemMenu(m_model->selectedFiles(), work, m_host, m_config, window()),
                this, globalPos);
  } else {
    runBlankMenu(m_host->viewSeams(), FileMenu::blankMenu(work, m_host, m_config, window()), this,
                 m_actions, globalPos);
  }
}

// Keys are not handed on to QTreeView, so its arrow movement and type-to-find do not take place in
// this list.
void TreeView::keyPressEvent(QKeyEvent* event) {
  if (handleCommonKey(event, m_actions, m_model)) return;
  if (event->key() == Qt::Key_F5) onRefresh();
  if (event->key() == Qt::Key_A && ctrlOnly(event)) selectAll();
}

void TreeView::keyReleaseEvent(QKeyEvent* event) {
  if (isUnshareRelease(event, m_host)) delfile();
}

void TreeView::enterEvent(QEvent*) { setCursor(Qt::ArrowCursor); }

// The row under the cursor opens, whatever the selection.
void TreeView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base handler is not called, so Qt's own double-click handling does not run beside
  // openItem.
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const QModelIndex index = indexAt(event->pos());
  if (index.isValid()) m_fileActions->openItem(m_model->fileAt(index.row()), true);
}

void TreeView::open() { m_fileActions->open(); }
void TreeView::openspace() { m_fileActions->openspace(); }
void TreeView::delfile() { m_fileActions->delfile(); }
void TreeView::attribute() { m_fileActions->attribute(); }
void TreeView::onAddShareFile() { m_fileActions->onAddShareFile(); }
void TreeView::onAddShareDir() { m_fileActions->onAddShareDir(); }

void TreeView::copy() { putSelectionOnClipboard(m_actions, m_model, false); }
void TreeView::move() { putSelectionOnClipboard(m_actions, m_model, true); }

void TreeView::dragEnterEvent(QDragEnterEvent* event) { shareDragEnter(event, m_host); }

// The decision taken on entering holds over the whole list.
void TreeView::dragMoveEvent(QDragMoveEvent*) {}

void TreeView::dropEvent(QDropEvent* event) { m_fileActions->dropEvent(event); }

// Callers check active() and m_loading themselves. The flag goes up before the model is called, so
// a slot that runs during the call already finds it set.
void TreeView::startListing(const QString& search, bool isSearch) {
  m_loading = true;
  if (isSearch)
    m_model->searchRefresh(search);
  else
    m_model->refresh();
}

// For a search, the path argument carries the search text; for other reasons startListing ignores
// it. The duration column is dropped even while another view is shown, so the list is right when
// it returns.
void TreeView::handlePathChanged(QString path, QString, WorkStation, PathChangedReason reason) {
  if (m_loading) return;
  updateSortIndicator();
  m_durationColumn = false;
  if (active()) startListing(path, reason == PathChangedReason::kSearch);
}

// Only the exact category "video" has durations. The new width is applied when getFilesOver runs.
void TreeView::fileTypeChanged(QString fileType) {
  if (m_loading) return;
  updateSortIndicator();
  m_durationColumn = fileType == QLatin1String("video");
  if (active()) startListing();
}

void TreeView::onRefresh() {
  if (!active() || m_loading) return;
  startListing();
  updateSortIndicator();
}

void TreeView::sizeChanged(QSize) { changeColumnWidth(); }

void TreeView::sizeChanged2() {
  m_model->resetView();
  changeColumnWidth();
}

// The flag comes down on every result, whichever view is shown (see FileView::getFilesOver).
void TreeView::getFilesOver() {
  m_loading = false;
  if (!active()) return;
  // Ends the lock set by OnHeaderViewClickedSlot. Widths are redone because the new row count may
  // change whether the list overflows.
  header()->setEnabled(true);
  scrollToTop();
  changeColumnWidth();
}

// A further page leaves the scroll position and widths alone, so the user keeps their place.
void TreeView::getFilesAddOver() { m_loading = false; }

void TreeView::scrollBarChanged(int value) {
  // Dragging the bar sends many values past the paging point; raising m_loading before nextPage
  // makes only the first of them ask for a page.
  if (pastPagingPoint(verticalScrollBar(), value) && active() && m_model->hasNextPage() &&
      !m_loading) {
    m_loading = true;
    m_model->nextPage();
  }
}
