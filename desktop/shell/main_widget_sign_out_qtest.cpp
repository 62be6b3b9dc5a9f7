// The main window's user menu, sign-out, move page, guide and move check, with the real parts;
// server and cloud answer through the HTTP test seam, server events go to the dispatcher.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/shell/overlays/backup_move_check.h"
#include "desktop/shell/overlays/sign_out_flow.h"
#include "desktop/shell/overlays/user_msg_popup.h"
#include "desktop/shell/shell_test_support.h"
#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/spush_button.h"

namespace {

// The settings in init() carry both values, and the sign-out tests look for them again in the
// requests: the session in the server's JSON body, both of them in the cloud's form body.
const char kSession[] = "T-SESSION-1";
const char kSn[] = "SN-0001";

// The defaults let a sign-out run through at both ends and report no move. A test changes just the
// fields its case is about, before it hands the struct to scripted().
struct Answers {  // what the scripted server and cloud answer; nobody else listens
  QByteArray localUnbind = R"({"result":true})";
  int localCurl = 0;
  QByteArray cloudUnbind = R"({"result":true})";
  int moveStatus = -40004;  // below 0: no move known (an error reply)
};

// The answers are captured by copy, so a temporary such as scripted({}) may be gone when the
// requests come. The server's unbind is known by the method in its JSON body. The cloud's body is
// form data, which parses to an empty object, so that request is known by the end of its address
// instead.
HttpCallRecorder::Responder scripted(const Answers& a) {
  return [a](const HttpCall& call, HttpReply* reply) {
    const QJsonObject body = QJsonDocument::fromJson(call.body).object();
    const QString cmd = body.value("params").toObject().value("cmd").toString();
    if (body.value("method") == "unbind") {
      reply->body = a.localUnbind;
      reply->curlcode = a.localCurl;
    } else if (call.url.endsWith("v1/user/unbind")) {
      reply->body = a.cloudUnbind;
    } else if (cmd == "chdir_status" && a.moveStatus == -40004) {
      reply->body = R"({"result":false,"error":{"code":-40004,"msg":"Task not found"}})";
    } else if (cmd == "chdir_status") {
      // Statuses other than the marker -40004 go out in a successful reply, negative ones too:
      // with moveStatus -1 the body is {"data":{"status":-1},"result":true}.
      reply->body = QJsonDocument(QJsonObject{{"result", true},
                                              {"data", QJsonObject{{"status", a.moveStatus}}}})
                        .toJson(QJsonDocument::Compact);
    } else if (cmd == "chdir_continue") {
      reply->body = R"({"result":true,"data":{"times":2,"status":1}})";
    } else {
      // 7 is libcurl's code for a failed connection. Folder lists and other unscripted queries end
      // here; they are still recorded, so tests can count such requests although none gets a
      // useful reply.
      reply->curlcode = 7;
    }
    return true;
  };
}

// The calls that went to `what`: the local method or backup command, or a cloud path.
QList<HttpCall> callsOf(const HttpCallRecorder& http, const QString& what) {
  // The three tests are alternatives, and the address is matched by its end. "unbind" therefore
  // finds the server's request by its method and also the cloud's, whose address ends in
  // v1/user/unbind. After a full sign-out it gives 2 calls, while "v1/user/unbind" gives 1.
  QList<HttpCall> out;
  for (const HttpCall& call : http.calls()) {
    const QJsonObject body = QJsonDocument::fromJson(call.body).object();
    if (body.value("method") == what || body.value("params").toObject().value("cmd") == what ||
        call.url.endsWith(what.toUtf8()))
      out << call;
  }
  return out;
}
int callsTo(const HttpCallRecorder& http, const QString& what) {
  return callsOf(http, what).size();
}

// Builds the compact JSON text the channel would deliver, ready for OnWebTextReceived(), so that
// server events pass through the window's real dispatch without a socket.
QString eventText(const QString& channel, const QString& action, const QJsonObject& content) {
  const QJsonObject event{
      {"channel", channel}, {"uid", "u1"}, {"action", action}, {"content", content}};
  return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

// In the tests below, status 1 is a move under way and 3 a finished one. The page words its line
// by `times`: 1 shows plain progress, 2 shows the progress of a resumed move.
QString moveEvent(int progress, int times, int status) {
  return eventText("sys_backup", "chdir",
                   {{"progress", progress}, {"times", times}, {"status", status}});
}

// The boxes with `text`; others (the panel's and views' failed queries) are left out.
int boxesWith(const MessageBoxResponder& boxes, const QString& text) {
  // The comparison binds tighter than +=, so each box whose whole text matches adds 1. A box that
  // merely contains the text is not counted.
  int n = 0;
  for (const MessageCall& call : boxes.calls()) n += call.text == text;
  return n;
}

// sendEvent() delivers before it returns and does not take ownership, so the event may live on the
// stack. Posting it instead would need one allocated on the heap.
void sendEvent(QWidget* to, QEvent::Type type) {
  QEvent event(type);
  QApplication::sendEvent(to, &event);
}

// A press at the middle of `widget` reaches it or a child of it, not something covering it.
bool reachable(MainWidget* w, QWidget* widget) {
  // childAt() expects coordinates of `w`, hence mapTo(). It returns the topmost visible child at
  // the point, so a mask over the window is found in place of the widget, and null means that no
  // child is there.
  const QPoint centre = widget->mapTo(w, widget->rect().center());
  QWidget* hit = w->childAt(centre);
  return hit != nullptr && (hit == widget || widget->isAncestorOf(hit));
}

}  // namespace

// Every slot, and every data row of a slot, runs between its own init() and cleanup(), so
// settings, window and dialog counters don't carry over. A test first installs the scripted
// answers and the dialog's choice, then acts on the window, then reads the recorded requests, the
// boxes and the settings.
class MainWidgetSignOutTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // The settings are filled in before build(), so the window is constructed for an account that
    // is already signed in. The "80" given here is the port that the sign-out test expects in the
    // server's address.
    m_world = std::make_unique<ShellWorld>();
    m_world->signIn("80");
    SettingsStore& c = m_world->config;
    c.islogin = true;
    c.isfirstuse = false;
    c.m_httpConf.session = kSession;
    c.user.session = kSession;
    c.user.refreshtoken = "R-TOKEN-1";
    c.user.username = "ann";
    c.user.sn = kSn;
    // The list takes the user as it stands here, so this has to follow the assignments to c.user.
    // Otherwise the stored account would lack its session and the check on saved settings would
    // have nothing to see cleared.
    c.userlist = {c.user};
    m_window = m_world->build();
    m_dialogs = 0;
    m_dialogParent = nullptr;
  }
  void cleanup() {
    // The window was built through the world and is not deleted here; the plain pointer is dropped
    // first so that it doesn't dangle once the world is gone.
    m_window = nullptr;
    m_world.reset();
  }

  void userMenuFollowsAvatarAndWindow();
  void signOutEntryReachesTheFlow();
  void signOutReturnsToSignInPage_data();
  void signOutReturnsToSignInPage();
  void badCloudReplyKeepsSignedIn_data();
  void badCloudReplyKeepsSignedIn();
  void refusedLocalUnbindLeavesWindowUsable_data();
  void refusedLocalUnbindLeavesWindowUsable();
  void movePageFollowsEvents();
  void guideOnFirstSignInOnly_data();
  void guideOnFirstSignInOnly();
  void guideLeavesEntriesUndimmed();
  void interruptedMoveOfferedAfterSignIn_data();
  void interruptedMoveOfferedAfterSignIn();

 private:
  // Confirms the unbind dialog with `deleteData`, counting the dialogs asked.
  void answerDialog(bool deleteData, bool cancelled = false) {
    // Must be called before the sign-out starts, as it replaces the question to the owner. The two
    // flags are captured by value because the callback runs after this method has returned.
    // UnbindChoice takes the cancel flag first, the reverse of the parameters here.
    m_window->signOutFlow()->setAskChoice([this, deleteData, cancelled](QWidget* parent) {
      ++m_dialogs;
      m_dialogParent = parent;
      return UnbindChoice{cancelled, deleteData};
    });
  }
  // A signed-in main window as the owner uses it: panel open, timeline, a filter, history.
  void useWindow() {
    // Each value is set to differ from what a sign-out leaves behind: main window and timeline
    // flags on, filter "docpdf" instead of "docall", tray icon hidden, one place to go back to.
    // The later checks can then tell a reset from a value that was never touched.
    m_window->show();
    m_world->config.ismainshown = true;
    m_world->config.istimeaxis = true;
    m_world->config.docfilter = "docpdf";
    m_window->setWidget()->toggleVisible();
    m_window->systemTray()->setVisible(false);
    m_window->history()->pushUndo("backup/", "", WorkStation::kBackup, "backup/a/", "a",
                                  PathChangedReason::kOpened, WorkStation::kBackup);
    // A failed check in a helper leaves just the helper; the calling test goes on.
    QVERIFY(!m_window->history()->undoPlaces().isEmpty());
  }

  std::unique_ptr<ShellWorld> m_world;
  MainWidget* m_window = nullptr;
  // Counts the questions asked since init(), so a test can tell that the dialog came up exactly
  // once, cancelled or not.
  int m_dialogs = 0;
  QWidget* m_dialogParent = nullptr;
};

