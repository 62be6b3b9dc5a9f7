// A person's journey through the real main window, signed in against the real brevane over the
// browser world (run from tests/e2e/test_desktop_journey.py with user A's session): one row per
// action a person can take (the first-run guide, left column entries, the context menus of the
// icon view, the details view, the empty page and the timeline, the title-bar and tool-bar
// buttons, the keys the views handle, drops, the settings panel with its dialogs and the backup
// folder's move), in one window, in sequence. Each row asserts what the person sees: a dialog
// with its content, the request that reached the server, the list reloaded, the page shown.
// Menus run through the menu seam, boxes, file dialogs, toasts and the opener through the
// recorder, modal dialogs are read and closed as they open. Besides the browser world's
// variables (TESSALY_TEST_*, TESSALY_BROWSER_SHARE, _PC, _SHARED_FILE) the driver names
// TESSALY_JOURNEY_DIR, a folder beside S holding a.txt, b.txt, c.txt and the folder t/,
// TESSALY_JOURNEY_SAFEBOX, the uuid of a safebox whose PIN the cloud knows, and
// TESSALY_JOURNEY_NEW_ROOT, an empty folder the backups move to.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTreeView>
#include <QtTest>
#include <functional>

#include "desktop/browser/attribute_dialog.h"
#include "desktop/browser/file_actions_test_support.h"
#include "desktop/browser/file_model.h"
#include "desktop/browser/file_null_widget.h"
#include "desktop/browser/path_group.h"
#include "desktop/browser/time_axis_list_view.h"
#include "desktop/browser/time_line_widget.h"
#include "desktop/browser/view_test_support.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/icon_loader_thread.h"
#include "desktop/foundation/utilities.h"
#include "desktop/foundation/worker_threads_testing.h"
#include "desktop/shell/overlays/app_down_widget.h"
#include "desktop/shell/overlays/mask_widget.h"
#include "desktop/shell/overlays/unbind_widget.h"
#include "desktop/shell/overlays/user_msg_popup.h"
#include "desktop/shell/safebox_password_verify.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/shell_test_support.h"
#include "desktop/shell/update/app_update_widget.h"
#include "desktop/widgets/my_password_dialog.h"
#include "desktop/widgets/ppush_button.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/switch_button.h"
#include "desktop/widgets/system_tray.h"
#include "desktop/widgets/xpush_button.h"

namespace {

QString env(const char* name) { return QString::fromUtf8(qgetenv(name)); }

// ms; a sanitizer build against a busy server. TESSALY_JOURNEY_WAIT shortens it for runs that
// expect rows to fail (a connection taken out by hand), so that the run still ends in time.
const int kWait = qEnvironmentVariableIsSet("TESSALY_JOURNEY_WAIT")
                      ? qEnvironmentVariableIntValue("TESSALY_JOURNEY_WAIT")
                      : 30000;

// Chooses an entry of the popup menu that opens next (the tool bar runs its menus itself).
class PopupPicker {
 public:
  PopupPicker() {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu || pick.isEmpty()) return;
      const QString wanted = pick;
      pick.clear();
      for (QAction* action : menu->actions()) {
        if (action->text() == wanted) {
          picked << wanted;
          // Released on the entry, as a person chooses it: the menu triggers it itself.
          QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
          return;
        }
      }
      menu->close();
    });
    m_timer.start();
  }
  QString pick;
  QStringList picked;

 private:
  QTimer m_timer;
};

}  // namespace

class MainWindowJourney : public QObject {
  Q_OBJECT

 public:
  MainWindowJourney();

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void journey_data();
  void journey();

 private:
  using Step = std::function<void()>;
  void row(const QString& name, Step step) { m_rows.append({name, step}); }
  void row(const char* name, Step step) { row(QString::fromUtf8(name), step); }
  void guideRows();
  void leftColumnRows();
  void shareRootViewRows(const QString& viewName, const QString& dropped);
  void iconViewRows();
  void detailsViewRows();
  void emptyPageRows();
  void timelineRows();
  void barRows();
  void settingsRows();
  void windowRows();
  void signOutRows();

  // The window and what it shows.
  MainWidget* w() const { return m_world.window.get(); }
  FileModel* model() const { return w()->fileView()->fileModel(); }
  QStringList names() const;
  int rowOf(const QString& name) const;
  int page() const { return w()->browserStack()->currentIndex(); }
  QAbstractItemView* view() const;
  // Runs `act` and waits for the next first page of the list; false when none came.
  bool listed(const Step& act);
  // The requests the window sent since `mark` (a count of recorded calls), as their bodies.
  int mark() const { return m_http->calls().size(); }
  QList<QJsonObject> sentSince(int mark, const QString& method) const;
  bool sharedSince(int mark, const QString& cmd, const QString& path) const;
  QString shareCalls(int mark) const;
  // The requests to a URL holding `part` since `mark`.
  int calledSince(int mark, const char* part) const;

  // A person's click with `button` at `pos` of `widget`: the press and release reach the widget
  // under the pointer through the window, and a right press brings the window system's
  // context-menu event to it, as on the desktop.
  void clickAt(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers mods = Qt::NoModifier);
  // A point of `area` (its own coordinates) where the window shows `area` itself, not a child.
  QPoint bareSpotOf(QWidget* area) const;

  // Acting on the visible list view.
  bool selectOnly(const QStringList& rows);
  QPoint centreOf(const QString& name) const;
  QPoint blankPoint() const;
  void menuOnItem(const QString& name, const QString& entry);
  void menuOnBlank(const QString& entry);
  void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier);
  void drop(QWidget* target, QPoint at, const QStringList& paths);
  // One notch of the wheel (`delta` eighths of a degree) over `pos` of `widget`.
  void wheel(QWidget* widget, QPoint pos, int delta);
  void sortEntry(const Step& menuRun, const QString& entry, int one, int two, const char* order);

  void toShareRoot();
  void emptyShareRoot();
  void waitModal(const QString& start);
  // The rows the grid shows selected.
  QList<int> selectedRows() const;
  // A person's click on `widget` (a check box on its box).
  static void clickOn(QWidget* widget) {
    QPoint at = widget->rect().center();
    if (qobject_cast<QCheckBox*>(widget)) at.setX(qMin(8, at.x()));
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
  }
  // A person's click on the middle of `widget`, through the window (what lies over it takes
  // the click).
  void press(QWidget* widget) { clickAt(widget, widget->rect().center()); }
  // A person's double-click at `pos` of `widget`: two presses and releases through the window,
  // which makes the second press a double-click.
  void doubleClickAt(QWidget* widget, QPoint pos) {
    QWidget* top = widget->window();
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, pos));
  }
  // The left column's entry `i`, shown: the phone's categories show once 移动端备份 is open.
  XPushButton* shownEntry(int i);

  ShellWorld m_world;
  std::unique_ptr<HttpCallRecorder> m_http;
  std::unique_ptr<actions_testing::ActionsRecorder> m_rec;
  std::unique_ptr<view_testing::MenuRecorder> m_menus;
  std::unique_ptr<view_testing::ModalCloser> m_dialogs;
  std::unique_ptr<PopupPicker> m_popups;
  // Acts on a modal window as it opens, before it is closed; what it returns joins `seen`.
  std::function<QString(QWidget*)> m_onModal;
  // The starting folders the settings panel handed to its folder dialog, and what it chooses.
  QStringList m_folderStarts;
  QString m_folderChoice;
  QList<QPair<QString, Step>> m_rows;
  QString m_share;  // S, absolute, ending in "/"
  QString m_sharedFile;
  QString m_dir;  // the journey's own files
  // Qt's D-Bus manager thread, started with the tray, stays for the program's life.
  worker_testing::ThreadMark m_threads{{"QDBusConnection"}};
};

MainWindowJourney::MainWindowJourney() {
  guideRows();
  leftColumnRows();
  iconViewRows();
  detailsViewRows();
  emptyPageRows();
  timelineRows();
  barRows();
  settingsRows();
  windowRows();
  signOutRows();
}

void MainWindowJourney::initTestCase() {
  m_threads.mark();
  m_share = env("TESSALY_BROWSER_SHARE");
  m_dir = env("TESSALY_JOURNEY_DIR");
  m_sharedFile = QDir::cleanPath(m_share + "../" + env("TESSALY_BROWSER_SHARED_FILE"));
  QVERIFY(!m_share.isEmpty() && QFileInfo(m_dir).isDir());
  m_world.signInFromEnvironment();
  m_http = std::make_unique<HttpCallRecorder>();  // records; the server answers
  m_rec = std::make_unique<actions_testing::ActionsRecorder>(0);
  m_menus = std::make_unique<view_testing::MenuRecorder>();
  m_dialogs = std::make_unique<view_testing::ModalCloser>([this](QWidget* modal) {
    QString text = m_onModal ? m_onModal(modal) : QString();
    if (auto* dialog = qobject_cast<AttributeDialog*>(modal)) text += "|" + dialog->location();
    return text;
  });
  m_popups = std::make_unique<PopupPicker>();
  MainWidgetSeams seams;
  seams.view = m_rec->viewSeams();
  seams.view.runMenu = m_menus->runner();
  // An update host is set: the about page's check asks the library.
  seams.updates.listHost = "127.0.0.1:1";
  // The folder dialog of the settings panel: what the program hands it, and no folder chosen.
  seams.chooseFolder = [this](QWidget*, const QString& start) {
    m_folderStarts << start;
    return m_folderChoice;
  };
  // The cloud knows this PC (the driver registered it for the owner): signing out reaches it.
  m_world.config.user.sn = env("TESSALY_JOURNEY_SN");
  m_world.config.m_httpConf.sn = env("TESSALY_JOURNEY_SN");
  MainWidget* window = m_world.build(std::move(seams));
  // The first sign-in of this PC: the guide lies over the window.
  m_world.config.isfirstuse = true;
  window->showWidgetFromLogin();
  QVERIFY(QTest::qWaitForWindowExposed(window));
  QVERIFY(listed([window] { window->openPcBackupRoot(); }));
  // Opening files needs the event channel up, as a signed-in window has it.
  QTRY_VERIFY_WITH_TIMEOUT(window->wsConnected(), kWait);
}

