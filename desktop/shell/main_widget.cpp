/*
 * Builds the main window, wires its parts together and takes them down again. The constructor runs
 * the build steps in an order that matters, because later steps use pointers set by earlier ones:
 * the bars and views come first, then the pop-ups, sign-in, and last the timers and event socket.
 * Bars and views report a wish to navigate to this window's slots; the window's own pathChanged
 * and fileTypeChanged signals carry a change back out to them. Accessors that may be called while
 * the build is still running answer with a starting value.
 */
#include "desktop/shell/main_widget.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWebSocket>

#include "desktop/browser/listing_status.h"
#include "desktop/browser/path_group.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/network_monitor.h"
#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/account_session.h"
#include "desktop/shell/browser_navigation.h"
#include "desktop/shell/debug_log.h"
#include "desktop/shell/dpi_follower.h"
#include "desktop/shell/event_channel.h"
#include "desktop/shell/overlays/backup_move_check.h"
#include "desktop/shell/overlays/sign_out_flow.h"
#include "desktop/shell/remote_power.h"
#include "desktop/shell/safebox_opening.h"
#include "desktop/shell/settings/thread_requests.h"
#include "desktop/shell/sign_out_hosting.h"
#include "desktop/shell/update/update_flow.h"
#include "desktop/shell/update/update_library.h"
#include "desktop/shell/update_hosting.h"
#include "desktop/widgets/my_relay_singleton.h"
#include "platform/power/power_notify.h"
#include "platform/wendrik/wendrik.h"

namespace {

// A widget without a cursor of its own shows its parent's, so the line sets the arrow itself.
QWidget* separatorLine(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setCursor(Qt::ArrowCursor);
  line->setStyleSheet("QWidget{background-color:#1F1E21;}");
  return line;
}

}  // namespace

MainWidget::MainWidget(SettingsStore* config, ErrorHandle* errors, NetworkMonitor* network,
                       QWidget* parent, MainWidgetSeams seams)
    : SDragableShadowWidget(parent),
      m_config(config),
      m_errors(errors),
      m_network(network),
      m_seams(std::move(seams)) {
  // The small classes made in this constructor get a reference to a window that is still being
  // built: most widget pointers are null at this point, so their constructors must not use them.
  m_dpi = std::make_unique<DpiFollower>(*this, m_config, m_seams.startDpi);
  m_dpi->start();
  setDragHeight(65);
  setShadowWidth(0);
  setGrips(1);
  resize(1040, 690);
  setMinimumSize(940, 650);
  // Kept at scale 1; the resize near the end of the constructor applies the scale.
  m_normalSize = QSize(1040, 690);
  m_power =
      std::make_unique<RemotePower>(*this, m_config, m_seams.m2mLibrary, m_seams.nudgePointer);

  const QString folder = productFolder();
  // Comes before the first reads of showmode and isautorun below.
  m_config->init(folder);
  installDebugLog(folder);
  // Said once the log can hold it.
  if (!m_power->noticesRegistered()) qInfo() << "PowerNotify注册失败";

  // The navigation signals carry these through queued connections and signal spies.
  qRegisterMetaType<WorkStation>("WorkStation");
  qRegisterMetaType<PathChangedReason>("PathChangedReason");
  qRegisterMetaType<NullFileType>("NullFileType");
  // Until the tables are filled each lookup returns file.png, so this comes before the views are
  // built.
  buildIconTables();
  m_navigation = std::make_unique<BrowserNavigation>(*this, m_config);
  // A missing style sheet leaves the window unstyled.
  setStyleSheet(kitStyleSheet(m_seams.styleSheet));
  // These steps keep their order: createPopups needs the content frame and left bar from buildUi,
  // and connectTimersAndSocket uses m_safebox from createPopups and m_session without a null
  // check.
  buildUi();
  createPopups();
  createSignin();
  connect(this, &MainWidget::OnDpiChangeSignal, MyRelaySingleton::instance(),
          &MyRelaySingleton::OnDpiChangeSlot);
  // Page 0 is the grid and is current already, so choosing it emits nothing; choosing page 1 emits
  // currentChanged and runs OnFileBrowerCurrentChangedSlot, which buildUi has connected by now.
  m_stack->setCurrentIndex(showModeOf(m_config->showmode) != ShowMode::kGrid ? 1 : 0);
  // Both cases act, so each start applies the setting anew.
  if (m_config->isautorun)
    setAutoStart();
  else
    removeAutoStart();
  // The window filters its own events, so eventFilter sees them before event() does; installed
  // here, it misses those sent while the parts were being built.
  installEventFilter(this);
  connectTimersAndSocket();
  m_power->load();
  // m_maximizeSettled turns true 200 ms after the timer's last start, because starting a running
  // QTimer begins its wait again.
  m_settleTimer = new QTimer(this);
  m_settleTimer->setSingleShot(true);
  m_settleTimer->setInterval(200);
  connect(m_settleTimer, &QTimer::timeout, this, [this] { m_maximizeSettled = true; });

  // Turns the scale back into dots per inch, with 96 as scale 1: a scale of 1.25 gives 120.
  OnLogicalDotsPerInchChanged(dpiScale() * 96);
  // The casts cut off fractions: at scale 1.25 the window is 1300 by 862, from 862.5.
  resize(static_cast<int>(1040 * dpiScale()), static_cast<int>(690 * dpiScale()));
  connect(this, &SDragableShadowWidget::MouseReleaseSignal, this, &MainWidget::MouseReleaseSlot);
  m_power->readHaveUwp();
}

