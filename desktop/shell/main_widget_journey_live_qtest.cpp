// A person's journey through the real main window, signed in against the real brevane over the
// browser world (run from tests/e2e/test_desktop_journey.py with user A's session): one row per
// action a person can take (left column entries, the context menus of the icon view, the details
// view, the empty page and the timeline, the title-bar and tool-bar buttons, the keys the views
// handle, drops), in one window, in sequence. Each row asserts what the person sees: a dialog
// with its content, the request that reached the server, the list reloaded, the page shown.
// Menus run through the menu seam, boxes, file dialogs, toasts and the opener through the
// recorder, modal dialogs are read and closed as they open. Besides the browser world's
// variables (TESSALY_TEST_*, TESSALY_BROWSER_SHARE, _PC, _SHARED_FILE) the driver names
// TESSALY_JOURNEY_DIR, a folder beside S holding a.txt, b.txt, c.txt and the folder t/, and
// TESSALY_JOURNEY_SAFEBOX, the uuid of a safebox whose PIN the cloud knows.
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTreeView>
#include <QtTest>
#include <functional>

#include "desktop/browser/attribute_dialog.h"
#include "desktop/browser/file_actions_test_support.h"
#include "desktop/browser/file_model.h"
#include "desktop/browser/path_group.h"
#include "desktop/browser/time_axis_list_view.h"
#include "desktop/browser/view_test_support.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/worker_threads_testing.h"
#include "desktop/shell/overlays/app_down_widget.h"
#include "desktop/shell/overlays/user_msg_popup.h"
#include "desktop/shell/shell_test_support.h"
#include "desktop/widgets/ppush_button.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/xpush_button.h"

namespace {

QString env(const char* name) { return QString::fromUtf8(qgetenv(name)); }

constexpr int kWait = 30000;  // ms; a sanitizer build against a busy server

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
          menu->close();
          action->trigger();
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
  void leftColumnRows();
  void shareRootViewRows(const QString& viewName, const QString& dropped);
  void iconViewRows();
  void detailsViewRows();
  void emptyPageRows();
  void timelineRows();
  void barRows();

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

  // Acting on the visible list view.
  bool selectOnly(const QStringList& rows);
  QPoint centreOf(const QString& name) const;
  QPoint blankPoint() const;
  void menuOnItem(const QString& name, const QString& entry);
  void menuOnBlank(const QString& entry);
  void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier);
  void drop(QWidget* target, QPoint at, const QStringList& paths);
  void sortEntry(const Step& menuRun, const QString& entry, int one, int two, const char* order);

  void toShareRoot();
  void emptyShareRoot();
  void waitModal(const QString& start);

  ShellWorld m_world;
  std::unique_ptr<HttpCallRecorder> m_http;
  std::unique_ptr<actions_testing::ActionsRecorder> m_rec;
  std::unique_ptr<view_testing::MenuRecorder> m_menus;
  std::unique_ptr<view_testing::ModalCloser> m_dialogs;
  std::unique_ptr<PopupPicker> m_popups;
  QList<QPair<QString, Step>> m_rows;
  QString m_share;  // S, absolute, ending in "/"
  QString m_sharedFile;
  QString m_dir;  // the journey's own files
  // Qt's D-Bus manager thread, started with the tray, stays for the program's life.
  worker_testing::ThreadMark m_threads{{"QDBusConnection"}};
};

MainWindowJourney::MainWindowJourney() {
  leftColumnRows();
  iconViewRows();
  detailsViewRows();
  emptyPageRows();
  timelineRows();
  barRows();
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
  m_dialogs = std::make_unique<view_testing::ModalCloser>([](QWidget* modal) {
    auto* dialog = qobject_cast<AttributeDialog*>(modal);
    return dialog ? "|" + dialog->location() : QString();
  });
  m_popups = std::make_unique<PopupPicker>();
  MainWidgetSeams seams;
  seams.view = m_rec->viewSeams();
  seams.view.runMenu = m_menus->runner();
  MainWidget* window = m_world.build(std::move(seams));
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

QString MainWindowJourney::shareCalls(int mark) const {
  QStringList out;
  for (const QJsonObject& params : sentSince(mark, "share"))
    out << QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact));
  return out.join(' ');
}

