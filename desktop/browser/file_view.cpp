#include "desktop/browser/file_view.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/browser_resources.h"
#include "desktop/browser/file_delegate.h"
#include "desktop/browser/file_model.h"
#include "desktop/browser/share_actions.h"
#include "desktop/browser/view_common.h"
#include "desktop/browser/view_file_actions.h"
#include "desktop/browser/view_styles.h"
#include "desktop/browser/visible_rows.h"
#include "desktop/foundation/icon_loader_thread.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnail_queue.h"
#include "desktop/widgets/widget_kit.h"

namespace {

constexpr int kSpacing = 20;
// Rows this many screens above and below the viewport are fetched after the rows on it.
constexpr int kNearScreens = 1;
const char kBandSheet[] = "border: 1px solid #334A81FD; background-color: #174A81FD;";

}  // namespace

FileView::FileView(BrowserHost* host, ViewActions* actions, SettingsStore* config,
                   ErrorHandle* errors, QWidget* parent)
    : QListView(parent), m_host(host), m_actions(actions), m_config(config) {
  initBrowserResources();
  setTextElideMode(Qt::ElideMiddle);
  setDragDropMode(QAbstractItemView::DropOnly);
  setEditTriggers(QAbstractItemView::EditKeyPressed);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setViewMode(QListView::IconMode);
  setResizeMode(QListView::Adjust);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
  horizontalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
  setSpacing(kSpacing);
  // A child of the view: its children, made earlier, go first and never see it deleted.
  m_style = new NoFocusRectangleStyle;
  m_style->setParent(this);
  setStyle(m_style);
  setStyleSheet(browserStyleSheet(QStringLiteral("FileView")));
  m_model = new FileModel(host, config, errors, this);
  setModel(m_model);
  connect(m_model, &FileModel::getfilesover, this, &FileView::getFilesOver);
  connect(m_model, &FileModel::getfilesaddover, this, &FileView::getFilesAddOver);
  connect(m_model, &FileModel::getfilenull, this, [host](int type) { host->onGetFileNull(type); });
  // Rows replaced, removed or moved: the queue's rows no longer match; the next download makes
  // a new one.
  const auto dropQueue = [this] { m_thumbnailQueue.reset(); };
  connect(m_model, &QAbstractItemModel::modelReset, this, dropQueue);
  connect(m_model, &QAbstractItemModel::rowsRemoved, this, dropQueue);
  connect(m_model, &QAbstractItemModel::rowsMoved, this, dropQueue);
  connect(m_model, &QAbstractItemModel::layoutChanged, this, dropQueue);
  m_fileActions = new ViewFileActions(this, host, config, errors, m_model,
                                      {QT_TRANSLATE_NOOP("FileView", "取消共享"), false});
  connect(m_fileActions, &ViewFileActions::pathChanged, this, &FileView::pathChanged);
  connect(m_fileActions, &ViewFileActions::opensafeboxfile, this, &FileView::opensafeboxfile);
  connect(m_fileActions, &ViewFileActions::reloadRequested, this, &FileView::onRefresh);
  m_delegate = new FileDelegate(this);
  setItemDelegate(m_delegate);
  QPalette pal = palette();
  pal.setColor(QPalette::All, QPalette::Text, QColor(80, 80, 80));
  setPalette(pal);
  QFont font(kitFontFamily());
  font.setPointSize(9);
  font.setWeight(57);
  font.setItalic(false);
  setFont(font);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &FileView::scrollBarChanged);
}

FileView::~FileView() {
  // A loader still running reads the settings: end it before they go.
  for (const QPointer<IconLoaderThread>& thread : m_iconThreads) {
    if (!thread) continue;
    thread->stop();
    thread->wait();
    delete thread.data();
  }
  setItemDelegate(nullptr);
  delete m_delegate;
}

bool FileView::active() const { return showModeOf(m_config->showmode) == ShowMode::kGrid; }

void FileView::repaintView() { viewport()->update(); }