void MainWidgetSignOutTest::userMenuFollowsAvatarAndWindow() {
  HttpCallRecorder http(scripted({}));
  MessageBoxResponder boxes(0);
  m_window->show();
  TitleWidget* title = m_window->titleWidget();
  QLabel* avatar = title->avatarLabel();
  UserMsgPopup* menu = title->popup();
  // The menu's expected place depends on the display scale: 55 units below the title's top, so 82
  // pixels at a scale of 1.5 after the cut to int.
  const double s = m_window->dpiScale();
  QTest::mouseRelease(avatar, Qt::LeftButton);
  QVERIFY(menu->isVisible());
  QVERIFY(menu->isWindow());
  QCOMPARE(menu->pos(), title->mapToGlobal(QPoint(avatar->x() - 10, int(55 * s))));

  // From the avatar into the menu within the avatar's grace time: it stays.
  sendEvent(avatar, QEvent::Leave);
  // The avatar's Leave comes first, as with a real pointer. The menu's Enter has to follow at
  // once, before the pending hide check, and the wait of 500 ms then gives that check time to run.
  sendEvent(menu, QEvent::Enter);
  QTest::qWait(500);
  QVERIFY(menu->isVisible());
  // Out of both: its inside flag clears 200 ms later, the next check hides it.
  kit_test::HideClock left(menu);
  sendEvent(menu, QEvent::Leave);
  QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), 20000);
  // Coarse Qt timers may fire up to 5 percent early, so the lower bound comes from
  // coarseTimerEarliest() and not from a flat 200. The generous upper limit above just keeps a
  // slow machine from failing the test.
  QVERIFY2(left.hiddenAfterMs >= kit_test::coarseTimerEarliest(200),
           QByteArray::number(left.hiddenAfterMs));

  // A move or a resize of the main window closes it (offscreen, it must be let shrink).
  m_window->setMinimumSize(400, 300);
  // The menu is opened anew in both rounds because the round before has closed it: round 0 moves
  // the window, round 1 shrinks it.
  for (int round = 0; round < 2; ++round) {
    QTest::mouseRelease(avatar, Qt::LeftButton);
    QVERIFY(menu->isVisible());
    if (round == 0)
      m_window->move(m_window->pos() + QPoint(20, 10));
    else
      m_window->resize(m_window->size() - QSize(30, 20));
    QVERIFY2(!menu->isVisible(), round == 0 ? "after a move" : "after a resize");
  }
}