// The steps that need a whole window run in this body. After it the unique_ptr members go, last
// declared first, and the remaining child widgets only in the base class destructor. A child
// widget's destructor must therefore not use m_navigation, m_settingsRequests or another of these
// members, though some children hold pointers to them.
MainWidget::~MainWidget() {
  qInfo() << "程序退出";
  m_power->shutDown();
  // Deleted by hand while the classes the window owns still exist; a QObject leaves its parent's
  // child list when deleted, so it is not deleted twice.
  delete m_loginWidget;
  m_channel->close();
  uninstallDebugLog();
  if (m_config->user.joinplan) trackAppStop();
  finish(1);
  // Last, so that what the steps above changed in the settings is saved too; the settings store
  // must outlive the window.
  m_config->save();
}

void MainWidget::entered(const char* slot) const {
  if (m_seams.slotEntered) m_seams.slotEntered(QString::fromLatin1(slot));
}

void MainWidget::startUp() {
  m_tray->setVisible(true);
  m_loginWidget->startLogin();
}

// The text is only logged; ismainshown alone decides whether this window or the sign-in window
// comes to the front.
void MainWidget::messageReceived(const QString& message) {
  qInfo().noquote() << "messageReceived" << message;
  if (m_config->ismainshown) {
    qInfo() << "messageReceived login";
    if (m_maximized)
      showMaximized();
    else
      showNormal();
    // Shown and active is not on top: a window lying over it stays there without the raise.
    raise();
    activateWindow();
    return;
  }
  qInfo() << "messageReceived no login";
  // show() does nothing to a window that is already visible, so raising and activating it are
  // needed as well.
  m_loginWidget->show();
  m_loginWidget->raise();
  m_loginWidget->activateWindow();
}

// The details list shares the icon grid's model, so both pages show one listing; the listing's
// feedback goes to the status line through its own room.
void MainWidget::buildViews() {
  // Made before the tree view, whose constructor takes this view's model.
  m_fileView = new FileView(this, m_navigation.get(), m_config, m_errors, this);
  m_listingStatus = std::make_unique<ListingStatus>(this);
  m_listingStatus->watch(m_fileView->fileModel());
  m_treeView =
      new TreeView(this, m_navigation.get(), m_config, m_errors, m_fileView->fileModel(), this);
  m_timeAxis = new TimeAxisWidget(this, m_config, m_errors, this);
  m_stack = new QStackedWidget(this);
  m_stack->setStyleSheet("QStackedWidget{background-color: #272629;}");
  m_stack->setCursor(Qt::ArrowCursor);
  // The order of adding sets the page numbers: 0 is the grid, 1 the details list, 2 the time axis.
  // The constructor selects pages by these numbers.
  m_stack->addWidget(m_fileView);
  m_stack->addWidget(m_treeView);
  m_stack->addWidget(m_timeAxis);
}

