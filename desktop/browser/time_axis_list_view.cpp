/*
 * Shows one group's files as an icon grid and turns mouse and key input into changes of the
 * model's own selection flags. What reaches beyond this list goes out as signals (clear
 * everything, a Shift range) or as events forwarded to the parent (rubber band, refresh and
 * select-all keys). The view does not clear its own rows when it emits OnCleanSelectionSignal: a
 * connected handler must do so before the emit returns, because the code then selects the new row.
 * Opening files goes through mayOpen, which checks the connections and the local file before the
 * services are asked to open it.
 */
#include "desktop/browser/time_axis_list_view.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "desktop/browser/attribute_dialog.h"
#include "desktop/browser/browser_host.h"
#include "desktop/browser/local_paths.h"
#include "desktop/browser/share_actions.h"
#include "desktop/browser/time_axis_delegate.h"
#include "desktop/browser/time_axis_layout.h"
#include "desktop/browser/time_axis_list_model.h"
#include "desktop/browser/view_styles.h"
#include "desktop/browser/visible_rows.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/status_bar.h"

QString timeAxisLocalPath(const VarnekPC::FileInfo& row, const QString& backupPath) {
  return localFilePath(row, backupPath);
}

// Without a host the call still goes through, with default seams and no main window.
void timeAxisOpenLocal(BrowserHost* host, const QString& path) {
  openLocalFile(host ? host->viewSeams() : ViewSeams(), host ? host->mainWindow() : nullptr, path);
}

void timeAxisShowAttributes(BrowserHost* host, SettingsStore* config, ErrorHandle* errors,
                            const VarnekPC::FileInfo& row, const QPixmap& icon, QWidget* parent) {
  AttributeDialog dialog({host, config, errors}, row, icon, true, parent);
  // exec() blocks until the dialog is closed, so the references need to last just for this call.
  dialog.exec();
}

TimeAxisListView::TimeAxisListView(QWidget* parent, BrowserHost* host, SettingsStore* config,
                                   TimeAxisServices* services, TimeAxisCellCache* cells)
    : QListView(parent),
      m_host(host),
      m_config(config),
      m_services(services),
      m_style(new NoFocusRectangleStyle) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setViewMode(QListView::IconMode);
  setFrameShape(QFrame::NoFrame);
  // The mouse and key handlers below do not call the base class, so clicks do not drive Qt's
  // selection; the flags that count are the model's.
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setTextElideMode(Qt::ElideMiddle);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSpacing(20);
  // setStyle does not take ownership, so the destructor has to delete the style.
  setStyle(m_style);
  setStyleSheet(browserStyleSheet(QStringLiteral("FileView")));
  m_model = new TimeAxisListModel(this, host, config);
  setModel(m_model);
  connect(m_model, &TimeAxisListModel::OnLastSelectedChangeSignal, this,
          &TimeAxisListView::OnLastSelectChangedSignal);
  setItemDelegate(new TimeAxisDelegate(cells, this));
  QPalette pal = palette();
  pal.setColor(QPalette::Text, QColor(80, 80, 80));
  setPalette(pal);
  QFont itemFont(QStringLiteral("微软雅黑"), 9);
  itemFont.setWeight(57);
  setFont(itemFont);
}

TimeAxisListView::~TimeAxisListView() {
  // Detached first, so that the base class destructors do not meet a deleted style.
  setStyle(nullptr);
  delete m_style;
}

void TimeAxisListView::appendFiles(const VarnekPC::FileInfoList& files) {
  m_model->appendFiles(files);
}
int TimeAxisListView::fileCount() const { return m_model->fileCount(); }
int TimeAxisListView::selectedFileCount() const { return m_model->selectedCount(); }
bool TimeAxisListView::hasSelectedFiles() const { return !m_model->selectedFiles().isEmpty(); }

// The flags are not Qt's selection, so the repaint is requested here, as in the other selection
// methods.
void TimeAxisListView::clearFileSelection() {
  m_model->clearSelection();
  viewport()->update();
}

int TimeAxisListView::selectAllFiles() {
  const int count = m_model->selectAll();
  viewport()->update();
  return count;
}

void TimeAxisListView::selectToRow(int row) {
  m_model->selectToRow(row);
  viewport()->update();
}

void TimeAxisListView::selectRows(int first, int last) {
  m_model->selectRows(first, last);
  viewport()->update();
}