// "登出" closes the menu and asks the main window's sign-out; cancelled, nothing is sent.
void MainWidgetSignOutTest::signOutEntryReachesTheFlow() {
  HttpCallRecorder http(scripted({}));
  answerDialog(false, true);
  m_window->show();
  UserMsgPopup* menu = m_window->titleWidget()->popup();
  QTest::mouseRelease(m_window->titleWidget()->avatarLabel(), Qt::LeftButton);
  QCOMPARE(menu->quitButton()->text(), QString("登出"));
  QTest::mouseClick(menu->quitButton(), Qt::LeftButton);
  QVERIFY(!menu->isVisible());
  // The click runs the flow before it returns, so nothing has to be waited for. The dialog's
  // parent must be the main window, not the menu, which has just been hidden.
  QCOMPARE(m_dialogs, 1);
  QCOMPARE(m_dialogParent, m_window);
  QCOMPARE(callsTo(http, "unbind"), 0);
  QCOMPARE(callsTo(http, "v1/user/unbind"), 0);
  QVERIFY(!m_window->maskWidget()->isVisible());
  QVERIFY(m_world->config.islogin);
}

void MainWidgetSignOutTest::signOutReturnsToSignInPage_data() {
  QTest::addColumn<bool>("deleteData");
  QTest::newRow("keep") << false;
  QTest::newRow("delete") << true;
}