// Creates the bars and views before any layout or connection refers to them; connectUi comes last
// because it dereferences each of them.
void MainWidget::buildUi() {
  m_leftWidget = new LeftWidget(m_config, m_errors, this);
  m_titleWidget = new TitleWidget(this, m_config, m_errors, this);
  m_pathWidget = new PathWidget(this, m_config, m_errors, this);
  buildViews();
  m_statusBar = new StatusBar(this);
  m_sizeGrip = new QStatusBar(this);
  m_sizeGrip->setSizeGripEnabled(true);
  m_sizeGrip->setFixedSize(30, 30);

  // Holds everything below the title bar. createPopups hands it to the settings panel and the
  // FileNullWidget, so it must exist before they do.
  m_contentFrame = new QFrame(this);
  auto* content = new QVBoxLayout(m_contentFrame);
  content->setSpacing(0);
  content->setContentsMargins(0, 0, 0, 0);
  content->addWidget(m_pathWidget);
  // The parent given here is only a first one: the layout moves the line into m_contentFrame, as
  // it does the path bar, the stack and the status row's widgets.
  content->addWidget(separatorLine(this));
  content->addWidget(m_stack);
  content->addWidget(separatorLine(this));
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(m_statusBar, 0);
  statusRow->addWidget(m_sizeGrip, 2);
  content->addLayout(statusRow);
  auto* right = new QVBoxLayout;
  right->setSpacing(0);
  right->setContentsMargins(0, 0, 0, 0);
  right->addWidget(m_titleWidget);
  right->addWidget(separatorLine(this));
  right->addWidget(m_contentFrame);
  m_windowRow = new QHBoxLayout(this);
  m_windowRow->setSpacing(0);
  // Leaves one pixel of the window itself uncovered on each side.
  m_windowRow->setContentsMargins(1, 1, 1, 1);
  m_windowRow->addWidget(m_leftWidget);
  m_windowRow->addLayout(right);
  connectUi();
}