void MainWindowJourney::cleanupTestCase() {
  m_popups.reset();
  m_dialogs.reset();
  m_menus.reset();
  m_rec.reset();
  m_world.window.reset();
  // The window's workers delete themselves once they end; they end before the recorder goes.
  QVERIFY2(m_threads.settle(), m_threads.stillRunning());
  m_http.reset();
}

void MainWindowJourney::journey_data() {
  QTest::addColumn<int>("index");
  for (int i = 0; i < m_rows.size(); ++i) QTest::newRow(qPrintable(m_rows[i].first)) << i;
}

void MainWindowJourney::journey() {
  QFETCH(int, index);
  m_rec->events.clear();
  m_rec->boxAnswer = 0;
  m_dialogs->seen.clear();
  m_menus->trigger.clear();
  m_onModal = nullptr;
  m_world.opened.clear();
  // A person waits for the list in front of them before the next action.
  QTRY_VERIFY_WITH_TIMEOUT(!w()->fileView()->isLoading() && !w()->treeView()->isLoading() &&
                               !w()->timeAxisWidget()->isLoading(),
                           kWait);
  m_rows[index].second();
}

// --- helpers -------------------------------------------------------------------------------

QStringList MainWindowJourney::names() const {
  QStringList out;
  for (int r = 0; r < model()->rowCount(); ++r) out << model()->fileAt(r).name;
  return out;
}

int MainWindowJourney::rowOf(const QString& name) const { return names().indexOf(name); }

QAbstractItemView* MainWindowJourney::view() const {
  return page() == 1 ? static_cast<QAbstractItemView*>(w()->treeView())
                     : static_cast<QAbstractItemView*>(w()->fileView());
}

bool MainWindowJourney::listed(const Step& act) {
  QSignalSpy over(model(), &FileModel::getfilesover);
  act();
  return over.count() > 0 || over.wait(kWait);
}

QList<QJsonObject> MainWindowJourney::sentSince(int mark, const QString& method) const {
  QList<QJsonObject> out;
  const QList<HttpCall> calls = m_http->calls();
  for (int i = mark; i < calls.size(); ++i) {
    const QJsonObject body = QJsonDocument::fromJson(calls[i].body).object();
    if (body.value("method").toString() == method) out << body.value("params").toObject();
  }
  return out;
}

bool MainWindowJourney::sharedSince(int mark, const QString& cmd, const QString& path) const {
  for (const QJsonObject& params : sentSince(mark, "share")) {
    if (params.value("cmd").toString() != cmd) continue;
    for (const QJsonValue& p : params.value("path").toArray())
      if (QString(p.toString()).replace('\\', '/') == path ||
          p.toString() == path + '/')  // a folder
        return true;
  }
  return false;
}

int MainWindowJourney::calledSince(int mark, const char* part) const {
  const QList<HttpCall> calls = m_http->calls();
  int n = 0;
  for (int i = mark; i < calls.size(); ++i) n += calls[i].url.contains(part) ? 1 : 0;
  return n;
}

QString MainWindowJourney::shareCalls(int mark) const {
  QStringList out;
  for (const QJsonObject& params : sentSince(mark, "share"))
    out << QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact));
  return out.join(' ');
}

// A click on the first, Ctrl+clicks on the others; a click on the blank for none.
bool MainWindowJourney::selectOnly(const QStringList& rows) {
  QWidget* port = view()->viewport();
  if (rows.isEmpty()) clickAt(port, blankPoint());
  for (int i = 0; i < rows.size(); ++i) {
    if (rowOf(rows[i]) < 0) return false;
    clickAt(port, centreOf(rows[i]), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier);
  }
  const int count =
      page() == 1 ? view()->selectionModel()->selectedRows().size() : model()->selectedCount();
  return count == rows.size();
}

QPoint MainWindowJourney::centreOf(const QString& name) const {
  return view()->visualRect(model()->index(rowOf(name), 0)).center();
}

// Below the last row: the lists used here hold a few rows only.
QPoint MainWindowJourney::blankPoint() const {
  const QRect area = view()->viewport()->rect();
  return QPoint(area.width() - 20, area.height() - 10);
}

void MainWindowJourney::clickAt(QWidget* widget, QPoint pos, Qt::MouseButton button,
                                Qt::KeyboardModifiers mods) {
  QWidget* top = widget->window();
  const QPoint at = widget->mapTo(top, pos);
  QWidget* hit = top->childAt(at);
  QVERIFY2(hit == widget || widget->isAncestorOf(hit),
           qPrintable(QString("under the pointer: %1 %2, not %3 %4")
                          .arg(hit ? hit->metaObject()->className() : "nothing",
                               hit ? hit->objectName() : QString(),
                               widget->metaObject()->className(), widget->objectName())));
  QTest::mouseClick(top->windowHandle(), button, mods, at);
}

QPoint MainWindowJourney::bareSpotOf(QWidget* area) const {
  QWidget* top = area->window();
  for (int y = area->height() - 8; y > 0; y -= 8)
    for (int x = area->width() - 8; x > 0; x -= 8)
      if (top->childAt(area->mapTo(top, QPoint(x, y))) == area) return QPoint(x, y);
  return QPoint(-1, -1);
}

XPushButton* MainWindowJourney::shownEntry(int i) {
  XPushButton* entry = w()->leftWidget()->entries().at(i);
  if (!entry->isVisible() && i >= 2 && i <= 5) {
    listed([this] { clickOn(w()->leftWidget()->entries().at(1)); });
    QTest::qWaitFor(
        [this] {
          return !w()->fileView()->isLoading() && !w()->treeView()->isLoading() &&
                 !w()->timeAxisWidget()->isLoading();
        },
        kWait);
  }
  return entry;
}

void MainWindowJourney::menuOnItem(const QString& name, const QString& entry) {
  QVERIFY2(rowOf(name) >= 0, qPrintable(names().join(',')));
  m_menus->trigger = entry;
  clickAt(view()->viewport(), centreOf(name), Qt::RightButton);
  m_menus->trigger.clear();
}

void MainWindowJourney::menuOnBlank(const QString& entry) {
  m_menus->trigger = entry;
  clickAt(view()->viewport(), blankPoint(), Qt::RightButton);
  m_menus->trigger.clear();
}

// Keys reach the window, as when a person types with the window in front: the window hands
// them to the page it shows.
void MainWindowJourney::key(int k, Qt::KeyboardModifiers mods) {
  w()->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(w()->windowHandle(), Qt::Key(k), mods);
  QCoreApplication::processEvents();  // the page gets them posted
}

void MainWindowJourney::drop(QWidget* target, QPoint at, const QStringList& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  data.setUrls(urls);
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QVERIFY(enter.isAccepted());
  QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent dropped(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &dropped);
}

void MainWindowJourney::wheel(QWidget* widget, QPoint pos, int delta) {
  QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
  QCoreApplication::processEvents();
}

// A sort entry stores the key and order and lists again in that order.
void MainWindowJourney::sortEntry(const Step& menuRun, const QString& entry, int one, int two,
                                  const char* order) {
  const int before = mark();
  QVERIFY(listed([&] {
    m_menus->trigger = entry;
    menuRun();
    m_menus->trigger.clear();
  }));
  QCOMPARE(m_world.config.sorttypeone, one);
  QCOMPARE(m_world.config.sorttypetwo, two);
  const QList<QJsonObject> lists = sentSince(before, "list");
  QVERIFY(!lists.isEmpty());
  QCOMPARE(lists.last().value("order").toString(), QString(order));
}

void MainWindowJourney::toShareRoot() {
  if (w()->currentArea() == QLatin1String("share/")) return;
  QVERIFY(listed([this] { clickOn(w()->leftWidget()->entries().at(7)); }));
}

// Everything unshared from the details or icon view: the share root lists nothing.
void MainWindowJourney::emptyShareRoot() {
  toShareRoot();
  if (model()->rowCount() == 0) return;
  QVERIFY(selectOnly(names()));
  QVERIFY(listed([this] { key(Qt::Key_Delete); }));
  QTRY_VERIFY(w()->fileNullWidget()->isVisible());
  m_rec->events.clear();
}

QList<int> MainWindowJourney::selectedRows() const {
  QList<int> rows;
  for (int r = 0; r < model()->rowCount(); ++r)
    if (model()->fileAt(r).selected) rows << r;
  return rows;
}

void MainWindowJourney::waitModal(const QString& start) {
  QTRY_VERIFY_WITH_TIMEOUT(!m_dialogs->seen.isEmpty(), kWait);
  QVERIFY2(m_dialogs->seen.first().startsWith(start), qPrintable(m_dialogs->seen.first()));
}

// --- rows ----------------------------------------------------------------------------------

// The first-run guide over the window: its copy button, 下一页 and 跳过.
void MainWindowJourney::guideRows() {
  auto guide = [this] { return w()->maskWidget(); };
  row("guide: 点击复制下载链接", [=, this] {
    QVERIFY(guide()->isVisible());
    QCOMPARE(guide()->page, code(OverlayPage::kGuideDownload));
    QGuiApplication::clipboard()->clear();
    QVERIFY(!guide()->copiedNotice()->isVisible());
    press(guide()->copyButton());
    const QString link = QGuiApplication::clipboard()->text();
    QVERIFY2(link.startsWith("http") && link == guide()->installerLink(), qPrintable(link));
    QVERIFY(guide()->copiedNotice()->isVisible());
  });
  row("guide: 下一页", [=, this] {
    press(guide()->nextButton());
    QCOMPARE(guide()->page, code(OverlayPage::kGuidePcBackup));
    QVERIFY(!guide()->copyButton()->isVisible());
    press(guide()->nextButton());
    QCOMPARE(guide()->page, code(OverlayPage::kGuideMobileBackup));
    QVERIFY(guide()->isVisible());
  });
  row("guide: 跳过", [=, this] {
    QCOMPARE(guide()->skipLabel()->text(), QString("跳过"));
    press(guide()->skipLabel());
    QVERIFY(!guide()->isVisible());
    QVERIFY(!m_world.config.isfirstuse);
  });
}