// The whole sign-out as the server's events drive it, down to the stored settings.
void MainWidgetSignOutTest::signOutReturnsToSignInPage() {
  QFETCH(bool, deleteData);
  const int clean = deleteData ? 1 : 0;
  HttpCallRecorder http(scripted({}));
  MessageBoxResponder boxes(0);
  answerDialog(deleteData);
  useWindow();
  m_world->config.save();
  {
    // Reads the settings back through a second store, so the comparison sees what was saved and
    // not the copy in memory.
    SettingsStore stored;
    stored.init(m_world->product());
    QCOMPARE(stored.userlist.value(0).session, QString(kSession));  // the check below can fail
  }
  // A back step under way when the account goes: the next account starts without it.
  NavigationHistory* history = m_window->history();
  history->pushUndo("backup/", "backup/", WorkStation::kBackup, "share/", "share/",
                    PathChangedReason::kArea, WorkStation::kShare);
  // Undo begins a step that nothing here completes, which leaves a pending path and the navigating
  // flag set. The sign-out has to clear both besides the two stacks.
  QVERIFY(history->undo("share/", "share/", WorkStation::kShare));
  QVERIFY(history->isNavigating() && !history->pendingPath().isEmpty());
  QSignalSpy undo(m_window, &MainWidget::enableUndo);
  QSignalSpy redo(m_window, &MainWidget::enableRedo);

  m_window->onUnBind();
  // The cloud first, then the server.
  QCOMPARE(callsTo(http, "v1/user/unbind"), 1);
  // "unbind" matches both requests here: the cloud's by its address, then the server's by its
  // method. The last of the two is thus the server's, whose body is read next.
  QCOMPARE(callsTo(http, "unbind"), 2);
  const HttpCall local = callsOf(http, "unbind").last();
  QVERIFY(local.url.endsWith(":80/quorrelapi/v1/user"));
  const QJsonObject request = QJsonDocument::fromJson(local.body).object();
  QCOMPARE(request.value("session").toString(), QString(kSession));
  QCOMPARE(request.value("params").toObject().value("clean"), QJsonValue(clean));
  QVERIFY(m_window->maskWidget()->isVisible());
  QCOMPARE(m_window->maskWidget()->page, 6);
  QVERIFY(m_world->debugLog().contains("unbind {\"result\":true}"));

  // Status 1 is not yet the end of the unbind: no further request goes out. The return to the
  // sign-in page is checked after status 3.
  m_window->OnWebTextReceived(eventText("user", "unbind", {{"status", 1}}));
  QCOMPARE(callsTo(http, "unbind"), 2);
  QElapsedTimer settle;
  settle.start();
  // Said twice: the second lands while the first is still being seen to.
  const QString done = eventText("user", "unbind", {{"status", 3}});
  // The direct call below stays busy for about 2 s. This timer can fire during it because the
  // event loop keeps turning meanwhile, so the repeat arrives some 300 ms in. The checks after it
  // show that the repeat causes no second cloud request and no failure box.
  QTimer::singleShot(300, m_window, [this, done] { m_window->OnWebTextReceived(done); });
  m_window->OnWebTextReceived(done);
  QVERIFY2(settle.elapsed() >= 1900, QByteArray::number(settle.elapsed()));
  const QList<HttpCall> cloud = callsOf(http, "v1/user/unbind");
  QCOMPARE(cloud.size(), 1);
  QCOMPARE(cloud[0].url, QByteArray("https://127.0.0.1:1/v1/user/unbind"));
  // For the "delete" row this is token=T-SESSION-1&sn=SN-0001&clean=1; the "keep" row ends in
  // clean=0.
  QCOMPARE(cloud[0].body,
           QString("token=%1&sn=%2&clean=%3").arg(kSession, kSn).arg(clean).toUtf8());

  for (const char* failure : {"登出失败。", "解绑设备请求失败。", "解绑设备失败。"})
    QCOMPARE(boxesWith(boxes, failure), 0);
  QVERIFY(!m_window->maskWidget()->isVisible());
  QVERIFY(!m_window->setWidget()->isVisible());
  QVERIFY(!m_window->isVisible());
  const SettingsStore& c = m_world->config;
  QVERIFY(!c.ismainshown && !c.istimeaxis && !c.islogin);
  QCOMPARE(c.docfilter, QString("docall"));
  // The spy holds one argument list per emission, so this asks whether the signal was sent with
  // false at least once, not whether that was the last one.
  QVERIFY(undo.contains({false}));
  QVERIFY(redo.contains({false}));
  QVERIFY(m_window->history()->undoPlaces().isEmpty());
  QVERIFY(history->redoPlaces().isEmpty());
  QVERIFY(history->pendingPath().isEmpty());
  QVERIFY(!history->isNavigating());
  QVERIFY(m_window->systemTray()->isVisible());
  LoginWidget* login = m_window->loginWidget();
  QVERIFY(login->isVisible());
  QCOMPARE(login->pages()->currentIndex(), 0);
  QVERIFY(!login->agreementBox()->isChecked());
  QVERIFY(!login->loginButton()->isEnabled());
  QVERIFY(!m_window->reconnectTimer()->isActive());

  // The account itself stays in the list, but its session and refresh token must be empty once
  // saved. A later start then finds no stored tokens to sign in with.
  m_world->config.save();
  SettingsStore stored;
  stored.init(m_world->product());
  QCOMPARE(stored.userlist.size(), 1);
  QVERIFY(stored.userlist[0].session.isEmpty());
  QVERIFY(stored.userlist[0].refreshtoken.isEmpty());
}