// Selects the rows whose cells the band touches and returns the total selected, not the number
// added: with rows 0 and 1 kept, a band over 4 to 6 returns 5.
int TimeAxisListView::selectInRect(const QRect& rect, bool keep) {
  int usable = width();
  if (verticalScrollBar()->isVisible()) usable -= verticalScrollBar()->width();
  TimeAxisLayout layout;
  layout.setScale(m_config->dpiscale);
  if (!keep) m_model->clearSelection();
  for (int row : layout.rowsInBand(rect, usable, m_model->fileCount())) m_model->selectRow(row);
  viewport()->update();
  return m_model->selectedCount();
}

// Moves y into the parent's coordinates and passes x unchanged: in a list at y 30, (600, 400)
// becomes (600, 430). sendEvent returns after delivery, so a copy on the stack is enough.
void TimeAxisListView::forwardMouse(QMouseEvent* event) {
  if (!parentWidget()) return;
  QMouseEvent copy(event->type(), QPointF(event->x(), event->y() + y()), event->button(),
                   event->buttons(), event->modifiers());
  QApplication::sendEvent(parentWidget(), &copy);
}

void TimeAxisListView::mousePressEvent(QMouseEvent* event) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const QModelIndex index = indexAt(event->pos());
  if (!index.isValid()) {
    if (!ctrl && !shift) emit OnCleanSelectionSignal();
    if (event->button() == Qt::LeftButton) {
      forwardMouse(event);
      pressButton = event->button();
      // From here on moves and the release go to the parent, until the button that began the band
      // is let go.
      rubberBandActive = true;
    }
  } else {
    pressItem(index.row(), event->button(), ctrl, shift);
  }
  viewport()->update();
}

// Right presses wait for the release. A plain press on a selected row changes nothing, so a
// selection of several rows survives until the release reduces it.
void TimeAxisListView::pressItem(int row, Qt::MouseButton button, bool ctrl, bool shift) {
  if (button != Qt::LeftButton) return;
  if (!m_model->isSelected(row)) {
    if (shift) {
      // This list knows its own rows only, so the range is left to whoever handles the signal.
      // Shift is tested first and wins over Ctrl.
      emit OnSelectByShiftSignal(row);
    } else if (ctrl) {
      m_model->selectRow(row);
    } else {
      emit OnCleanSelectionSignal();
      m_model->selectRow(row);
    }
  } else if (ctrl || shift) {
    m_model->deselectRow(row);
  }
  if (ctrl || shift) emit OnSelectCoutChangedSignal();
}

void TimeAxisListView::mouseMoveEvent(QMouseEvent* event) {
  if (rubberBandActive && (event->buttons() & Qt::LeftButton)) forwardMouse(event);
}

void TimeAxisListView::mouseReleaseEvent(QMouseEvent* event) {
  setCursor(Qt::ArrowCursor);
  const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier));
  const QModelIndex index = indexAt(event->pos());
  // Must come before the band is ended below: with the flag already reset, a band released over a
  // selected row would shrink to that row.
  if (event->button() == Qt::LeftButton && !rubberBandActive) {
    if (index.isValid() && m_model->isSelected(index.row()) && plain) {
      emit OnCleanSelectionSignal();
      m_model->selectRow(index.row());
      showSelectionStatus();
      viewport()->update();
    }
  }
  if (rubberBandActive && event->button() == pressButton) {
    forwardMouse(event);
    pressButton = Qt::NoButton;
    rubberBandActive = false;
    viewport()->update();
  }
  // A right click on a selected row keeps the whole selection; on another row it replaces it.
  if (event->button() == Qt::RightButton && index.isValid() && !m_model->isSelected(index.row())) {
    emit OnCleanSelectionSignal();
    m_model->selectRow(index.row());
    showSelectionStatus();
    viewport()->update();
  }
}

void TimeAxisListView::showSelectionStatus() {
  StatusBar* bar = m_host->statusBar();
  if (!bar) return;
  const VarnekPC::FileInfoList picked = m_model->selectedFiles();
  if (picked.isEmpty()) return;
  if (picked.size() == 1 && picked.first().isdir)
    bar->showStatus(tr("选中1个文件夹"), 5000);
  else
    bar->showStatus(tr("选中%1个文件").arg(picked.size()), 5000);
}

void TimeAxisListView::tell(const QString& text) {
  SMessageBox::showMessage(window(), tr("提示"), text, 0, kTipIcon);
}