void MainWindowJourney::leftColumnRows() {
  auto entry = [this](int i) { return w()->leftWidget()->entries().at(i); };
  row("left: a PC client", [=, this] {
    QListWidget* clients = w()->leftWidget()->clientList();
    QTRY_VERIFY_WITH_TIMEOUT(clients->count() > 0, kWait);
    auto* button = qobject_cast<QAbstractButton*>(clients->itemWidget(clients->item(0)));
    QVERIFY(button);
    QVERIFY(listed([&] { clickOn(button); }));
    QCOMPARE(w()->currentArea(), "backup/" + env("TESSALY_BROWSER_PC"));
    QVERIFY2(names().contains("D") && names().contains("root.txt"), qPrintable(names().join(',')));
  });
  // Down the PC's folders by double-clicks, and back up by the crumb between.
  const struct {
    const char* folder;
    const char* holds;  // a name the folder lists
  } downs[] = {{"D", "photos"}, {"photos", nullptr}};
  for (const auto& down : downs) {
    row(QString("icon view: double-click the folder %1").arg(down.folder), [=, this] {
      QVERIFY2(rowOf(down.folder) >= 0, qPrintable(names().join(',')));
      const QString area = w()->currentArea();
      QVERIFY(listed([&] { doubleClickAt(view()->viewport(), centreOf(down.folder)); }));
      QVERIFY2(
          w()->currentArea().startsWith(area) && w()->currentArea().contains(QString(down.folder)),
          qPrintable(w()->currentArea()));
      if (down.holds) QVERIFY2(names().contains(down.holds), qPrintable(names().join(',')));
    });
  }
  row("path bar: a middle crumb", [=, this] {
    const QList<PPushButton*> crumbs = w()->pathWidget()->pathGroup()->crumbs();
    QVERIFY2(crumbs.size() >= 3, qPrintable(QString::number(crumbs.size())));
    PPushButton* middle = crumbs.at(crumbs.size() - 2);  // D, between the PC and photos
    QVERIFY(listed([&] { QTest::mouseClick(middle, Qt::LeftButton); }));
    QVERIFY2(w()->currentArea().endsWith("D/") || w()->currentArea().endsWith("D"),
             qPrintable(w()->currentArea()));
    QVERIFY2(names().contains("photos") && names().contains("a.jpg"),
             qPrintable(names().join(',')));
  });
  row("left: 电脑端备份", [=, this] {
    const int before = mark();
    QVERIFY(listed([&] { clickOn(entry(0)); }));
    QCOMPARE(w()->currentArea(), QString("backup/"));
    QCOMPARE(w()->currentWorkStation(), WorkStation::kBackup);
    QVERIFY(names().contains("PC-1"));
    QVERIFY(!sentSince(before, "list").isEmpty());
  });
  row("left: 移动端备份", [=, this] {
    const int before = mark();
    QVERIFY(listed([&] { clickOn(entry(1)); }));
    QCOMPARE(w()->currentWorkStation(), WorkStation::kCategory);
    QCOMPARE(w()->currentFileType(), 0);
    QVERIFY(!names().isEmpty());
    QVERIFY(!sentSince(before, "list").isEmpty());
  });
  row("left: 音乐", [=, this] {
    XPushButton* shown = shownEntry(4);
    QVERIFY(listed([&] { clickOn(shown); }));
    QCOMPARE(w()->currentFileType(), 3);
    QVERIFY2(names().contains("song_0.mp3"), qPrintable(names().join(',')));
  });
  row("left: 文档", [=, this] {
    XPushButton* shown = shownEntry(5);
    QVERIFY(listed([&] { clickOn(shown); }));
    QCOMPARE(w()->currentFileType(), 1);
    QVERIFY2(names().contains("doc_0.txt"), qPrintable(names().join(',')));
  });
  row("left: 视频", [=, this] {
    const int before = mark();
    XPushButton* shown = shownEntry(3);
    QVERIFY(listed([&] { clickOn(shown); }));
    QCOMPARE(w()->currentFileType(), 4);
    QCOMPARE(sentSince(before, "listdb").last().value("ftype").toString(), QString("video"));
    QVERIFY2(names().contains("clip_00.mp4"), qPrintable(names().join(',')));
  });
  row("left: 保险箱", [=, this] {
    QVERIFY(listed([&] { clickOn(entry(6)); }));
    QCOMPARE(w()->currentArea(), QString("safebox/"));
    QVERIFY(!names().isEmpty());
    QCOMPARE(page(), 0);
  });
  row("path bar: back and forward hidden in the safebox", [=, this] {
    QVERIFY(w()->titleWidget()->backButton()->isHidden());
    QVERIFY(w()->titleWidget()->forwardButton()->isHidden());
    QVERIFY(w()->titleWidget()->backLookAlike()->isVisible());
  });
  // The cloud knows the phone's safebox PIN: its password is asked for (and not given here).
  row("icon view item: 打开 (a safebox)", [=, this] {
    QString safebox;
    for (int r = 0; r < model()->rowCount(); ++r)
      if (model()->fileAt(r).path.section('/', 1, 1) == env("TESSALY_JOURNEY_SAFEBOX"))
        safebox = model()->fileAt(r).name;
    QVERIFY2(!safebox.isEmpty(), qPrintable(names().join(',')));
    menuOnItem(safebox, "打开");
    waitModal("SafeBoxPasswordVerify");
    QVERIFY2(m_rec->events.isEmpty(), qPrintable(m_rec->events.join('|')));
    QCOMPARE(w()->currentArea(), QString("safebox/"));
  });
  // The password typed and entered: the cloud checks it and refuses it, and the person is told.
  row("safebox password: 进入保险箱", [=, this] {
    QString safebox;
    for (int r = 0; r < model()->rowCount(); ++r)
      if (model()->fileAt(r).path.section('/', 1, 1) == env("TESSALY_JOURNEY_SAFEBOX"))
        safebox = model()->fileAt(r).name;
    m_onModal = [this](QWidget* modal) {
      auto* dialog = qobject_cast<SafeBoxPasswordVerify*>(modal);
      if (!dialog) return QString();
      QTest::keyClicks(dialog->passwordField(), "journey1");
      QTest::mouseClick(dialog->enterButton(), Qt::LeftButton);
      QElapsedTimer waited;
      waited.start();
      while (m_rec->events.isEmpty() && waited.elapsed() < kWait) QTest::qWait(20);
      return QString("|entered");
    };
    const int before = mark();
    menuOnItem(safebox, "打开");
    waitModal("SafeBoxPasswordVerify|entered");
    bool checked = false;
    const QList<HttpCall> calls = m_http->calls();
    for (int i = before; i < calls.size(); ++i)
      checked |= calls[i].url.contains("safebox/pin/verify");
    QVERIFY(checked);
    QVERIFY2(
        m_rec->events.size() == 1 && m_rec->events.first().startsWith("box 提示|进入保险箱失败"),
        qPrintable(m_rec->events.join('|')));
    QCOMPARE(w()->currentArea(), QString("safebox/"));
  });
  row("left: 服务器端共享", [=, this] {
    QVERIFY(listed([&] { clickOn(entry(7)); }));
    QCOMPARE(w()->currentArea(), QString("share/"));
    QCOMPARE(w()->currentWorkStation(), WorkStation::kShare);
    QVERIFY2(names().contains("S") && names().contains(QFileInfo(m_sharedFile).fileName()),
             qPrintable(names().join(',')));
    QVERIFY(w()->titleWidget()->backButton()->isVisible());  // shown again outside the safebox
  });
}

// What the icon view and the details view both offer at the share root, with `dropped` (a file
// of the journey's folder) dropped on the view.
void MainWindowJourney::shareRootViewRows(const QString& viewName, const QString& dropped) {
  const QString note = QStringLiteral("note.txt");
  auto named = [viewName](const char* what) {
    return QString(what).replace(QLatin1String("view"), viewName);
  };
  row(named("view blank: 刷新"), [=, this] {
    const int before = mark();
    QVERIFY(listed([&] { menuOnBlank("刷新"); }));
    QVERIFY(!sentSince(before, "list").isEmpty());
  });
  row(named("view item: 属性"), [=, this] {
    menuOnItem(note, "属性");
    waitModal("AttributeDialog|" + m_sharedFile);
  });
  row(named("view item: 打开文件位置"), [=, this] {
    menuOnItem(note, "打开文件位置");
    QTRY_COMPARE(m_rec->events, QStringList{"reveal " + m_sharedFile});
  });
  row(named("view item: 打开"), [=, this] {
    menuOnItem(note, "打开");
    QTRY_COMPARE(m_rec->events, QStringList{"open " + m_sharedFile});
  });
  row(named("view item: 取消共享"), [=, this] {
    const int before = mark();
    QVERIFY(listed([&] { menuOnItem(note, "取消共享"); }));
    QVERIFY2(sharedSince(before, "del", m_sharedFile), qPrintable(shareCalls(before)));
    QVERIFY(!names().contains(note));
  });
  row(named("view blank: 添加共享文件"), [=, this] {
    m_rec->chosen = QStringList{m_sharedFile};
    const int before = mark();
    QVERIFY(listed([&] { menuOnBlank("添加共享文件"); }));
    QVERIFY2(sharedSince(before, "add", m_sharedFile), qPrintable(shareCalls(before)));
    QVERIFY(names().contains(note));
    QCOMPARE(m_rec->events.first(), QString("dialog files"));
    QVERIFY(m_rec->events.contains("box 提示|添加共享文件/文件夹成功。"));
  });
  row(named("view blank: 添加共享文件夹"), [=, this] {
    m_rec->chosen = QStringList{m_dir + "/t"};
    const int before = mark();
    QVERIFY(listed([&] { menuOnBlank("添加共享文件夹"); }));
    QVERIFY2(sharedSince(before, "add", m_dir + "/t"), qPrintable(shareCalls(before)));
    QVERIFY(names().contains("t"));
    QCOMPARE(m_rec->events.first(), QString("dialog dir"));
  });
  auto blank = [this] { menuOnBlank(m_menus->trigger); };
  const struct {
    const char* entry;
    int one, two;
    const char* order;
  } sorts[] = {{"大小", 2, 0, "size_asc"},
               {"降序", 2, 1, "size_desc"},
               {"时间", 1, 1, "time_desc"},
               {"升序", 1, 0, "time_asc"},
               {"文件名", 0, 0, "name_asc"}};
  for (const auto& sort : sorts) {
    row(named("view blank: 排序方式 ") + sort.entry,
        [=, this] { sortEntry(blank, sort.entry, sort.one, sort.two, sort.order); });
  }
  row(named("view key: F5"), [=, this] {
    const int before = mark();
    QVERIFY(listed([&] { key(Qt::Key_F5); }));
    QVERIFY(!sentSince(before, "list").isEmpty());
  });
  row(named("view key: F6"), [=, this] {
    PathGroup* bar = w()->pathWidget()->pathGroup();
    bar->setCurrentIndex(1);  // the editor page, which nothing else brings up
    key(Qt::Key_F6);
    QCOMPARE(bar->currentIndex(), 0);
  });
  row(named("view key: Ctrl+A"), [=, this] {
    QVERIFY(selectOnly({}));
    key(Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(model()->selectedCount(), model()->rowCount());
    QCOMPARE(w()->statusBar()->label()->text(), QString("选中%1个文件").arg(model()->rowCount()));
  });
  row(named("view key: Ctrl+C"), [=, this] {
    QVERIFY(selectOnly({note}));
    key(Qt::Key_C, Qt::ControlModifier);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(m_sharedFile)});
    QCOMPARE(data->data("Preferred DropEffect"), QByteArray("\x01\x00\x00\x00", 4));
  });
  row(named("view key: Ctrl+X"), [=, this] {
    QVERIFY(selectOnly({note, "t"}));
    key(Qt::Key_X, Qt::ControlModifier);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->urls().size(), 2);
    QCOMPARE(data->data("Preferred DropEffect"), QByteArray("\x02\x00\x00\x00", 4));
  });
  row(named("view key: Delete"), [=, this] {
    QVERIFY(selectOnly({"t"}));
    const int before = mark();
    QVERIFY(listed([&] { key(Qt::Key_Delete); }));
    QVERIFY(m_rec->events.first().startsWith("box 取消共享"));  // the title differs per view
    QVERIFY2(sharedSince(before, "del", m_dir + "/t"), qPrintable(shareCalls(before)));
    QVERIFY(!names().contains("t"));
  });
  row(named("view: drop"), [=, this] {
    const int before = mark();
    const QString path = m_dir + "/" + dropped;
    QVERIFY(listed([&] { drop(view()->viewport(), blankPoint(), {path}); }));
    QVERIFY2(sharedSince(before, "add", path), qPrintable(shareCalls(before)));
    QVERIFY(m_rec->events.contains("box 提示|添加共享文件/文件夹成功。"));
    QVERIFY(names().contains(dropped));
  });
}