void MainWidgetSignOutTest::badCloudReplyKeepsSignedIn_data() {
  // The notice depends on how the reply fails. Text that isn't JSON, an empty body and an explicit
  // refusal give the "request failed" text; "[]" parses but is no object with a result, and gives
  // the other one.
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QString>("notice");
  QTest::newRow("not JSON") << QByteArray("<html>") << "解绑设备请求失败。";
  QTest::newRow("empty") << QByteArray() << "解绑设备请求失败。";
  QTest::newRow("array") << QByteArray("[]") << "解绑设备失败。";
  QTest::newRow("result false") << QByteArray(
                                       R"({"result":false,"error":{"code":10001,"msg":"bad sn"}})")
                                << "解绑设备请求失败。";
}

void MainWidgetSignOutTest::badCloudReplyKeepsSignedIn() {
  QFETCH(QByteArray, reply);
  QFETCH(QString, notice);
  Answers answers;
  answers.cloudUnbind = reply;
  HttpCallRecorder http(scripted(answers));
  MessageBoxResponder boxes(0);
  answerDialog(false);
  m_window->signOutFlow()->setTimings({10000, 0});
  useWindow();
  m_window->onUnBind();
  // The notice is there as soon as onUnBind() returns, since the scripted cloud answers within the
  // call; no event from the server is involved.
  QCOMPARE(boxesWith(boxes, notice), 1);
  // The cloud is asked first: the server never is, so the session and the data stay.
  QCOMPARE(callsTo(http, "unbind"), 1);
  QVERIFY(!m_window->maskWidget()->isVisible());
  QVERIFY(m_window->isVisible());
  QVERIFY(!m_window->loginWidget()->isVisible());
  QVERIFY(m_world->config.islogin && m_world->config.ismainshown);
  QCOMPARE(m_world->config.m_httpConf.session, QString(kSession));
}