bool MainWindowJourney::selectOnly(const QStringList& rows) {
  QAbstractItemView* v = view();
  if (page() == 1) {
    v->clearSelection();
    for (const QString& name : rows) {
      const int r = rowOf(name);
      if (r < 0) return false;
      v->selectionModel()->select(model()->index(r, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    return true;
  }
  model()->clearSelection();
  for (const QString& name : rows) {
    const int r = rowOf(name);
    if (r < 0) return false;
    model()->selectRow(r);
  }
  return true;
}

QPoint MainWindowJourney::centreOf(const QString& name) const {
  return view()->visualRect(model()->index(rowOf(name), 0)).center();
}

// Below the last row: the lists used here hold a few rows only.
QPoint MainWindowJourney::blankPoint() const {
  const QRect area = view()->viewport()->rect();
  return QPoint(area.width() - 20, area.height() - 10);
}

void MainWindowJourney::menuOnItem(const QString& name, const QString& entry) {
  QVERIFY2(rowOf(name) >= 0, qPrintable(names().join(',')));
  m_menus->trigger = entry;
  view_testing::click(view()->viewport(), centreOf(name), Qt::RightButton);
  m_menus->trigger.clear();
}

void MainWindowJourney::menuOnBlank(const QString& entry) {
  m_menus->trigger = entry;
  view_testing::click(view()->viewport(), blankPoint(), Qt::RightButton);
  m_menus->trigger.clear();
}

void MainWindowJourney::key(int k, Qt::KeyboardModifiers mods) {
  QTest::keyClick(view(), Qt::Key(k), mods);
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
  QVERIFY(listed([this] { w()->leftWidget()->entries().at(7)->click(); }));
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

void MainWindowJourney::waitModal(const QString& start) {
  QTRY_VERIFY_WITH_TIMEOUT(!m_dialogs->seen.isEmpty(), kWait);
  QVERIFY2(m_dialogs->seen.first().startsWith(start), qPrintable(m_dialogs->seen.first()));
}

// --- rows ----------------------------------------------------------------------------------

void MainWindowJourney::leftColumnRows() {
  auto entry = [this](int i) { return w()->leftWidget()->entries().at(i); };
  row("left: a PC client", [=, this] {
    QListWidget* clients = w()->leftWidget()->clientList();
    QTRY_VERIFY_WITH_TIMEOUT(clients->count() > 0, kWait);
    auto* button = qobject_cast<QAbstractButton*>(clients->itemWidget(clients->item(0)));
    QVERIFY(button);
    QVERIFY(listed([&] { button->click(); }));
    QCOMPARE(w()->currentArea(), "backup/" + env("TESSALY_BROWSER_PC"));
    QVERIFY2(names().contains("D") && names().contains("root.txt"), qPrintable(names().join(',')));
  });
  row("left: 电脑端备份", [=, this] {
    const int before = mark();
    QVERIFY(listed([&] { entry(0)->click(); }));
    QCOMPARE(w()->currentArea(), QString("backup/"));
    QCOMPARE(w()->currentWorkStation(), WorkStation::kBackup);
    QVERIFY(names().contains("PC-1"));
    QVERIFY(!sentSince(before, "list").isEmpty());
  });
  row("left: 移动端备份", [=, this] {
    const int before = mark();
    QVERIFY(listed([&] { entry(1)->click(); }));
    QCOMPARE(w()->currentWorkStation(), WorkStation::kCategory);
    QCOMPARE(w()->currentFileType(), 0);
    QVERIFY(!names().isEmpty());
    QVERIFY(!sentSince(before, "list").isEmpty());
  });
  row("left: 音乐", [=, this] {
    QVERIFY(listed([&] { entry(4)->click(); }));
    QCOMPARE(w()->currentFileType(), 3);
    QVERIFY2(names().contains("song_0.mp3"), qPrintable(names().join(',')));
  });
  row("left: 文档", [=, this] {
    QVERIFY(listed([&] { entry(5)->click(); }));
    QCOMPARE(w()->currentFileType(), 1);
    QVERIFY2(names().contains("doc_0.txt"), qPrintable(names().join(',')));
  });
  row("left: 视频", [=, this] {
    const int before = mark();
    QVERIFY(listed([&] { entry(3)->click(); }));
    QCOMPARE(w()->currentFileType(), 4);
    QCOMPARE(sentSince(before, "listdb").last().value("ftype").toString(), QString("video"));
    QVERIFY2(names().contains("clip_00.mp4"), qPrintable(names().join(',')));
  });
  row("left: 保险箱", [=, this] {
    QVERIFY(listed([&] { entry(6)->click(); }));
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
  row("left: 服务器端共享", [=, this] {
    QVERIFY(listed([&] { entry(7)->click(); }));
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
    QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(m_sharedFile)});
    QCOMPARE(data->data("Preferred DropEffect"), QByteArray("\x01\x00\x00\x00", 4));
  });
  row(named("view key: Ctrl+X"), [=, this] {
    QVERIFY(selectOnly({note, "t"}));
    key(Qt::Key_X, Qt::ControlModifier);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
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
  row("title bar: 后退", [=, this] {
    QVERIFY(w()->titleWidget()->backButton()->isEnabled());
    QVERIFY(listed([&] { w()->titleWidget()->backButton()->click(); }));
    QCOMPARE(w()->currentArea(), QString("share/"));
  });
  row("title bar: 前进", [=, this] {
    QVERIFY(w()->titleWidget()->forwardButton()->isEnabled());
    QVERIFY(listed([&] { w()->titleWidget()->forwardButton()->click(); }));
    QCOMPARE(w()->currentArea(), m_share);
  });
  row("path bar: the root crumb", [=, this] {
    PathGroup* bar = w()->pathWidget()->pathGroup();
    const QList<PPushButton*> crumbs = bar->crumbs();
    QVERIFY(crumbs.size() >= 2);
    QVERIFY(listed([&] { crumbs.first()->click(); }));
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
    m_menus->trigger = entry;
    nullPage()->ShowContextMenu(QPoint());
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
  row("empty page: 查看 网格", [=, this] {
    onPage("网格");
    QCOMPARE(page(), 0);
    QCOMPARE(m_world.config.showmode, 0);
  });
  row("empty page: 查看 列表", [=, this] {
    onPage("列表");
    QCOMPARE(page(), 1);
    QCOMPARE(m_world.config.showmode, 1);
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
    QVERIFY(listed([&] { w()->leftWidget()->entries().at(2)->click(); }));
    QCOMPARE(w()->currentFileType(), 2);
    QVERIFY(w()->pathWidget()->pictureGroup()->isVisible());
    QVERIFY(model()->rowCount() > 0);
  });
  row("tool bar: 时间轴 (the timeline)", [=, this] {
    const int before = mark();
    w()->pathWidget()->categoryButton("btnTimeAxis")->click();
    QCOMPARE(page(), 2);
    QVERIFY(m_world.config.istimeaxis);
    QVERIFY(!w()->pathWidget()->sortButton()->isEnabled());
    groupsShown();
    QCOMPARE(sentSince(before, "listdb").last().value("ftype").toString(), QString("pic"));
  });
  row("timeline blank: 刷新", [=, this] {
    const int before = mark();
    m_menus->trigger = "刷新";
    w()->timeAxisWidget()->OnWidgetShowContextMenu(QPoint());
    m_menus->trigger.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!sentSince(before, "listdb").isEmpty(), kWait);
    groupsShown();
  });
  // The first picture of the first day alone, then `entry` of its menu; false without a day.
  auto menuOnFirstPicture = [this, firstList](const QString& entry) {
    TimeAxisWidget* t = w()->timeAxisWidget();
    for (const QString& day : t->dayKeys()) t->dayList(day)->clearFileSelection();
    TimeAxisListView* list = firstList();
    if (!list) return false;
    list->selectRows(0, 0);
    m_menus->trigger = entry;
    emit list->customContextMenuRequested(QPoint());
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
  row("timeline key: F5", [=, this] {
    const int before = mark();
    QTest::keyClick(w()->timeAxisWidget(), Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(!sentSince(before, "listdb").isEmpty(), kWait);
    groupsShown();
  });
  row("timeline key: Ctrl+A", [=, this] {
    QTest::keyClick(w()->timeAxisWidget(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY2(w()->statusBar()->label()->text().startsWith("选中"),
             qPrintable(w()->statusBar()->label()->text()));
  });
  row("tool bar: 全部 (pictures)", [=, this] {
    QVERIFY(listed([&] { w()->pathWidget()->categoryButton("btnAll")->click(); }));
    QCOMPARE(page(), 1);  // the list mode chosen on the empty page
    QVERIFY(!m_world.config.istimeaxis);
    QVERIFY(model()->rowCount() > 0);
  });
  row("tool bar: 时间轴", [=, this] {
    w()->pathWidget()->categoryButton("btnTimeAxis")->click();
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
      field->setText("IMG_00");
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
      field->setText("IMG_01");
      w()->titleWidget()->searchButton()->click();
    }));
    QCOMPARE(sentSince(before, "searchdb").last().value("pattern").toString(), QString("IMG_01"));
  });
  // Return in an emptied field searches nothing: the results stay, as do the category's tabs.
  row("title bar: emptied search field", [=, this] {
    QLineEdit* field = w()->titleWidget()->searchEdit();
    const QStringList shown = names();
    const int before = mark();
    field->clear();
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
    QVERIFY(listed([&] { w()->titleWidget()->refreshButton()->click(); }));
    QVERIFY(!sentSince(before, "listdb").isEmpty());
  });
  row("tool bar: view mode button", [=, this] {
    const int shown = page();
    w()->pathWidget()->viewModeButton()->click();
    QCOMPARE(page(), shown == 1 ? 0 : 1);
    QCOMPARE(m_world.config.showmode, page());
  });
  row("tool bar: sort button", [=, this] {
    const int before = mark();
    m_popups->pick = "大小";
    QVERIFY(listed([&] { w()->pathWidget()->sortButton()->click(); }));
    QCOMPARE(m_popups->picked, QStringList{"大小"});
    QCOMPARE(m_world.config.sorttypeone, 2);
    QVERIFY(!sentSince(before, "listdb").isEmpty());
  });
  row("tool bar: 歌手 (audio)", [=, this] {
    w()->leftWidget()->entries().at(4)->click();
    QTRY_VERIFY_WITH_TIMEOUT(w()->pathWidget()->audioGroup()->isVisible(), kWait);
    const int before = mark();
    w()->pathWidget()->categoryButton("btnSinger")->click();
    QCOMPARE(page(), 2);
    QCOMPARE(m_world.config.audiogroup, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!sentSince(before, "listdb").isEmpty(), kWait);
  });
  row("tool bar: 专辑 (audio)", [=, this] {
    w()->pathWidget()->categoryButton("btnAlbum")->click();
    QCOMPARE(page(), 2);
    QCOMPARE(m_world.config.audiogroup, 2);
  });
  row("tool bar: 全部 (audio)", [=, this] {
    QVERIFY(listed([&] { w()->pathWidget()->categoryButton("btnAudioAll")->click(); }));
    QVERIFY(page() != 2);
    QCOMPARE(m_world.config.audiogroup, 0);
  });
  row("tool bar: PDF (documents)", [=, this] {
    QVERIFY(listed([&] { w()->leftWidget()->entries().at(5)->click(); }));
    QVERIFY(w()->pathWidget()->documentGroup()->isVisible());
    QVERIFY(listed([&] { w()->pathWidget()->categoryButton("pdf")->click(); }));
    QCOMPARE(m_world.config.docfilter, QString("pdf"));
    QCOMPARE(names(), QStringList{"doc_1.pdf"});
  });
  row("tool bar: device box", [=, this] {
    QComboBox* combo = w()->pathWidget()->deviceCombo();
    QTRY_VERIFY_WITH_TIMEOUT(combo->count() > 1, kWait);
    const int before = mark();
    QVERIFY(listed([&] { combo->setCurrentIndex(1); }));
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
    w()->titleWidget()->settingsButton()->click();
    QTRY_VERIFY(w()->setWidget()->isVisible());
    w()->titleWidget()->settingsButton()->click();
    QTRY_VERIFY(!w()->setWidget()->isVisible());
  });
  row("title bar: maximise and restore", [=, this] {
    w()->titleWidget()->maximizeButton()->click();
    QVERIFY(w()->isMaximized());
    w()->titleWidget()->maximizeButton()->click();
    QVERIFY(!w()->isMaximized());
  });
  row("title bar: minimise", [=, this] {
    w()->titleWidget()->minimizeButton()->click();
    QTRY_VERIFY(w()->isMinimized());
    w()->showWidget();
    QTRY_VERIFY(w()->isVisible() && !w()->isMinimized());
  });
  row("title bar: close (to the tray)", [=, this] {
    QVERIFY(m_world.config.isshowtray);
    w()->titleWidget()->closeButton()->click();
    QTRY_VERIFY(!w()->isVisible());
    QVERIFY(w()->systemTray()->isVisible());
  });
}

QTEST_MAIN(MainWindowJourney)
#include "main_widget_journey_live_qtest.moc"