void MainWindowJourney::iconViewRows() {
  shareRootViewRows(QStringLiteral("icon view"), QStringLiteral("a.txt"));
  row("icon view item: 打开 (a folder)", [=, this] {
    QVERIFY(listed([&] { menuOnItem("S", "打开"); }));
    QCOMPARE(w()->currentArea(), m_share);
    QCOMPARE(model()->rowCount(), 200);
  });
  // The grid takes the new width as the window's size changes, not after the view's own
  // delayed layout: its scroll range is already the new one when the window tells its size.
  row("window size reaches the icon view", [=, this] {
    QScrollBar* bar = w()->fileView()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    const int before = bar->maximum();
    int during = -1;
    QMetaObject::Connection probe =
        connect(w(), &MainWidget::sizeChanged, this, [&](QSize) { during = bar->maximum(); });
    const QSize normal = w()->size();
    const QSize minimum = w()->minimumSize(), maximum = w()->maximumSize();
    // The test screen (800 x 600) holds the window at its size: let it narrow, by 200 pixels,
    // so that the grid loses a column or more.
    w()->setMinimumWidth(normal.width() - 200);
    w()->resize(normal.width() - 200, normal.height());
    QTRY_VERIFY2(during != -1, qPrintable(QString("%1x%2 min %3 max %4")
                                              .arg(normal.width())
                                              .arg(normal.height())
                                              .arg(w()->minimumWidth())
                                              .arg(w()->maximumWidth())));
    disconnect(probe);
    QVERIFY2(during > before, qPrintable(QString("%1 -> %2").arg(before).arg(during)));
    w()->resize(normal);
    w()->setMinimumSize(minimum);
    w()->setMaximumSize(maximum);
  });
  // Selecting in S's grid by the mouse: the status line counts what is selected.
  auto counted = [this] {
    return w()->statusBar()->label()->text() == QString("选中%1个文件").arg(selectedRows().size());
  };
  row("icon view: a click selects one file", [=, this] {
    clickAt(view()->viewport(), centreOf(names().at(1)));
    QCOMPARE(selectedRows(), QList<int>{1});
    QVERIFY(counted());
  });
  row("icon view: Ctrl+click adds a file", [=, this] {
    clickAt(view()->viewport(), centreOf(names().at(3)), Qt::LeftButton, Qt::ControlModifier);
    QCOMPARE(selectedRows(), (QList<int>{1, 3}));
    QVERIFY(counted());
  });
  row("icon view: Shift+click selects the run", [=, this] {
    clickAt(view()->viewport(), centreOf(names().at(6)), Qt::LeftButton, Qt::ShiftModifier);
    const QList<int> picked = selectedRows();
    for (int r : {3, 4, 5, 6}) QVERIFY2(picked.contains(r), qPrintable(QString::number(r)));
    QVERIFY(!picked.contains(7));
    QVERIFY(counted());
  });
  // A band from the blank before the first cell to the blank after the second cell of the
  // grid's second line. (One that ends on a cell keeps that cell alone, as a click would.)
  row("icon view: a band from the blank selects what it crosses", [=, this] {
    QListView* grid = w()->fileView();
    QWidget* port = grid->viewport();
    int columns = 0;
    while (columns < model()->rowCount() && grid->visualRect(model()->index(columns, 0)).top() ==
                                                grid->visualRect(model()->index(0, 0)).top())
      ++columns;
    QVERIFY(columns >= 3);
    auto blank = [grid](const QList<QPoint>& candidates) {
      for (const QPoint& p : candidates)
        if (p.x() >= 0 && p.y() >= 0 && !grid->indexAt(p).isValid()) return p;
      return QPoint(-1, -1);
    };
    const QRect first = grid->visualRect(model()->index(0, 0));
    const QRect last = grid->visualRect(model()->index(columns + 1, 0));
    const QPoint start = blank({first.topLeft() - QPoint(2, 2), first.topLeft() - QPoint(2, 0),
                                first.topLeft() - QPoint(0, 2)});
    const QPoint end = blank(
        {QPoint(last.right() + 2, last.center().y()), QPoint(last.right() + 2, last.bottom() + 2)});
    const QString where = QString("first %1,%2 last %3,%4 start %5,%6 end %7,%8")
                              .arg(first.x())
                              .arg(first.y())
                              .arg(last.right())
                              .arg(last.bottom())
                              .arg(start.x())
                              .arg(start.y())
                              .arg(end.x())
                              .arg(end.y());
    QVERIFY2(start.x() >= 0 && end.x() >= 0, qPrintable(where));
    view_testing::sendMouse(port, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    view_testing::sendMouse(port, QEvent::MouseMove, (start + end) / 2, Qt::NoButton,
                            Qt::LeftButton);
    view_testing::sendMouse(port, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    view_testing::sendMouse(port, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    const QList<int> picked = selectedRows();
    QStringList shown;
    for (int r : picked) shown << QString::number(r);
    QVERIFY2(picked == (QList<int>{0, 1, columns, columns + 1}),
             qPrintable(where + QString(" columns %1 scroll %2 selected %3")
                                    .arg(columns)
                                    .arg(grid->verticalScrollBar()->value())
                                    .arg(shown.join(','))));
    QVERIFY(counted());
  });
  row("icon view: double-click opens a file", [=, this] {
    const QString name = names().at(2);
    doubleClickAt(view()->viewport(), centreOf(name));
    QTRY_COMPARE(m_rec->events, QStringList{"open " + m_share + name});
  });
  // The wheel down S's first page: past 80 % of the range the next page is asked for, and the
  // grid shows it below the first.
  row("icon view: the wheel past 80 % brings the next page", [=, this] {
    QListView* grid = w()->fileView();
    QScrollBar* bar = grid->verticalScrollBar();
    QCOMPARE(model()->rowCount(), 200);
    const int before = mark();
    QSignalSpy more(model(), &FileModel::getfilesaddover);
    QString seen;
    for (int last = -1; more.isEmpty() && bar->value() != last;) {
      last = bar->value();
      wheel(grid->viewport(), grid->viewport()->rect().center(), -120);
      seen += QString(" %1/%2").arg(bar->value()).arg(bar->maximum());
    }
    QVERIFY2(!more.isEmpty() || more.wait(kWait), qPrintable(seen));
    QCOMPARE(model()->rowCount(), 250);
    const QList<QJsonObject> lists = sentSince(before, "list");
    QVERIFY(!lists.isEmpty());
    QCOMPARE(lists.last().value("page").toInt(), 1);
    QVERIFY(names().contains("文件249.txt"));
  });
  row("title bar: 后退", [=, this] {
    QVERIFY(w()->titleWidget()->backButton()->isEnabled());
    QVERIFY(listed([&] { clickOn(w()->titleWidget()->backButton()); }));
    QCOMPARE(w()->currentArea(), QString("share/"));
  });
  row("title bar: 前进", [=, this] {
    QVERIFY(w()->titleWidget()->forwardButton()->isEnabled());
    QVERIFY(listed([&] { clickOn(w()->titleWidget()->forwardButton()); }));
    QCOMPARE(w()->currentArea(), m_share);
  });
  row("path bar: the root crumb", [=, this] {
    PathGroup* bar = w()->pathWidget()->pathGroup();
    const QList<PPushButton*> crumbs = bar->crumbs();
    QVERIFY(crumbs.size() >= 2);
    QVERIFY(listed([&] { clickOn(crumbs.first()); }));
    QCOMPARE(w()->currentArea(), QString("share/"));
  });
  row("icon view blank: 查看 列表", [=, this] {
    menuOnBlank("列表");
    QCOMPARE(page(), 1);
    QCOMPARE(m_world.config.showmode, 1);
    QTRY_VERIFY(w()->treeView()->isVisible());
  });
}

void MainWindowJourney::detailsViewRows() {
  row("details view: paints its dark background", [=, this] {
    QTreeView* tree = w()->treeView();
    const QImage shot = tree->viewport()->grab().toImage();
    const QColor ground = shot.pixelColor(blankPoint());
    QVERIFY2(ground.lightness() < 60, qPrintable(ground.name()));
  });
  shareRootViewRows(QStringLiteral("details view"), QStringLiteral("b.txt"));
  row("details view header: 大小", [=, this] {
    QHeaderView* header = w()->treeView()->header();
    const int before = mark();
    QVERIFY(listed([&] {
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                        QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));
    }));
    QCOMPARE(m_world.config.sorttypeone, 2);
    QCOMPARE(m_world.config.sorttypetwo, 1);  // every click flips the order
    QCOMPARE(sentSince(before, "list").last().value("order").toString(), QString("size_desc"));
  });
  row("details view: double-click opens a folder", [=, this] {
    QVERIFY(listed([&] { doubleClickAt(view()->viewport(), centreOf("S")); }));
    QCOMPARE(w()->currentArea(), m_share);
    QCOMPARE(page(), 1);
  });
  row("title bar: 后退 (details view)", [=, this] {
    QVERIFY(listed([&] { clickOn(w()->titleWidget()->backButton()); }));
    QCOMPARE(w()->currentArea(), QString("share/"));
  });
  row("details view blank: 查看 网格", [=, this] {
    menuOnBlank("网格");
    QCOMPARE(page(), 0);
    QCOMPARE(m_world.config.showmode, 0);
    QTRY_VERIFY(w()->fileView()->isVisible());
  });
}

void MainWindowJourney::emptyPageRows() {
  auto nullPage = [this] { return w()->fileNullWidget(); };
  auto onPage = [this, nullPage](const QString& entry) {
    const QPoint spot = bareSpotOf(nullPage());
    QVERIFY(spot.x() >= 0);
    m_menus->trigger = entry;
    clickAt(nullPage(), spot, Qt::RightButton);
    m_menus->trigger.clear();
  };
  row("empty page: shown for an empty share root", [=, this] {
    emptyShareRoot();
    QVERIFY(nullPage()->isVisible());
    QCOMPARE(nullPage()->line(1)->text(), QString("您目前还没有共享文件哦，拖拽目标"));
    QCOMPARE(nullPage()->line(2)->text(), QString("文件到当前位置或在此鼠标右键添加"));
  });
  row("empty page: 刷新", [=, this] {
    const int before = mark();
    QVERIFY(listed([&] { onPage("刷新"); }));
    QVERIFY(!sentSince(before, "list").isEmpty());
    QVERIFY(nullPage()->isVisible());
  });
  auto fromPage = [this, onPage] { onPage(m_menus->trigger); };
  // The details header left the order descending.
  row("empty page: 排序方式 升序", [=, this] { sortEntry(fromPage, "升序", 2, 0, "size_asc"); });
  row("empty page: 排序方式 时间", [=, this] { sortEntry(fromPage, "时间", 1, 0, "time_asc"); });
  row("empty page: 排序方式 降序", [=, this] { sortEntry(fromPage, "降序", 1, 1, "time_desc"); });
  row("empty page: 排序方式 大小", [=, this] { sortEntry(fromPage, "大小", 2, 1, "size_desc"); });
  row("empty page: 排序方式 文件名",
      [=, this] { sortEntry(fromPage, "文件名", 0, 1, "name_desc"); });
  // The details view's rows left the grid chosen: first the list, then the grid again.
  row("empty page: 查看 列表", [=, this] {
    QCOMPARE(m_world.config.showmode, 0);
    onPage("列表");
    QCOMPARE(page(), 1);
    QCOMPARE(m_world.config.showmode, 1);
  });
  row("empty page: 查看 网格", [=, this] {
    onPage("网格");
    QCOMPARE(page(), 0);
    QCOMPARE(m_world.config.showmode, 0);
  });
  row("empty page: 添加共享文件", [=, this] {
    emptyShareRoot();
    m_rec->chosen = QStringList{m_sharedFile};
    const int before = mark();
    QVERIFY(listed([&] { onPage("添加共享文件"); }));
    QCOMPARE(m_rec->events.first(), QString("dialog files"));
    QVERIFY2(sharedSince(before, "add", m_sharedFile), qPrintable(shareCalls(before)));
    QCOMPARE(names(), QStringList{"note.txt"});
    QVERIFY(!nullPage()->isVisible());
  });
  row("empty page: 添加共享文件夹", [=, this] {
    emptyShareRoot();
    m_rec->chosen = QStringList{m_dir + "/t"};
    const int before = mark();
    QVERIFY(listed([&] { onPage("添加共享文件夹"); }));
    QCOMPARE(m_rec->events.first(), QString("dialog dir"));
    QVERIFY2(sharedSince(before, "add", m_dir + "/t"), qPrintable(shareCalls(before)));
    QCOMPARE(names(), QStringList{"t"});
    QVERIFY(!nullPage()->isVisible());
  });
  row("empty page: drop", [=, this] {
    emptyShareRoot();
    const int before = mark();
    QVERIFY(listed([&] { drop(nullPage(), QPoint(100, 100), {m_dir + "/c.txt"}); }));
    QVERIFY2(sharedSince(before, "add", m_dir + "/c.txt"), qPrintable(shareCalls(before)));
    QCOMPARE(m_rec->events, QStringList{"box 提示|添加共享文件成功。"});
    QCOMPARE(names(), QStringList{"c.txt"});
    QVERIFY(!nullPage()->isVisible());
  });
}

void MainWindowJourney::timelineRows() {
  auto firstList = [this]() -> TimeAxisListView* {
    TimeAxisWidget* t = w()->timeAxisWidget();
    return t->dayKeys().isEmpty() ? nullptr : t->dayList(t->dayKeys().first());
  };
  auto groupsShown = [this, firstList] {
    QTRY_VERIFY_WITH_TIMEOUT(!w()->timeAxisWidget()->isLoading() && firstList(), kWait);
  };
  row("left: 图片", [=, this] {
    XPushButton* shown = shownEntry(2);
    QVERIFY(listed([&] { clickOn(shown); }));
    QCOMPARE(w()->currentFileType(), 2);
    QVERIFY(w()->pathWidget()->pictureGroup()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(model()->rowCount() > 0, kWait);
  });
  row("tool bar: 时间轴 (the timeline)", [=, this] {
    const int before = mark();
    clickOn(w()->pathWidget()->categoryButton("btnTimeAxis"));
    QCOMPARE(page(), 2);
    QVERIFY(m_world.config.istimeaxis);
    QVERIFY(!w()->pathWidget()->sortButton()->isEnabled());
    groupsShown();
    QCOMPARE(sentSince(before, "listdb").last().value("ftype").toString(), QString("pic"));
  });
  row("timeline blank: 刷新", [=, this] {
    TimeAxisWidget* t = w()->timeAxisWidget();
    // Beside or below the day groups: their page, or the scroll area where the page ends.
    QWidget* blank = t->scrollArea()->widget();
    QPoint spot = bareSpotOf(blank);
    if (spot.x() < 0) spot = bareSpotOf(blank = t->scrollArea()->viewport());
    QVERIFY2(spot.x() >= 0, "no blank spot on the timeline");
    const int before = mark();
    m_menus->trigger = "刷新";
    clickAt(blank, spot, Qt::RightButton);
    m_menus->trigger.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!sentSince(before, "listdb").isEmpty(), kWait);
    groupsShown();
  });
  // The first picture of the first day alone, then `entry` of its menu; false without a day.
  auto menuOnFirstPicture = [this, firstList](const QString& entry) {
    TimeAxisListView* list = firstList();
    if (!list) return false;
    const QPoint first = list->visualRect(list->model()->index(0, 0)).center();
    clickAt(list->viewport(), first);  // the picture alone
    m_menus->trigger = entry;
    clickAt(list->viewport(), first, Qt::RightButton);
    m_menus->trigger.clear();
    return true;
  };
  row("timeline item: 打开", [=, this] {
    QVERIFY(menuOnFirstPicture("打开"));
    QTRY_COMPARE(m_rec->events.size(), 1);
    const QString opened = m_rec->events.first();
    QVERIFY2(opened.startsWith("open /") && opened.contains("/backup/") && opened.endsWith(".jpg"),
             qPrintable(opened));
  });
  row("timeline item: 属性", [=, this] {
    QVERIFY(menuOnFirstPicture("属性"));
    waitModal("AttributeDialog|移动端备份");
  });
  row("day list: double-click opens a picture", [=, this] {
    TimeAxisListView* list = firstList();
    QVERIFY(list);
    doubleClickAt(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
    QTRY_COMPARE(m_rec->events.size(), 1);
    QVERIFY2(m_rec->events.first().startsWith("open /") && m_rec->events.first().endsWith(".jpg"),
             qPrintable(m_rec->events.first()));
  });
  // The index's last month brings its group to the top of the page.
  row("timeline index: a month", [=, this] {
    TimeLineWidget* index = w()->timeAxisWidget()->timeLine();
    QTreeWidgetItem* year = index->topLevelItem(0);
    QVERIFY(year);
    if (!year->isExpanded()) {
      clickAt(index->viewport(), index->visualItemRect(year).center());
      QTRY_VERIFY(year->isExpanded());
    }
    QTreeWidgetItem* month = year->child(year->childCount() - 1);
    QVERIFY(month);
    QScrollBar* bar = w()->timeAxisWidget()->scrollArea()->verticalScrollBar();
    const int top = bar->value();
    clickAt(index->viewport(), index->visualItemRect(month).center());
    QTRY_VERIFY2(bar->value() > top, qPrintable(QString("%1 -> %2").arg(top).arg(bar->value())));
    QTRY_VERIFY(month->isSelected());
  });
  row("timeline key: F5", [=, this] {
    const int before = mark();
    key(Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(!sentSince(before, "listdb").isEmpty(), kWait);
    groupsShown();
  });
  row("timeline key: Ctrl+A", [=, this] {
    key(Qt::Key_A, Qt::ControlModifier);
    QTRY_VERIFY2(w()->statusBar()->label()->text().startsWith("选中"),
                 qPrintable(w()->statusBar()->label()->text()));
  });
  // A day's title under the pointer ends the selection of every day.
  row("timeline group title: a click", [=, this] {
    TimeAxisWidget* t = w()->timeAxisWidget();
    auto chosen = [t] {
      int n = 0;
      for (const QString& day : t->dayKeys()) n += t->dayList(day)->selectedFileCount();
      return n;
    };
    QVERIFY(chosen() > 0);  // everything, from Ctrl+A
    QWidget* title = nullptr;
    for (QWidget* child : t->scrollArea()->widget()->findChildren<QWidget*>())
      if (child->inherits("TimeAxisTitleWidget") && child->isVisible() &&
          child->visibleRegion().boundingRect().height() == child->height()) {
        title = child;
        break;
      }
    QVERIFY(title);
    clickAt(title, QPoint(title->width() - 10, title->height() / 2));
    QTRY_COMPARE(chosen(), 0);
  });
  row("tool bar: 全部 (pictures)", [=, this] {
    QVERIFY(listed([&] { clickOn(w()->pathWidget()->categoryButton("btnAll")); }));
    QCOMPARE(page(), 0);  // the grid chosen last on the empty page
    QVERIFY(!m_world.config.istimeaxis);
    QVERIFY(model()->rowCount() > 0);
  });
  row("tool bar: 时间轴", [=, this] {
    clickOn(w()->pathWidget()->categoryButton("btnTimeAxis"));
    QCOMPARE(page(), 2);
    QVERIFY(m_world.config.istimeaxis);
    groupsShown();
  });
}

void MainWindowJourney::barRows() {
  row("title bar: search", [=, this] {
    QLineEdit* field = w()->titleWidget()->searchEdit();
    QVERIFY(w()->titleWidget()->searchFrame()->isVisible());
    const int before = mark();
    QVERIFY(listed([&] {
      clickOn(field);
      QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(field, "IMG_00");
      QTest::keyClick(field, Qt::Key_Return);
    }));
    QCOMPARE(sentSince(before, "searchdb").last().value("pattern").toString(), QString("IMG_00"));
    QVERIFY(page() != 2);
    QVERIFY(!names().isEmpty());
    for (const QString& name : names()) QVERIFY2(name.contains("IMG_00"), qPrintable(name));
    // The tool bar's picture group stays, back on "全部".
    QVERIFY(w()->pathWidget()->pictureGroup()->isVisible());
  });
  row("title bar: search button", [=, this] {
    QLineEdit* field = w()->titleWidget()->searchEdit();
    const int before = mark();
    QVERIFY(listed([&] {
      QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(field, "IMG_01");
      clickOn(w()->titleWidget()->searchButton());
    }));
    QCOMPARE(sentSince(before, "searchdb").last().value("pattern").toString(), QString("IMG_01"));
  });
  // A sort chosen while the field reads a search sorts its results: the list never shows the
  // whole place under a field that still reads the search. Both directions, back to the first.
  row("tool bar: sort menu during a search", [=, this] {
    QLineEdit* field = w()->titleWidget()->searchEdit();
    const int two = m_world.config.sorttypetwo;
    for (const char* entry : {two == 0 ? "降序" : "升序", two == 0 ? "升序" : "降序"}) {
      const int before = mark();
      m_popups->pick = entry;
      m_popups->picked.clear();
      QVERIFY(listed([&] { clickOn(w()->pathWidget()->sortButton()); }));
      QCOMPARE(m_popups->picked, QStringList{entry});
      QCOMPARE(field->text(), QString("IMG_01"));
      const QList<QJsonObject> searches = sentSince(before, "searchdb");
      QVERIFY2(!searches.isEmpty(), "the sort listed the place under the search field");
      QCOMPARE(searches.last().value("pattern").toString(), QString("IMG_01"));
      QVERIFY(sentSince(before, "listdb").isEmpty());
      QVERIFY(!names().isEmpty());
      for (const QString& name : names()) QVERIFY2(name.contains("IMG_01"), qPrintable(name));
    }
    m_popups->picked.clear();
    QCOMPARE(m_world.config.sorttypetwo, two);
  });
  // Return in an emptied field searches nothing: the results stay, as do the category's tabs.
  row("title bar: emptied search field", [=, this] {
    QLineEdit* field = w()->titleWidget()->searchEdit();
    const QStringList shown = names();
    const int before = mark();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(field->text(), QString());
    QTest::keyClick(field, Qt::Key_Return);
    QTest::qWait(300);
    QCOMPARE(sentSince(before, "searchdb").size(), 0);
    QCOMPARE(names(), shown);
    QVERIFY(w()->pathWidget()->pictureGroup()->isVisible());
    QVERIFY(w()->pathWidget()->categoryButton("btnTimeAxis")->isVisible());
    QVERIFY(w()->pathWidget()->categoryButton("btnAll")->isChecked());
  });
  row("title bar: refresh", [=, this] {
    const int before = mark();
    QVERIFY(listed([&] { clickOn(w()->titleWidget()->refreshButton()); }));
    QVERIFY(!sentSince(before, "listdb").isEmpty());
  });
  row("tool bar: view mode button", [=, this] {
    const int shown = page();
    clickOn(w()->pathWidget()->viewModeButton());
    QCOMPARE(page(), shown == 1 ? 0 : 1);
    QCOMPARE(m_world.config.showmode, page());
  });
  row("tool bar: sort button", [=, this] {
    const int before = mark();
    m_popups->pick = "大小";
    QVERIFY(listed([&] { clickOn(w()->pathWidget()->sortButton()); }));
    QCOMPARE(m_popups->picked, QStringList{"大小"});
    QCOMPARE(m_world.config.sorttypeone, 2);
    QVERIFY(!sentSince(before, "listdb").isEmpty());
  });
  // The sort menu's other entries; the first sets the order from what the size entry kept.
  const struct {
    const char* entry;
    int one, two;
    const char* order;
  } toolSorts[] = {{"升序", 2, 0, "size_asc"},
                   {"降序", 2, 1, "size_desc"},
                   {"上传时间", 1, 1, "time_desc"},
                   {"文件名", 0, 1, "name_desc"},
                   {"升序", 0, 0, "name_asc"}};
  for (const auto& sort : toolSorts) {
    row(QString("tool bar: sort menu %1 (%2)").arg(sort.entry, sort.order), [=, this] {
      const int before = mark();
      m_popups->pick = sort.entry;
      m_popups->picked.clear();
      QVERIFY(listed([&] { clickOn(w()->pathWidget()->sortButton()); }));
      QCOMPARE(m_popups->picked, QStringList{sort.entry});
      QCOMPARE(m_world.config.sorttypeone, sort.one);
      QCOMPARE(m_world.config.sorttypetwo, sort.two);
      QCOMPARE(sentSince(before, "listdb").last().value("order").toString(), QString(sort.order));
    });
  }
  row("tool bar: 歌手 (audio)", [=, this] {
    clickOn(shownEntry(4));
    QTRY_VERIFY_WITH_TIMEOUT(w()->pathWidget()->audioGroup()->isVisible(), kWait);
    const int before = mark();
    clickOn(w()->pathWidget()->categoryButton("btnSinger"));
    QCOMPARE(page(), 2);
    QCOMPARE(m_world.config.audiogroup, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!sentSince(before, "listdb").isEmpty(), kWait);
  });
  row("tool bar: 专辑 (audio)", [=, this] {
    const int before = mark();
    clickOn(w()->pathWidget()->categoryButton("btnAlbum"));
    QCOMPARE(page(), 2);
    QCOMPARE(m_world.config.audiogroup, 2);
    // The window lists the songs again, by album.
    QTRY_VERIFY_WITH_TIMEOUT(!sentSince(before, "listdb").isEmpty(), kWait);
    QCOMPARE(sentSince(before, "listdb").last().value("order").toString(), QString("album_asc"));
  });
  row("tool bar: 全部 (audio)", [=, this] {
    QVERIFY(listed([&] { clickOn(w()->pathWidget()->categoryButton("btnAudioAll")); }));
    QVERIFY(page() != 2);
    QCOMPARE(m_world.config.audiogroup, 0);
  });
  row("tool bar: PDF (documents)", [=, this] {
    XPushButton* shown = shownEntry(5);
    QVERIFY(listed([&] { clickOn(shown); }));
    QVERIFY(w()->pathWidget()->documentGroup()->isVisible());
    QVERIFY(listed([&] { clickOn(w()->pathWidget()->categoryButton("pdf")); }));
    QCOMPARE(m_world.config.docfilter, QString("pdf"));
    QCOMPARE(names(), QStringList{"doc_1.pdf"});
  });
  // The document filters: what each shows of doc_0.txt, doc_1.pdf, doc_2.docx and doc_3.xlsx.
  const struct {
    const char* button;
    QStringList shown;
  } filters[] = {{"doc", {"doc_2.docx"}},
                 {"xls", {"doc_3.xlsx"}},
                 {"ppt", {}},
                 {"txt", {"doc_0.txt"}},
                 {"docall", {"doc_0.txt", "doc_1.pdf", "doc_2.docx", "doc_3.xlsx"}}};
  for (const auto& filter : filters) {
    row(QString("tool bar: document filter %1").arg(filter.button), [=, this] {
      QVERIFY(listed([&] { clickOn(w()->pathWidget()->categoryButton(filter.button)); }));
      QCOMPARE(m_world.config.docfilter, QString(filter.button));
      QStringList shown = names();
      shown.sort();
      QCOMPARE(shown, filter.shown);
    });
  }
  row("tool bar: device box", [=, this] {
    QComboBox* combo = w()->pathWidget()->deviceCombo();
    QTRY_VERIFY_WITH_TIMEOUT(combo->count() > 1, kWait);
    const int before = mark();
    QCOMPARE(combo->currentIndex(), 0);
    QVERIFY(listed([&] { QTest::keyClick(combo, Qt::Key_Down); }));
    QCOMPARE(combo->currentIndex(), 1);
    QVERIFY(!sentSince(before, "listdb").isEmpty());
  });
  row("title bar: avatar", [=, this] {
    QLabel* avatar = w()->titleWidget()->avatarLabel();
    QTest::mouseClick(avatar, Qt::LeftButton);
    QTRY_VERIFY(w()->titleWidget()->popup()->isVisible());
    w()->titleWidget()->popup()->hide();
  });
  row("title bar: download button", [=, this] {
    SPushButton* button = w()->titleWidget()->appDownButton();
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(w()->titleWidget()->downloadPopup()->isVisible());
    w()->titleWidget()->downloadPopup()->hide();
  });
  row("title bar: settings", [=, this] {
    clickOn(w()->titleWidget()->settingsButton());
    QTRY_VERIFY(w()->setWidget()->isVisible());
    clickOn(w()->titleWidget()->settingsButton());
    QTRY_VERIFY(!w()->setWidget()->isVisible());
  });
  row("title bar: maximise and restore", [=, this] {
    clickOn(w()->titleWidget()->maximizeButton());
    QVERIFY(w()->isMaximized());
    clickOn(w()->titleWidget()->maximizeButton());
    QVERIFY(!w()->isMaximized());
  });
  row("title bar: minimise", [=, this] {
    clickOn(w()->titleWidget()->minimizeButton());
    QTRY_VERIFY(w()->isMinimized());
    w()->showWidget();
    QTRY_VERIFY(w()->isVisible() && !w()->isMinimized());
  });
}

// The settings panel, from the title bar: the options page's controls, the PIN dialog, the
// folder dialog of the backup row and the move to a new folder, the version check and the
// new-version dialog, the links and the pages' way back; a press beside it closes it.
void MainWindowJourney::settingsRows() {
  auto panel = [this] { return w()->setWidget(); };
  auto backToMenu = [this, panel] {
    for (SPushButton* back : panel()->backButtons().mid(1))
      if (back->isVisible()) clickOn(back);
    QTRY_COMPARE(panel()->pageStack()->currentIndex(), 0);
  };
  auto linkNamed = [panel](const QString& nameOrText) -> QLabel* {
    for (QLabel* label : panel()->findChildren<QLabel*>())
      if ((label->objectName() == nameOrText || label->text() == nameOrText) && label->isVisible())
        return label;
    return nullptr;
  };
  // The page scrolls to a control, as a person would scroll it.
  auto reach = [](QWidget* widget) {
    for (QWidget* p = widget->parentWidget(); p; p = p->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(p)) {
        area->ensureWidgetVisible(widget);
        break;
      }
  };
  row("settings: 选项", [=, this] {
    clickOn(w()->titleWidget()->settingsButton());
    QTRY_VERIFY(panel()->isShown() && !panel()->isAnimating());
    clickOn(panel()->menuEntries().at(0));
    QCOMPARE(panel()->pageStack()->currentIndex(), 1);
    // The cloud's name of this PC, asked for as the page opened.
    QTRY_COMPARE_WITH_TIMEOUT(panel()->nameEdit()->text(), QString("书房"), kWait);
  });
  const struct {
    const char* name;
    std::function<bool(const SettingsStore&)> stored;
  } choices[] = {
      {"关闭 退出程序", [](const SettingsStore& c) { return !c.isshowtray; }},
      {"关闭 最小化到托盘", [](const SettingsStore& c) { return c.isshowtray; }},
      {"用户体验改进计划 off", [](const SettingsStore& c) { return !c.user.joinplan; }},
      {"用户体验改进计划 on", [](const SettingsStore& c) { return c.user.joinplan; }},
      {"开机自动启动 off",
       [](const SettingsStore& c) { return !c.isautorun && !QFile::exists(autoStartPath()); }},
      {"开机自动启动 on",
       [](const SettingsStore& c) { return c.isautorun && QFile::exists(autoStartPath()); }},
      {"低功耗唤醒 off", [](const SettingsStore& c) { return !c.hasUwpWakeUp; }},
      {"低功耗唤醒 on", [](const SettingsStore& c) { return c.hasUwpWakeUp; }},
  };
  const QList<std::function<QWidget*(SetWidget*)>> controls = {
      [](SetWidget* p) { return p->quitBox(); },    [](SetWidget* p) { return p->trayBox(); },
      [](SetWidget* p) { return p->planBox(); },    [](SetWidget* p) { return p->planBox(); },
      [](SetWidget* p) { return p->autoRunBox(); }, [](SetWidget* p) { return p->autoRunBox(); },
      [](SetWidget* p) { return p->uwpSwitch(); },  [](SetWidget* p) { return p->uwpSwitch(); },
  };
  for (int i = 0; i < controls.size(); ++i) {
    const auto& choice = choices[i];
    const auto control = controls[i];
    row(QString("settings 选项: ") + choice.name, [=, this] {
      QWidget* widget = control(panel());
      reach(widget);
      clickOn(widget);
      QTRY_VERIFY(choice.stored(m_world.config));
    });
  }
  row("settings 选项: 设备名称 修改", [=, this] {
    QLineEdit* name = panel()->nameEdit();
    clickOn(name);
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(name, "JourneyPC");
    const int before = mark();
    clickOn(panel()->nameButton());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          const QList<HttpCall> calls = m_http->calls();
          for (int i = before; i < calls.size(); ++i)
            if (calls[i].body.contains("JourneyPC")) return true;
          return false;
        }(),
        kWait);
    QTRY_COMPARE_WITH_TIMEOUT(w()->titleWidget()->popup()->hostNameLabel()->text(),
                              QString("JourneyPC"), kWait);
  });
  // The access PIN: switched on through its dialog, reset, switched off; the cloud gets each.
  const struct {
    const char* name;
    const char* digits;  // typed into the dialog; none: no dialog
    const char* title;
    bool on;
  } pins[] = {{"访问密码 on", "123456", "设置访问密码", true},
              {"重置密码", "654321", "重置访问密码", true},
              {"访问密码 off", nullptr, nullptr, false}};
  for (const auto& pin : pins) {
    row(QString("settings 选项: ") + pin.name, [=, this] {
      m_onModal = [this, pin](QWidget* modal) {
        auto* dialog = qobject_cast<MyPasswordDialog*>(modal);
        if (!dialog || !pin.digits) return QString();
        const QString digits = QString::fromLatin1(pin.digits);
        for (int i = 0; i < digits.size(); ++i)
          QTest::keyClicks(dialog->digitBoxes().at(i), digits.mid(i, 1));
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        QElapsedTimer waited;
        waited.start();
        while ((dialog->isBusy() || dialog->isVisible()) && waited.elapsed() < kWait)
          QTest::qWait(20);
        return "|" + dialog->titleLabel()->text() + "|" + dialog->errorLabel()->text();
      };
      const bool reset = QByteArray(pin.name) == "重置密码";
      QWidget* control = reset ? static_cast<QWidget*>(panel()->resetPinButton())
                               : static_cast<QWidget*>(panel()->pinSwitch());
      QVERIFY(control->isVisible());
      reach(control);
      const int before = mark();
      clickOn(control);
      if (pin.digits) waitModal(QString("MyPasswordDialog|%1|").arg(pin.title));
      QTRY_COMPARE_WITH_TIMEOUT(m_world.config.haspin, pin.on, kWait);
      QTRY_COMPARE_WITH_TIMEOUT(calledSince(before, "device/pin/modify"), 1, kWait);
      QCOMPARE(panel()->pinSwitch()->isChecked(), pin.on);
      QCOMPARE(panel()->resetPinButton()->isVisible(), pin.on);
    });
  }
  // The folder dialog opens on the current backup folder; choosing nothing sends nothing.
  row("settings 选项: 备份目录 修改", [=, this] {
    m_folderStarts.clear();
    const int before = mark();
    clickOn(panel()->backupButton());
    QCOMPARE(m_folderStarts.size(), 1);
    QCOMPARE(QDir::cleanPath(m_folderStarts.first()), QDir::cleanPath(m_world.config.backuppath));
    QTest::qWait(200);
    QCOMPARE(sentSince(before, "setdir").size(), 0);
    QCOMPARE(m_http->calls().size(), before);
  });
  // A new folder chosen: the server sets it and its move is declined for now. 迁移 starts the
  // move, the overlay shows it, its minimise and close act on the window while it runs (the
  // driver gave the backups 100 empty folders, each a pause of the server's move), and its end
  // leaves the new folder in force.
  auto overlay = [this] { return w()->maskWidget(); };
  auto moveShown = [overlay] {
    return overlay()->isVisible() && overlay()->page == code(OverlayPage::kMove) &&
           overlay()->movePanel()->isVisible();
  };
  const QString newRoot = env("TESSALY_JOURNEY_NEW_ROOT");
  row("settings 选项: 备份目录 修改 (a new folder)", [=, this] {
    m_folderChoice = newRoot;
    m_rec->boxAnswer = 1;  // the move: not now
    const int before = mark();
    reach(panel()->backupButton());
    clickOn(panel()->backupButton());
    m_folderChoice.clear();
    QTRY_VERIFY_WITH_TIMEOUT(panel()->oldBackupBlock()->isVisible(), kWait);
    const QList<QJsonObject> asked = sentSince(before, "backup");
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().value("cmd").toString(), QString("setdir"));
    QCOMPARE(QDir::cleanPath(asked.first().value("path").toString()), QDir::cleanPath(newRoot));
    QCOMPARE(QDir::cleanPath(panel()->backupLabel()->toolTip()), QDir::cleanPath(newRoot));
    QTRY_VERIFY2(m_rec->events.contains("box 提示|在迁移完成前还会继续使用旧目录进行备份。"),
                 qPrintable(m_rec->events.join('|')));
  });
  row("settings 选项: 迁移", [=, this] {
    const int before = mark();
    reach(panel()->moveButton());
    clickOn(panel()->moveButton());
    QTRY_VERIFY_WITH_TIMEOUT(!sentSince(before, "backup").isEmpty(), kWait);
    QCOMPARE(sentSince(before, "backup").first().value("cmd").toString(), QString("chdir"));
    QVERIFY(m_rec->events.first().startsWith("box 旧目录迁移"));
    QTRY_VERIFY_WITH_TIMEOUT(moveShown(), kWait);
  });
  row("move overlay: minimise", [=, this] {
    QVERIFY(moveShown());
    press(overlay()->minimizeButton());
    QTRY_VERIFY(w()->isMinimized());
    w()->showWidget();
    QTRY_VERIFY(w()->isVisible() && !w()->isMinimized());
  });
  row("move overlay: close (to the tray)", [=, this] {
    QVERIFY(moveShown());
    press(overlay()->closeButton());
    QTRY_VERIFY(!w()->isVisible());
    QVERIFY(w()->systemTray()->isVisible());
    w()->showWidget();
    QTRY_VERIFY(w()->isVisible() && moveShown());
  });
  row("move overlay: the move ends", [=, this] {
    QTRY_VERIFY_WITH_TIMEOUT(!overlay()->isVisible(), 4 * kWait);
    QTRY_VERIFY2(m_rec->events.contains("box 提示|备份目录迁移成功。"),
                 qPrintable(m_rec->events.join('|')));
    QCOMPARE(QDir::cleanPath(m_world.config.backuppath), QDir::cleanPath(newRoot));
    QVERIFY(!panel()->oldBackupBlock()->isVisible());
  });
  row("settings 隐私: 隐私政策", [=, this] {
    backToMenu();
    clickOn(panel()->menuEntries().at(1));
    QCOMPARE(panel()->pageStack()->currentIndex(), 2);
    QLabel* link = linkNamed("PrivacyLbl");
    QVERIFY(link);
    clickOn(link);
    QCOMPARE(m_world.opened, QStringList{"https://privacy.test/products/p1.html"});
  });
  row("settings 关于: 检测更新", [=, this] {
    backToMenu();
    clickOn(panel()->menuEntries().at(2));
    QCOMPARE(panel()->pageStack()->currentIndex(), 3);
    auto checks = [this] {
      QMutexLocker lock(&m_world.updates->mutex);
      return m_world.updates->checks;
    };
    QTest::qWait(100);  // a check of its own as the page opened
    const int before = checks();
    clickOn(panel()->checkButton());
    // The page says it checks while it waits, then gives the answer.
    QCOMPARE(panel()->statusLabel()->text(), QString("正在检测更新…"));
    QTRY_VERIFY_WITH_TIMEOUT(checks() > before, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(panel()->checkButton()->isEnabled(), kWait);
    QVERIFY(panel()->statusLabel()->isVisible());
    QVERIFY(panel()->statusLabel()->text() != QString("正在检测更新…"));
  });
  // The new-version dialog from the about page's check: its close button keeps this version,
  // 立即安装 hands the package to the verified start, 下载安装 asks the update library for it.
  auto offer = [this](const QString& path) {
    QMutexLocker lock(&m_world.updates->mutex);
    m_world.updates->checkResult = 0;
    m_world.updates->hasText = true;
    m_world.updates->checkText =
        QString(R"({"verison":"9.0.0.1","filepath":"%1","force":false})").arg(path);
  };
  auto pressIn = [this](const char* button) {
    m_onModal = [this, button](QWidget* modal) {
      auto* dialog = qobject_cast<AppUpdateWidget*>(modal);
      if (!dialog) return QString();
      QAbstractButton* press = QByteArray(button) == "close"     ? dialog->closeButton()
                               : QByteArray(button) == "install" ? dialog->installButton()
                                                                 : dialog->downloadButton();
      QTest::mouseClick(press, Qt::LeftButton);
      QElapsedTimer waited;
      waited.start();
      while (dialog->isVisible() && waited.elapsed() < kWait) QTest::qWait(20);
      return QString("|%1|%2").arg(dialog->userChoice).arg(m_rec->events.join(','));
    };
  };
  auto count = [this](int FakeLibrary::*field) {
    QMutexLocker lock(&m_world.updates->mutex);
    return (*m_world.updates).*field;
  };
  row("update dialog: close keeps this version", [=, this] {
    offer(m_dir + "/a.txt");  // a package already downloaded
    pressIn("close");
    clickOn(panel()->checkButton());
    waitModal("AppUpdateWidget|1|");
    QCOMPARE(m_world.config.appupdateversion, QString("9.0.0.1"));
    QVERIFY(w()->isVisible());
  });
  row("update dialog: 立即安装", [=, this] {
    pressIn("install");
    clickOn(panel()->checkButton());
    waitModal("AppUpdateWidget|0|");
    // Not a signed package: the verified start refuses it and the program stays.
    QTRY_VERIFY_WITH_TIMEOUT(
        QString::fromUtf8(m_world.debugLog()).contains("upgrade package refused"), kWait);
    QVERIFY(w()->isVisible());
  });
  row("update dialog: 下载安装", [=, this] {
    offer(m_dir + "/no-package.exe");  // still to download
    const int begins = count(&FakeLibrary::begins);
    pressIn("download");
    clickOn(panel()->checkButton());
    waitModal("AppUpdateWidget|-1|box 提示|解包错误，请稍后重试。");
    QCOMPARE(count(&FakeLibrary::begins), begins + 1);
    QMutexLocker lock(&m_world.updates->mutex);
    m_world.updates->checkResult = 103;  // up to date again
  });
  row("settings 关于: 许可和服务协议", [=, this] {
    QLabel* link = linkNamed("LinkLabel");
    QVERIFY(link);
    clickOn(link);
    QCOMPARE(m_world.opened, QStringList{"https://web.test:443/doc/allowance.html"});
  });
  row("settings 关于: 开源代码许可", [=, this] {
    QLabel* link = linkNamed("开源代码许可");
    QVERIFY(link);
    clickOn(link);
    waitModal("CodeWidget");
  });
  row("settings: 帮助", [=, this] {
    backToMenu();
    clickOn(panel()->menuEntries().at(3));
    QCOMPARE(m_world.opened, QStringList{"https://web.test/banner/pxv/help/page.html"});
  });
  row("settings: a press beside the panel closes it", [=, this] {
    QVERIFY(panel()->isVisible());
    const QPoint spot = bareSpotOf(w()->titleWidget());
    QVERIFY(spot.x() >= 0);
    clickAt(w()->titleWidget(), spot);
    QTRY_VERIFY(!panel()->isVisible());
  });
}

// The window itself: its title bar's double-click and drag, closing to the tray and the tray's
// menu.
void MainWindowJourney::windowRows() {
  auto titleSpot = [this] { return bareSpotOf(w()->titleWidget()); };
  row("title bar: double-click maximises", [=, this] {
    QVERIFY(!w()->isMaximized());
    doubleClickAt(w()->titleWidget(), titleSpot());
    QVERIFY(w()->isMaximized());
    QTRY_VERIFY(w()->maximizeSettled());
  });
  row("title bar: a drag restores the maximised window", [=, this] {
    const QSize normal = w()->normalGeometry().size();
    const QPoint from = w()->titleWidget()->mapTo(w(), titleSpot());
    QWindow* window = w()->windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    view_testing::sendMouse(w(), QEvent::MouseMove, from + QPoint(-40, 20), Qt::NoButton,
                            Qt::LeftButton);
    QTest::mouseRelease(window, Qt::LeftButton, {}, w()->mapFromGlobal(QCursor::pos()));
    QVERIFY(!w()->isMaximized());
    QCOMPARE(w()->size(), normal);
    QVERIFY(w()->lastDragRestoreLeft() >= 0);
  });
  row("title bar: close (to the tray)", [=, this] {
    QVERIFY(m_world.config.isshowtray);
    clickOn(w()->titleWidget()->closeButton());
    QTRY_VERIFY(!w()->isVisible());
    QVERIFY(w()->systemTray()->isVisible());
  });
  // The tray's own menu, as its icon's right click pops it up.
  row("tray menu: 打开面板", [=, this] {
    QMenu* menu = w()->systemTray()->menu();
    menu->popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QAction* open = w()->systemTray()->openAction();
    QCOMPARE(open->text(), QString("打开面板"));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(open).center());
    QTRY_VERIFY(w()->isVisible() && !w()->isMinimized());
    QVERIFY(!menu->isVisible());
  });
}