// The first connections bring the parts' requests to the window, the later ones mostly carry its
// state back out. Sender and receiver live in the window's thread, so the slots run directly,
// inside the emit.
void MainWidget::connectUi() {
  connect(m_leftWidget, &LeftWidget::fileTypeChanged, this, &MainWidget::handleFileTypeChanged);
  connect(m_leftWidget, &LeftWidget::OnHandlePathChangedSignal, this,
          &MainWidget::handlePathChanged);
  connect(m_titleWidget, &TitleWidget::onMinimum, this, &MainWidget::minimumWidget);
  connect(m_titleWidget, &TitleWidget::onMaximum, this, &MainWidget::maximumWidget);
  connect(m_titleWidget, &TitleWidget::onClose, this, &MainWidget::closeWidget);
  connect(m_titleWidget, &TitleWidget::onUnBind, this, &MainWidget::onUnBind);
  connect(m_titleWidget, &TitleWidget::onUndo, this, &MainWidget::undo);
  connect(m_titleWidget, &TitleWidget::onRedo, this, &MainWidget::redo);
  connect(m_titleWidget, &TitleWidget::onRefresh, this, &MainWidget::onRefresh);
  connect(this, &MainWidget::onMaximized, m_titleWidget, &TitleWidget::onMaximized);
  connect(this, &MainWidget::enableUndo, m_titleWidget, &TitleWidget::enableUndo);
  connect(this, &MainWidget::enableRedo, m_titleWidget, &TitleWidget::enableRedo);
  connect(m_pathWidget, &PathWidget::showmodechange, this, &MainWidget::showModeChange);
  connect(m_pathWidget, &PathWidget::pathChanged, this, &MainWidget::handlePathChanged);
  connect(m_pathWidget, &PathWidget::OnViewChangedSignal, this, &MainWidget::OnViewChangedSlot);
  connect(m_fileView, &FileView::pathChanged, this, &MainWidget::handlePathChanged);
  connect(m_fileView, &FileView::opensafeboxfile, this, &MainWidget::OnOpenSafeBoxFile);
  connect(m_treeView, &TreeView::pathChanged, this, &MainWidget::handlePathChanged);
  connect(m_treeView, &TreeView::opensafeboxfile, this, &MainWidget::OnOpenSafeBoxFile);
  connect(m_treeView, &TreeView::onSortByName, this, &MainWidget::onSortByName);
  connect(m_treeView, &TreeView::onSortByTime, this, &MainWidget::onSortByTime);
  connect(m_treeView, &TreeView::onSortBySize, this, &MainWidget::onSortBySize);
  connect(m_treeView, &TreeView::onSortByDuration, this, &MainWidget::OnSortByDurationSlot);
  connect(m_timeAxis, &TimeAxisWidget::OnFileNull, this, &MainWidget::onGetFileNull);
  // Connected after buildViews has added the pages: the first page added becomes current, and that
  // change does not reach the slot.
  connect(m_stack, &QStackedWidget::currentChanged, this,
          &MainWidget::OnFileBrowerCurrentChangedSlot);
  connect(m_titleWidget, &TitleWidget::searchChanged, this, &MainWidget::OnSearchChangedSlot);
  connect(m_leftWidget, &LeftWidget::checkuuid, m_pathWidget, &PathWidget::onCheckUuid);
  connect(this, &MainWidget::sizeChanged, m_fileView, &FileView::sizeChanged);
  connect(this, &MainWidget::sizeChanged, m_treeView, &TreeView::sizeChanged);
  connect(m_pathWidget->pathGroup(), &PathGroup::undoRedoShown, m_titleWidget,
          &TitleWidget::onShowUndoRedo);
  // Slots run in the order they were connected, so a new path reaches the path and title bars
  // before the grid and the details list. The time axis is connected to fileTypeChanged only.
  connect(this, &MainWidget::pathChanged, m_pathWidget, &PathWidget::handlePathChanged);
  connect(this, &MainWidget::pathChanged, m_titleWidget, &TitleWidget::handlePathChanged);
  connect(this, &MainWidget::pathChanged, m_fileView, &FileView::handlePathChanged);
  connect(this, &MainWidget::pathChanged, m_treeView, &TreeView::handlePathChanged);
  connect(this, &MainWidget::fileTypeChanged, m_pathWidget, &PathWidget::fileTypeChanged);
  connect(this, &MainWidget::fileTypeChanged, m_titleWidget, &TitleWidget::fileTypeChanged);
  connect(this, &MainWidget::fileTypeChanged, m_fileView, &FileView::fileTypeChanged);
  connect(this, &MainWidget::fileTypeChanged, m_treeView, &TreeView::fileTypeChanged);
  connect(this, &MainWidget::fileTypeChanged, m_timeAxis, &TimeAxisWidget::OnFileTypeChangedSlot);
}