void MainWidgetSignOutTest::refusedLocalUnbindLeavesWindowUsable_data() {
  // The rows cover refusals by the server, unreadable replies and a failed transfer. "empty" and
  // "unreachable" have the same body and differ in the curl code, 0 against 7; both must end in
  // the same notice.
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<int>("curlcode");
  QTest::newRow("expired session")
      << QByteArray(R"({"result":false,"error":{"code":-40001,"msg":"Session expired"}})") << 0;
  QTest::newRow("refused")
      << QByteArray(R"({"result":false,"error":{"code":-40003,"msg":"No permission"}})") << 0;
  QTest::newRow("not JSON") << QByteArray("oops") << 0;
  QTest::newRow("empty") << QByteArray() << 0;
  QTest::newRow("unreachable") << QByteArray() << 7;
}

// No "unbind" event will come: a notice, no signing-out page, and the title bar still works.
void MainWidgetSignOutTest::refusedLocalUnbindLeavesWindowUsable() {
  QFETCH(QByteArray, reply);
  QFETCH(int, curlcode);
  Answers answers;
  answers.localUnbind = reply;
  answers.localCurl = curlcode;
  HttpCallRecorder http(scripted(answers));
  MessageBoxResponder boxes(0);
  answerDialog(false);
  useWindow();
  m_window->onUnBind();
  QCOMPARE(boxesWith(boxes, "登出失败。"), 1);
  QVERIFY(!m_window->maskWidget()->isVisible());
  // The resize border is 1 on each side while the window is free and 0 while a mask page covers
  // it, so this shows that the window can be resized by its edges again.
  QCOMPARE(m_window->resizeBorderForTest(), QRect(1, 1, 1, 1));
  QCOMPARE(callsTo(http, "v1/user/unbind"), 1);  // the cloud went first
  QVERIFY(m_world->config.islogin);
  SPushButton* refresh = m_window->titleWidget()->refreshButton();
  QVERIFY(reachable(m_window, refresh));
  // The window's refresh lists the shown folder again.
  const int lists = callsTo(http, "list");
  QTest::mouseClick(refresh, Qt::LeftButton);
  QTRY_VERIFY(callsTo(http, "list") > lists);
}

// The server's move events open, fill and close the move page, which covers the window.
void MainWidgetSignOutTest::movePageFollowsEvents() {
  HttpCallRecorder http(scripted({}));
  MessageBoxResponder boxes(0);
  m_world->config.ismainshown = true;
  m_window->show();
  MaskWidget* mask = m_window->maskWidget();
  // Progress 37, first run, under way. The page is waited for with the QTRY macros, as it needn't
  // be up when the event call returns.
  m_window->OnWebTextReceived(moveEvent(37, 1, 1));
  QTRY_VERIFY(mask->isVisible());
  QCOMPARE(mask->page, 5);
  QTRY_COMPARE(mask->statusLine()->text(), QString("备份目录迁移进度：37%"));
  QCOMPARE(mask->progressBar()->value(), 37);
  QCOMPARE(m_window->resizeBorderForTest(), QRect(0, 0, 0, 0));
  QVERIFY(!reachable(m_window, m_window->titleWidget()->refreshButton()));
  QVERIFY(!reachable(m_window, m_window->leftWidget()));
  // Progress stays at 37 and just `times` goes from 1 to 2, so the changed text can come from
  // nothing else.
  m_window->OnWebTextReceived(moveEvent(37, 2, 1));
  QTRY_COMPARE(mask->statusLine()->text(), QString("备份目录迁移恢复进度：37%"));
  // The page covers the title bar, so it has a minimise button of its own. The window is restored
  // afterwards because the last checks need it laid out and visible.
  QTest::mouseClick(mask->minimizeButton(), Qt::LeftButton);
  QTRY_VERIFY(m_window->isMinimized());
  m_window->showNormal();
  // Status 3 is what ends the move: the page closes, the border returns to 1 and the title bar can
  // be reached again.
  m_window->OnWebTextReceived(moveEvent(100, 2, 3));
  QTRY_VERIFY(!mask->isVisible());
  QCOMPARE(m_window->resizeBorderForTest(), QRect(1, 1, 1, 1));
  QVERIFY(reachable(m_window, m_window->titleWidget()->refreshButton()));
}