void FileView::mousePressEvent(QMouseEvent* event) {
  m_pressPoint = event->pos() + QPoint(0, verticalScrollBar()->value());
  if (event->button() == Qt::LeftButton) m_leftDown = true;
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const QModelIndex index = indexAt(event->pos());
  if (!index.isValid()) {
    if (!ctrl && !shift) m_model->clearSelection();
    if (event->button() == Qt::LeftButton && !m_rubberBand) startBand(event->button());
    repaintView();
    return;
  }
  if (event->button() == Qt::LeftButton) pressOnCell(index.row(), event->button(), ctrl, shift);
}

void FileView::pressOnCell(int row, Qt::MouseButton, bool ctrl, bool shift) {
  if (!m_model->fileAt(row).selected) {
    if (shift) {
      m_model->selectRange(row);
    } else if (ctrl) {
      m_model->selectRow(row);
    } else {
      m_model->clearSelection();
      m_model->selectRow(row);
    }
  } else if (ctrl || shift) {
    m_model->deselectRow(row);
  }
  showSelectionCount(m_host, m_model);
  repaintView();
}

void FileView::startBand(Qt::MouseButton button) {
  m_bandButton = button;
  m_rubberBand = new QWidget(viewport());
  m_rubberBand->setStyleSheet(QString::fromLatin1(kBandSheet));
  m_rubberBand->setGeometry(QRect(pressPointInViewport(), QSize()));
  m_rubberBand->show();
}

QPoint FileView::pressPointInViewport() const {
  const QScrollBar* bar = verticalScrollBar();
  return QPoint(m_pressPoint.x(), m_pressPoint.y() - qMin(bar->value(), bar->maximum()));
}

void FileView::mouseMoveEvent(QMouseEvent* event) {
  m_currentPoint = event->pos();
  if (!m_rubberBand || !m_leftDown) return;
  autoScroll(viewport()->mapToGlobal(event->pos()));
  const bool additive = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
  updateBand(additive);
}

// The band scrolls the list when it nears the edges of the container that bounds it.
void FileView::autoScroll(const QPoint& globalPos) {
  QWidget* container = parentWidget() && parentWidget()->parentWidget()
                           ? parentWidget()->parentWidget()
                           : viewport();
  const int top = container->mapToGlobal(QPoint(0, 0)).y();
  const int bottom = container->mapToGlobal(QPoint(0, container->height())).y();
  QScrollBar* bar = verticalScrollBar();
  int value = bar->value();
  if (globalPos.y() < top + 10)
    value -= 50;
  else if (globalPos.y() > bottom - 30)
    value += 50;
  bar->setValue(qBound(0, value, bar->maximum()));
}

void FileView::updateBand(bool additive) {
  const QPoint from = pressPointInViewport();
  m_bandRect = QRect(qMin(from.x(), m_currentPoint.x()), qMin(from.y(), m_currentPoint.y()),
                     qAbs(from.x() - m_currentPoint.x()), qAbs(from.y() - m_currentPoint.y()));
  m_rubberBand->setGeometry(m_bandRect);
  m_selectionRect = m_bandRect.translated(0, verticalScrollBar()->value());
  selectItemsInRect(m_selectionRect, additive);
  repaintView();
}

void FileView::selectItemsInRect(const QRect& r, bool additive) {
  const double s = m_config->dpiscale;
  int available = width();
  if (verticalScrollBar()->isVisible()) available -= verticalScrollBar()->width();
  const int cw = int(s * 120) + kSpacing;
  const int ch = int(s * 130) + kSpacing;
  const int columns = (available - 21) / cw;
  const int right = r.x() + r.width();
  const int bottom = r.y() + r.height();
  const int firstColumn = qMax(0, r.x() / cw);
  const int lastColumn = right / cw - (right % cw < kSpacing ? 1 : 0);
  const int firstRow = qMax(0, r.y() / ch);
  const int lastRow = bottom / ch - (bottom % ch < kSpacing ? 1 : 0);
  if (!additive) m_model->clearSelection();
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = firstColumn; column <= lastColumn && column < columns; ++column)
      m_model->selectRow(row * columns + column);
  }
  if (m_model->selectedCount() > 0) showSelectionCount(m_host, m_model);
}