// m_setWidget must exist before the UwpWakeUpTip, the stacking call and the update flow, each of
// which uses it.
void MainWidget::createPopups() {
  m_tray = new SystemTray(this);
  connect(m_tray, &SystemTray::activated, this, &MainWidget::systemTrayActived);
  connect(m_tray, &SystemTray::showWidget, this, &MainWidget::showWidget);
  connect(m_tray, &SystemTray::trayquit, this, &MainWidget::onTrayQuit);
  m_maskWidget = new MaskWidget(this, this, m_config);
  m_settingsRequests = std::make_unique<ThreadRequests>(this, m_config, m_errors);
  m_setWidget =
      new SetWidget(m_contentFrame, this, m_settingsRequests.get(), m_config, m_errors,
                    m_seams.settingsLinks ? *m_seams.settingsLinks : settingsLinksFromFile());
  // Queued, so the panel hears of the press from the event loop, after the code that emitted the
  // signal has returned.
  connect(this, &MainWidget::mousebuttonpress, m_setWidget, &SetWidget::OnMainWindowPressed,
          Qt::QueuedConnection);
  connect(this, &MainWidget::sizeChanged, m_setWidget, &SetWidget::onSizeChanged);
  m_uwpTip = new UwpWakeUpTip(this, m_setWidget, m_config);
  m_fileNullWidget =
      new FileNullWidget(this, m_navigation.get(), m_config, m_contentFrame, m_errors);
  connect(this, &MainWidget::sizeChanged, m_fileNullWidget, &FileNullWidget::sizeChanged);
  connect(m_fileNullWidget, &FileNullWidget::onRefreshSignal, this, &MainWidget::onRefresh);
  connect(m_fileNullWidget, &FileNullWidget::addShareFileRequested, this,
          &MainWidget::OnMenuAddShareFileSlot);
  connect(m_fileNullWidget, &FileNullWidget::addShareDirRequested, this,
          &MainWidget::OnMenuAddShareDirSlot);
  connect(m_setWidget, &SetWidget::OnChangeBackupDir, m_leftWidget,
          &LeftWidget::OnBackupDirChangedSlot);
  connect(m_maskWidget, &MaskWidget::OnMoveMiniMize, this, &MainWidget::minimumWidget);
  connect(m_maskWidget, &MaskWidget::OnMoveClose, this, &MainWidget::closeWidget);
  m_signOut = std::make_unique<SignOutHosting>(*this, m_config, m_errors);
  m_safebox = std::make_unique<SafeboxOpening>(*this, m_config, m_errors);
  // A widget created later lies above its earlier siblings; without this call m_fileNullWidget
  // would cover the settings panel.
  m_fileNullWidget->stackUnder(m_setWidget);
  m_updates = std::make_unique<UpdateHosting>(
      *this, m_config,
      m_seams.updateLibrary ? m_seams.updateLibrary : std::make_shared<SkelderLibrary>(),
      m_seams.updates);
  // The panel is built before the update flow exists, so it gets the flow afterwards.
  m_setWidget->setUpdateFlow(m_updates->flow());
  m_codeWidget = new CodeWidget(this, m_config);
}

void MainWidget::connectTimersAndSocket() {
  m_tokenTimer = new QTimer(this);
  // In milliseconds, so 100 minutes. The timer repeats and runs from construction on, before
  // anyone has signed in.
  m_tokenTimer->setInterval(6000000);
  m_tokenTimer->start();
  if (m_errors)
    connect(m_errors, &ErrorHandle::bakpathmodifying, this, &MainWidget::OnBakPathModifying);
  // The channel keeps a plain pointer to this socket. m_channel is declared after m_webSocket and
  // so is destroyed first; keep that order.
  m_webSocket = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::VersionLatest);
  // A handshake timeout of 0 or less falls back to the reconnect delay: with the defaults, 0 and
  // 20000, an attempt gets 20000 ms.
  m_channel = std::make_unique<EventChannel>(
      *this, m_webSocket.get(), m_config, m_safebox->decryptWait(), m_seams.reconnectDelayMs,
      m_seams.handshakeTimeoutMs > 0 ? m_seams.handshakeTimeoutMs : m_seams.reconnectDelayMs);
  connect(this, &MainWidget::serverunbind, this, &MainWidget::onServerUnBind);
  // Queued, so the box opens only after the emitter has returned.
  connect(this, &MainWidget::showmsgbox, this, &MainWidget::onShowMsgBox, Qt::QueuedConnection);
  connect(this, &MainWidget::showshaketip, this, &MainWidget::onShowShakeTip);
  m_session->watch(m_tokenTimer, m_network);
  connect(m_channel.get(), &EventChannel::avatarchanged, m_session.get(),
          &AccountSession::reloadAvatar);
}

// Null until buildViews runs, so the left, title and path bars cannot use it in their
// constructors.
QWidget* MainWidget::fileBrowserStack() const { return m_stack; }

// The channel and the session come after the window's first parts, which may ask already: the
// channel starts closed, with no move, and the network up.
bool MainWidget::backupMoving() const { return m_channel && m_channel->backupMoving(); }

bool MainWidget::wsConnected() const { return m_channel && m_channel->connected(); }

bool MainWidget::networkUp() const { return !m_session || m_session->networkUp(); }

// Unlike the three accessors above, this one has no null check: call it only once m_session
// exists.
bool MainWidget::refreshingToken() const { return m_session->refreshing(); }

// Valid only after createPopups has made m_safebox.
QString MainWidget::decryptPid() const { return m_safebox->decryptPid(); }