void MainWidgetSignOutTest::guideOnFirstSignInOnly_data() {
  QTest::addColumn<bool>("startHidden");
  QTest::addColumn<bool>("tray");
  QTest::newRow("shown") << false << true;
  QTest::newRow("started hidden") << true << true;
  QTest::newRow("started hidden, no tray") << true << false;
}

// The first sign-in shows the guide unless the program started hidden; its end is stored.
void MainWidgetSignOutTest::guideOnFirstSignInOnly() {
  QFETCH(bool, startHidden);
  QFETCH(bool, tray);
  if (!tray) {
    MainWidgetSeams seams;
    seams.trayAvailable = [] { return false; };
    // Whether a tray exists is decided through the seams at construction, so this row needs a new
    // window in place of the one from init(). The pointer must be replaced before anything below
    // uses it.
    m_window = m_world->build(seams);
  }
  HttpCallRecorder http(scripted({}));
  MessageBoxResponder boxes(0);
  m_world->config.isfirstuse = true;
  m_world->config.starthidden = startHidden;
  m_window->showWidgetFromLogin();
  MaskWidget* mask = m_window->maskWidget();
  // With no tray to come back from, a hidden start waits minimised on the task bar.
  QCOMPARE(m_window->isMinimized(), !tray);
  // Worked through the rows: "shown" is visible; "started hidden" is not; "started hidden, no
  // tray" is, since Qt counts a minimised window as visible.
  QCOMPARE(m_window->isVisible(), !startHidden || !tray);
  if (startHidden) {
    if (tray)
      emit m_window->systemTray()->activated(QSystemTrayIcon::Trigger);
    else
      m_window->showNormal();  // from the task bar
    QVERIFY(m_window->isVisible());
    QVERIFY(!mask->isVisible());
    QCOMPARE(m_window->resizeBorderForTest(), QRect(1, 1, 1, 1));
    // The rest pages through the guide, which a hidden start doesn't show even after the window is
    // brought up.
    return;
  }
  QVERIFY(mask->isVisible());
  QCOMPARE(mask->page, 0);
  // The guide has pages 0 to 4. Four clicks lead to the last one, where the button's text changes
  // and the skip label goes; the fifth click closes the guide.
  for (int page = 1; page <= 4; ++page) {
    QTest::mouseClick(mask->nextButton(), Qt::LeftButton);
    QCOMPARE(mask->page, page);
  }
  QCOMPARE(mask->nextButton()->text(), QString("我知道了"));
  QVERIFY(!mask->skipLabel()->isVisible());
  QTest::mouseClick(mask->nextButton(), Qt::LeftButton);
  QVERIFY(!mask->isVisible());
  QCOMPARE(m_window->resizeBorderForTest(), QRect(1, 1, 1, 1));
  // The default of true makes a missing key fail the comparison, so the check passes only if false
  // was really written.
  QCOMPARE(m_world->storedSettings().value("isfirstuse").toBool(true), false);
}