void FileView::mouseReleaseEvent(QMouseEvent* event) {
  setCursor(Qt::ArrowCursor);
  if (event->button() == Qt::RightButton && m_leftDown) return;
  const bool additive = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
  const QModelIndex index = indexAt(event->pos());
  if (event->button() == Qt::LeftButton) {
    m_leftDown = false;
    if (index.isValid() && m_model->fileAt(index.row()).selected && !additive) {
      m_model->clearSelection();
      m_model->selectRow(index.row());
      showSelectionCount(m_host, m_model);
      repaintView();
    }
  }
  if (m_rubberBand && event->button() == m_bandButton) endBand(additive);
  if (event->button() == Qt::RightButton)
    rightRelease(index, viewport()->mapToGlobal(event->pos()));
}

void FileView::endBand(bool additive) {
  delete m_rubberBand;
  m_rubberBand = nullptr;
  selectItemsInRect(m_selectionRect, additive);
  m_bandRect = QRect();
  m_selectionRect = QRect();
  repaintView();
}

void FileView::rightRelease(const QModelIndex& index, const QPoint& globalPos) {
  const WorkStation work = m_host->currentWorkStation();
  QWidget* window = this->window();
  if (!index.isValid()) {
    runBlankMenu(m_host->viewSeams(), FileMenu::blankMenu(work, m_host, m_config, window), this,
                 m_actions, globalPos);
    return;
  }
  if (!m_model->fileAt(index.row()).selected) {
    m_model->clearSelection();
    m_model->selectRow(index.row());
    showSelectionCount(m_host, m_model);
  }
  runItemMenu(m_host->viewSeams(),
              FileMenu::itemMenu(m_model->selectedFiles(), work, m_host, m_config, window), this,
              globalPos);
}

void FileView::dropBand() {
  delete m_rubberBand;
  m_rubberBand = nullptr;
  m_leftDown = false;
  m_bandRect = QRect();
  m_selectionRect = QRect();
}

void FileView::paintEvent(QPaintEvent* event) {
  if (!viewport()->hasFocus()) dropBand();
  QListView::paintEvent(event);
}

void FileView::enterEvent(QEvent*) { setCursor(Qt::ArrowCursor); }

// The double click opens the selection, which the press before it has just made.
void FileView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  m_leftDown = false;
  const VarnekPC::FileInfoList files = m_model->selectedFiles();
  if (files.size() == 1) m_fileActions->openItem(files.first(), true);
}

void FileView::open() { m_fileActions->open(); }
void FileView::openspace() { m_fileActions->openspace(); }
void FileView::delfile() { m_fileActions->delfile(); }
void FileView::attribute() { m_fileActions->attribute(); }
void FileView::onAddShareFile() { m_fileActions->onAddShareFile(); }
void FileView::onAddShareDir() { m_fileActions->onAddShareDir(); }

void FileView::copy() { putSelectionOnClipboard(m_actions, m_model, false); }
void FileView::move() { putSelectionOnClipboard(m_actions, m_model, true); }

void FileView::dragEnterEvent(QDragEnterEvent* event) { shareDragEnter(event, m_host); }

// A file cell takes no drop; a folder cell or empty space shares at the top level.
void FileView::dragMoveEvent(QDragMoveEvent* event) {
  const QModelIndex index = indexAt(event->pos());
  const bool overFile = index.isValid() && !m_model->fileAt(index.row()).isdir;
  event->setDropAction(overFile ? Qt::IgnoreAction : Qt::MoveAction);
  event->accept();
}

void FileView::dropEvent(QDropEvent* event) { m_fileActions->dropEvent(event); }

void FileView::keyPressEvent(QKeyEvent* event) {
  if (handleCommonKey(event, m_actions, m_model)) return;
  if (event->key() == Qt::Key_F5 && active() && !m_loading) startListing();
  if (event->key() == Qt::Key_A && ctrlOnly(event)) {
    m_model->selectAll();
    repaintView();
  }
}

void FileView::keyReleaseEvent(QKeyEvent* event) {
  if (isUnshareRelease(event, m_host)) delfile();
}