// Checks server, network and file in that order and shows at most one box. `missing` becomes true
// just for an absent file, which lets the caller tell it from a lost connection; `localPath` is
// not written before both connection checks pass.
bool TimeAxisListView::mayOpen(const VarnekPC::FileInfo& row, QString* localPath, bool* missing) {
  *missing = false;
  if (!m_services->serverConnected()) {
    tell(tr("与服务端连接断开，无法打开文件。"));
    return false;
  }
  if (!m_services->networkOnline()) {
    tell(tr("网络连接断开，无法打开文件。"));
    return false;
  }
  *localPath = timeAxisLocalPath(row, m_config->backuppath);
  if (localPath->isEmpty() || !QFileInfo::exists(*localPath)) {
    tell(tr("本地文件不存在，无法打开文件。"));
    *missing = true;
    return false;
  }
  return true;
}

void TimeAxisListView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const VarnekPC::FileInfoList picked = m_model->selectedFiles();
  if (picked.size() != 1) return;
  QString local;
  bool missing = false;
  if (mayOpen(picked.first(), &local, &missing)) {
    if (m_services->openLocal) m_services->openLocal(local);
  } else if (missing) {
    emit OnReloadSignal();
  }
}

void TimeAxisListView::OpenFile() {
  const VarnekPC::FileInfoList picked = m_model->selectedFiles();
  // Eleven rows ask, ten do not. Folders count here although the loop skips them.
  if (picked.size() > 10) {
    const int answer =
        SMessageBox::showMessage(window(), tr("确认"), tr("打开的文件较多，继续吗？"), 0, kTipIcon);
    if (answer != 0) return;
  }
  for (const VarnekPC::FileInfo& row : picked) {
    if (row.isdir) continue;
    QString local;
    bool missing = false;
    // The first failure ends the run, so a lost connection gives one box instead of one per file.
    // Files before it have already been opened.
    if (!mayOpen(row, &local, &missing)) return;
    if (m_services->openLocal) m_services->openLocal(local);
  }
}

QPixmap TimeAxisListView::iconFor(const VarnekPC::FileInfo& row) const {
  if (row.isdir) return QPixmap(QStringLiteral(":/iconview/IconView/folder.png"));
  const int dot = row.name.lastIndexOf('.');
  // Uses the lower-cased text after the last dot: "a.tar.GZ" gives "gz", a name without a dot an
  // empty suffix.
  return QPixmap(m_host->iconForIconView(dot < 0 ? QString() : row.name.mid(dot + 1).toLower()));
}

void TimeAxisListView::attribute() {
  const VarnekPC::FileInfoList picked = m_model->selectedFiles();
  if (picked.size() != 1 || !m_services->showAttributes) return;
  m_services->showAttributes(picked.first(), iconFor(picked.first()));
}

void TimeAxisListView::keyPressEvent(QKeyEvent* event) {
  QWidget* parent = parentWidget();
  if (!parent) return;
  // postEvent takes ownership and delivers later, so it needs a heap copy; the F5 event below is
  // sent at once and can live on the stack.
  const auto copy = [event] {
    return new QKeyEvent(event->type(), event->key(), event->modifiers(), event->text(),
                         event->isAutoRepeat(), ushort(event->count()));
  };
  if (event->key() == Qt::Key_F5) {
    QKeyEvent now(event->type(), event->key(), event->modifiers(), event->text(),
                  event->isAutoRepeat(), ushort(event->count()));
    QApplication::sendEvent(parent, &now);
  }
  // An exact match, so Ctrl+Shift+A is not posted. Ctrl+F5 passes both tests and reaches the
  // parent twice.
  if (event->modifiers() == Qt::ControlModifier &&
      (event->key() == Qt::Key_A || event->key() == Qt::Key_F5))
    QApplication::postEvent(parent, copy());
}

void TimeAxisListView::enterEvent(QEvent* event) {
  setCursor(Qt::ArrowCursor);
  QListView::enterEvent(event);
}

bool TimeAxisListView::rowsInBand(int top, int bottom, int* first, int* last) {
  // Item positions may still wait for a delayed layout, and the search below needs the final ones.
  executeDelayedItemsLayout();
  // The band comes in view coordinates and the items lie in the viewport's: with the viewport at y
  // 2, a top of 10 becomes 8.
  const int offset = viewport()->y();
  return ::rowsInBand(this, top - offset, bottom - offset, first, last);
}