// Pages 1 to 4 leave the real left column's entry undimmed and dim what is beside it.
void MainWidgetSignOutTest::guideLeavesEntriesUndimmed() {
  HttpCallRecorder http(scripted({}));
  m_world->config.isfirstuse = true;
  m_window->showWidgetFromLogin();
  MaskWidget* mask = m_window->maskWidget();
  // The order matters: entry i belongs to guide page i + 1, and the pictures in `guided` are taken
  // in that same order.
  const QList<QRect> entries = {m_window->pcBackupEntryRect(), m_window->mobileBackupEntryRect(),
                                m_window->safeboxEntryRect(), m_window->shareEntryRect()};
  QList<QImage> guided;
  for (int page = 1; page <= 4; ++page) {
    QTest::mouseClick(mask->nextButton(), Qt::LeftButton);
    guided << m_window->grab().toImage();
  }
  QTest::mouseClick(mask->nextButton(), Qt::LeftButton);
  QVERIFY(!mask->isVisible());
  // Taken once the guide has closed, this is the undimmed reference for the four pictures. A pixel
  // equal to it was left clear by the mask, a differing one was dimmed.
  const QImage plain = m_window->grab().toImage();
  for (int i = 0; i < 4; ++i) {
    const QRect entry = entries[i];
    // An empty or clipped rectangle would put the sample points in the wrong place, so the entry
    // is checked before its pixels are compared.
    QVERIFY2(!entry.isEmpty() && m_window->rect().contains(entry), qPrintable(QString::number(i)));
    const QPoint inside = entry.center();
    // QRect::bottom() is the last row inside the rectangle, so this point lies four rows below it,
    // in the same column as the inner one.
    const QPoint outside(entry.center().x(), entry.bottom() + 4);
    QCOMPARE(guided[i].pixel(inside), plain.pixel(inside));
    QVERIFY2(guided[i].pixel(outside) != plain.pixel(outside), qPrintable(QString::number(i)));
  }
}

void MainWidgetSignOutTest::interruptedMoveOfferedAfterSignIn_data() {
  // `answer` is the button the box responder picks, 0 to confirm and 1 to cancel. `asked` and
  // `continues` are the expected numbers of offers and of continue requests: statuses -1 and -2
  // lead to an offer, a running move and an unknown one do not.
  QTest::addColumn<int>("status");
  QTest::addColumn<int>("answer");
  QTest::addColumn<int>("asked");
  QTest::addColumn<int>("continues");
  QTest::newRow("interrupted, confirmed") << -1 << 0 << 1 << 1;
  QTest::newRow("failed, confirmed") << -2 << 0 << 1 << 1;
  QTest::newRow("interrupted, cancelled") << -1 << 1 << 1 << 0;
  QTest::newRow("moving") << 1 << 0 << 0 << 0;
  QTest::newRow("no move known") << -40004 << 0 << 0 << 0;
}

// 2 s after the sign-in opened the window, one status query; a cut-off move is offered.
void MainWidgetSignOutTest::interruptedMoveOfferedAfterSignIn() {
  QFETCH(int, status);
  QFETCH(int, answer);
  QFETCH(int, asked);
  QFETCH(int, continues);
  Answers answers;
  answers.moveStatus = status;
  HttpCallRecorder http(scripted(answers));
  MessageBoxResponder boxes(answer);
  // A known start value, so that the "no move known" row can show that an error reply leaves the
  // stored status alone.
  m_world->config.bakpathstatus = 0;
  QElapsedTimer clock;
  clock.start();
  m_window->showWidgetFromLogin();
  QTRY_VERIFY_WITH_TIMEOUT(callsTo(http, "chdir_status") == 1, 20000);
  // The clock starts before the sign-in opens the window, so the measured time can't be shorter
  // than the delay itself; 1900 instead of 2000 allows for an early timer.
  QVERIFY2(clock.elapsed() >= 1900, QByteArray::number(clock.elapsed()));
  // The request is recorded before its reply has been dealt with. Waiting for this flag to clear
  // keeps the checks on the box and the stored status from running too soon.
  QTRY_VERIFY(!m_window->backupMoveCheck()->queryingBackupStatus);
  QCOMPARE(boxesWith(boxes, "上次迁移过程被中断，是否继续迁移？"), asked);
  QCOMPARE(m_world->config.bakpathstatus, status == -40004 ? 0 : status);
  // Waits for the request where one is due. The pause and exact count that follow then catch a
  // second one, or one sent after a cancel.
  if (continues) QTRY_COMPARE(callsTo(http, "chdir_continue"), 1);
  QTest::qWait(300);  // a continue request would have gone out by now
  QCOMPARE(callsTo(http, "chdir_continue"), continues);
  QCOMPARE(callsTo(http, "chdir_status"), 1);
  QCOMPARE(boxesWith(boxes, "继续迁移备份目录失败。"), 0);
}

// The test class is declared in this .cpp, so the moc output has to be included after it; without
// that include the program would not link.
QTEST_MAIN(MainWidgetSignOutTest)
#include "main_widget_sign_out_qtest.moc"