void FileView::startListing(const QString& search, bool isSearch) {
  m_loading = true;
  if (isSearch)
    m_model->searchRefresh(search);
  else
    m_model->refresh();
}

void FileView::handlePathChanged(QString path, QString, WorkStation, PathChangedReason reason) {
  if (!active() || m_loading) return;
  startListing(path, reason == PathChangedReason::kSearch);
}

void FileView::fileTypeChanged(QString) {
  if (active() && !m_loading) startListing();
}

void FileView::onRefresh() {
  if (active() && !m_loading) startListing();
}

// The flag comes down on every result, whichever view is shown: a listing that ends after a
// switch to the details view must not leave this view loading for good.
void FileView::getFilesOver() {
  m_loading = false;
  if (!active()) return;
  verticalScrollBar()->setValue(0);
  onLoadThumb();
}

void FileView::getFilesAddOver() {
  m_loading = false;
  if (active()) onLoadThumb();
}

void FileView::scrollBarChanged(int value) {
  if (pastPagingPoint(verticalScrollBar(), value) && active() && m_model->hasNextPage() &&
      !m_loading) {
    m_loading = true;
    m_model->nextPage();
  }
  // Rows that came into view are fetched now; those that left it wait until they come back.
  if (updateWantedRows() && active() && !m_loading && isVisible()) startIconLoader();
}

void FileView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  if (updateWantedRows() && active() && !m_loading && isVisible()) startIconLoader();
}

void FileView::showEvent(QShowEvent* event) {
  QListView::showEvent(event);
  if (updateWantedRows() && active() && !m_loading) startIconLoader();
}

void FileView::onLoadThumb() {
  m_generation = (m_generation + 1) % 1000;
  syncThumbnailQueue();
  updateWantedRows();
  startIconLoader();
}

// One queue per listing: a further page extends it, any other change of rows starts a new one.
// Downloads that failed are tried again once per download started here.
void FileView::syncThumbnailQueue() {
  const VarnekPC::FileInfoList files = m_model->files();
  if (!m_thumbnailQueue || !m_thumbnailQueue->isPrefixOf(files)) {
    m_thumbnailQueue = std::make_shared<ThumbnailQueue>();
    m_thumbnailQueue->append(files);
  } else {
    m_thumbnailQueue->append(files.mid(m_thumbnailQueue->size()));
    m_thumbnailQueue->retryFailed();
  }
}

// Tells the queue which rows are on screen and near it. True when some of them wait and no
// loader takes them.
bool FileView::updateWantedRows() {
  if (!m_thumbnailQueue) return false;
  executeDelayedItemsLayout();
  const int screen = viewport()->height();
  int first = 0;
  int last = -1;
  int nearFirst = 0;
  int nearLast = -1;
  if (screen > 0 && rowsInBand(this, 0, screen, &first, &last))
    rowsInBand(this, -kNearScreens * screen, (kNearScreens + 1) * screen, &nearFirst, &nearLast);
  return m_thumbnailQueue->setWanted(nearestFirst(first, last, nearFirst, nearLast),
                                     last - first + 1);
}

void FileView::startIconLoader() {
  m_iconThreads.removeAll(QPointer<IconLoaderThread>());
  auto* thread = new IconLoaderThread(m_thumbnailQueue, m_generation, m_config);
  connect(m_model, &FileModel::modelchanged, thread, &IconLoaderThread::stop);
  connect(this, &FileView::OnModelChangedSignal, thread, &IconLoaderThread::stop);
  connect(thread, &IconLoaderThread::iconupdate, this, &FileView::iconThreadUpdate);
  m_iconThreads << thread;
  thread->start(QThread::InheritPriority);
}

IconLoaderThread* FileView::currentIconLoader() const {
  return m_iconThreads.isEmpty() ? nullptr : m_iconThreads.last().data();
}

void FileView::iconThreadUpdate(int count) {
  if (active() && count == m_generation) repaintView();
}

void FileView::stopIconLoading() { emit OnModelChangedSignal(); }

void FileView::sizeChanged(QSize) {
  if (isVisible()) doItemsLayout();
}