// The user menu's 登出: the dialog's cancel first, then deleting all data, which the driver
// checks on the server's disk once the program is done.
void MainWindowJourney::signOutRows() {
  auto openUserMenu = [this] {
    QLabel* avatar = w()->titleWidget()->avatarLabel();
    QTest::mouseClick(avatar, Qt::LeftButton);
    QTRY_VERIFY(w()->titleWidget()->popup()->isVisible());
    QPushButton* quit = w()->titleWidget()->popup()->quitButton();
    QCOMPARE(quit->text(), QString("登出"));
    QTest::mouseClick(quit, Qt::LeftButton);
  };
  row("user menu: 登出, 取消", [=, this] {
    m_onModal = [](QWidget* modal) {
      if (auto* dialog = qobject_cast<UnBindWidget*>(modal))
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
      return QString();
    };
    const int before = mark();
    openUserMenu();
    waitModal("UnBindWidget");
    QTest::qWait(200);
    QCOMPARE(sentSince(before, "unbind").size(), 0);
    QVERIFY(w()->isVisible() && m_world.config.islogin);
  });
  row("user menu: 登出, 删除所有数据", [=, this] {
    m_onModal = [](QWidget* modal) {
      auto* dialog = qobject_cast<UnBindWidget*>(modal);
      if (!dialog) return QString();
      QTest::mouseClick(dialog->deleteBox(), Qt::LeftButton);
      const bool keep = dialog->keepBox()->isChecked();
      QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
      return keep ? QString("|keep") : QString("|delete");
    };
    m_rec->boxAnswer = 0;  // the second question: confirmed
    // From the share root, whose files lie outside the backups, once the thumbnails of the
    // backups shown before have all come: the server deletes no file it is still sending.
    QVERIFY(listed([this] { clickOn(w()->leftWidget()->entries().at(7)); }));
    QTRY_VERIFY_WITH_TIMEOUT(
        !w()->fileView()->currentIconLoader() || w()->fileView()->currentIconLoader()->isFinished(),
        kWait);
    const int before = mark();
    openUserMenu();
    waitModal("UnBindWidget|delete");
    QCOMPARE(m_rec->events.first(),
             QString("box 再次确认|您即将删除所有数据并初始化VarnekTessaly(服务端)"));
    QTRY_VERIFY_WITH_TIMEOUT(!sentSince(before, "unbind").isEmpty(), kWait);
    QCOMPARE(sentSince(before, "unbind").first().value("clean").toInt(), 1);
    // The server reports the unbind, the cloud forgets the PC, the window goes.
    QTRY_VERIFY2_WITH_TIMEOUT(
        w()->loginWidget()->isVisible(),
        qPrintable(m_rec->events.join('|') + " / " +
                   QString::fromUtf8(m_world.debugLog()).split('\n').filter("unbind").join(" / ")),
        kWait);
    QVERIFY(!w()->isVisible());
    QVERIFY(!m_world.config.ismainshown);
  });
}

QTEST_MAIN(MainWindowJourney)
#include "main_widget_journey_live_qtest.moc"
