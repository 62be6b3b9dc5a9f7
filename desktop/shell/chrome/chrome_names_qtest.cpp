// The display rule in the chrome: the device filter's entries, tool tips and label, and the
// title bar's user and device names (bar and user menu), for names as a phone or the cloud may
// send them; each test runs for every name of the browser's walk. The names come through the
// real request threads; the choice in the filter stays the device's uuid.
#include <QAbstractItemView>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QtTest>
#include <memory>

#include "desktop/browser/display_names_test_support.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/worker_threads_testing.h"
#include "desktop/shell/chrome/chrome_test_support.h"
#include "desktop/shell/chrome/path_widget.h"
#include "desktop/shell/chrome/title_widget.h"
#include "desktop/shell/overlays/user_msg_popup.h"

using display_names_testing::Names;
using display_names_testing::rowNames;

namespace {

QByteArray okAnswer(const QJsonValue& data) {
  return QJsonDocument(QJsonObject{{"result", true}, {"data", data}}).toJson();
}

// Answers by address: `answer` gives the body for an address, a null body a refused connection.
HttpCallRecorder::Responder byAddress(std::function<QByteArray(const QByteArray&)> answer) {
  return [answer](const HttpCall& call, HttpReply* reply) {
    reply->body = answer(call.url);
    if (reply->body.isNull()) reply->curlcode = 7;
    return true;
  };
}

void pointAtLoopback(SettingsStore& config) {
  config.m_httpConf.host = "127.0.0.1";
  config.m_httpConf.port = "9";
  config.m_httpConf.session = "test-session";
  config.m_httpConf.serverinfo.ipapi = "http://127.0.0.1:9/";
  config.user.sn = "sn-1";
}

}  // namespace

class ChromeNamesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase_data() { display_names_testing::addNameRows(); }
  void init();
  void cleanup();
  void deviceFilterShowsTheControl();
  void titleBarShowsTheControl();

 private:
  std::unique_ptr<ChromeWorld> m_world;
  worker_testing::ThreadMark m_threads;
};

void ChromeNamesTest::init() {
  m_world = std::make_unique<ChromeWorld>();
  pointAtLoopback(m_world->config);
  m_threads.mark();
}

void ChromeNamesTest::cleanup() {
  QVERIFY2(m_threads.settle(), m_threads.stillRunning());
  m_world.reset();
}

// Three phones named the spoof, its shown form and its look-alike; the spoof is chosen in the
// open list by the keyboard.
void ChromeNamesTest::deviceFilterShowsTheControl() {
  const Names n = rowNames();
  const QByteArray list = okAnswer(QJsonArray{
      QJsonObject{{"uuid", "u-spoof"}, {"client", "android"}, {"display_name", n.spoof}},
      QJsonObject{{"uuid", "u-shown"}, {"client", "android"}, {"display_name", n.shown}},
      QJsonObject{{"uuid", "u-look"}, {"client", "ios"}, {"display_name", n.lookAlike}}});
  HttpCallRecorder server(byAddress([list](const QByteArray&) { return list; }));
  PathWidget bar(&m_world->host, &m_world->config, &m_world->errors, &m_world->host.window);
  bar.setDpiScale(1.0);
  bar.resize(900, 45);
  m_world->host.place.setLocation("backup/", "backup/", 0, 2);  // 图片
  bar.fileTypeChanged("pic");
  m_world->host.window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&m_world->host.window));
  bar.onCheckUuid();
  QComboBox* combo = bar.deviceCombo();
  QTRY_COMPARE(combo->count(), 4);
  QCOMPARE(combo->itemData(1).toString(), QString("u-spoof"));
  for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
    QCOMPARE(combo->itemData(1, role).toString(), n.shown);
  QCOMPARE(combo->itemText(3), n.lookAlike);

  QTest::mouseClick(combo, Qt::LeftButton);
  QAbstractItemView* view = combo->view();
  QTRY_VERIFY(view->isVisible());
  // One line high, as a plain name's row.
  QCOMPARE(view->visualRect(view->model()->index(1, 0)).height(),
           view->visualRect(view->model()->index(3, 0)).height());
  QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Return);
  QTRY_VERIFY(!view->isVisible());
  QCOMPARE(bar.currentDeviceUuid(), QString("u-spoof"));
  QCOMPARE(combo->toolTip(), n.shown);
  QVERIFY2(!bar.deviceLabel()->text().contains(n.hidden), qPrintable(bar.deviceLabel()->text()));
  QVERIFY(bar.deviceLabel()->text().startsWith(n.shown.left(3)));
  QCOMPARE(m_world->host.calls.count("onRefresh"), 1);
}

// The user's name from the cloud and the device's name: bar label, user menu lines, tool tips.
void ChromeNamesTest::titleBarShowsTheControl() {
  const Names n = rowNames();
  const QByteArray device = okAnswer(QJsonArray{QJsonObject{{"sn", "sn-1"}, {"name", n.spoof}}});
  const QByteArray user = okAnswer(QJsonObject{{"oauth", QJsonObject{{"plat_username", n.spoof}}}});
  HttpCallRecorder server(byAddress([device, user](const QByteArray& url) {
    if (url.contains("v1/device?")) return device;
    if (url.contains("v1/user/info")) return user;
    return QByteArray();
  }));
  TitleWidget bar(&m_world->host, &m_world->config, &m_world->errors, &m_world->host.window);
  bar.setDpiScale(1.0);
  bar.setGeometry(0, 0, 1000, bar.height());
  m_world->host.window.show();
  bar.refreshUserInfo(true);
  QLabel* labels[] = {bar.userNameLabel(), bar.popup()->userNameLabel(),
                      bar.popup()->hostNameLabel()};
  for (QLabel* label : labels) {
    QTRY_COMPARE(label->toolTip(), n.shown);
    QVERIFY2(!label->text().contains(n.hidden), qPrintable(label->text()));
    QVERIFY(label->text().startsWith(n.shown.left(3)));
  }
  // A device renamed through the event channel.
  bar.updateHostName(n.lookAlike + n.spoof);
  QCOMPARE(bar.popup()->hostNameLabel()->toolTip(), n.lookAlike + n.shown);
  // The scale's re-eliding starts from the shown name and keeps it.
  bar.setDpiScale(2.0);
  QCOMPARE(bar.userNameLabel()->toolTip(), n.shown);
}

QTEST_MAIN(ChromeNamesTest)
#include "chrome_names_qtest.moc"
