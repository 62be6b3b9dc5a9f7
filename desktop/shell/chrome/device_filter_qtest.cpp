// The tool bar's device filter: which devices each category lists, a choice kept or lost over a
// refill, a failed list request (through the real list thread), the values the lists read and
// a long name in the label.
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "desktop/foundation/records.h"
#include "desktop/foundation/request_thread_testing.h"
#include "desktop/shell/chrome/chrome_test_support.h"
#include "desktop/shell/chrome/path_widget.h"

namespace {

using VarnekPC::UuidnameInfo;
using VarnekPC::UuidnameInfoList;

// The list as the list thread delivers it: "all" first, a deregistered client marked.
QVariant stubList() {
  // Entry order matters: with W1 filtered out, pictures show I1 at index 1 and A1 at index 2, the
  // indexes the tests choose by. The last field of A1 is the deregistered flag; its suffix is
  // already part of the name.
  UuidnameInfoList list;
  list << UuidnameInfo{"all", "", "所有设备", false, 0} << UuidnameInfo{"w1", "win", "W1", false, 0}
       << UuidnameInfo{"i1", "ios", "I1", false, 0}
       << UuidnameInfo{"a1", "android", "A1 已注销", false, 1};
  return QVariant::fromValue(list);
}

QStringList items(QComboBox* combo) {
  // The marker is added as an extra entry, so a wrong tool tip fails the caller's plain list
  // comparison. Row 0 is exempt from that check; its tool tip may differ from its text.
  QStringList out;
  for (int i = 0; i < combo->count(); ++i) {
    out << combo->itemText(i);
    if (combo->itemData(i, Qt::ToolTipRole).toString() != combo->itemText(i) && i > 0)
      out << "(tool tip differs)";
  }
  return out;
}

}  // namespace

// Most slots hand a list straight to onCheckUuidOver, so neither a thread nor a server takes part.
// The category has to be set before that call, since it decides which devices the refill shows.
class DeviceFilterTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void devicesPerCategory_data();
  void devicesPerCategory();
  void firstValuesBeforeAnyList();
  void keptChoiceSurvivesTheRefill();
  void vanishedChoiceFallsBackWithoutReload();
  void userChoiceReloadsAndNamesThePlatform();
  void listWithOnlyAllDevices();
  void failedRequestKeepsTheItems();
  void longNameElidedInLabelWholeInToolTip();

 private:
  // The place is set before the bar is told, because the bar takes the category from there: the
  // argument is the same "x" for each type, yet the listed devices differ. The switch also records
  // a setHeaderSortEnabled call, so tests that count calls clear the record at a chosen moment.
  void category(int type) {
    m_world->host.place.setLocation("backup/", "backup/", 0, type);
    m_bar->fileTypeChanged("x");
  }
  QComboBox* combo() { return m_bar->deviceCombo(); }

  std::unique_ptr<ChromeWorld> m_world;
  std::unique_ptr<PathWidget> m_bar;
};

// A fresh world and bar for each test, so no choice, stored client list or recorded call carries
// over.
void DeviceFilterTest::init() {
  m_world = std::make_unique<ChromeWorld>();
  m_bar = std::make_unique<PathWidget>(&m_world->host, &m_world->config, &m_world->errors,
                                       &m_world->host.window);
  m_bar->setDpiScale(1.0);
  m_bar->resize(900, 45);
  m_world->host.window.show();
}

void DeviceFilterTest::cleanup() {
  // The bar was built on pointers into the world (host, config, errors, window), so it has to go
  // first.
  m_bar.reset();
  m_world.reset();
}

void DeviceFilterTest::devicesPerCategory_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QStringList>("listed");
  // W1 appears in neither list: the "win" client is offered in none of these categories. "ios" is
  // left out for audio and documents, while a deregistered phone stays listed.
  const QStringList all = {"所有设备", "I1", "A1 已注销"};
  const QStringList noIos = {"所有设备", "A1 已注销"};
  QTest::newRow("pictures") << 2 << all;
  QTest::newRow("video") << 4 << all;
  QTest::newRow("audio") << 3 << noIos;
  QTest::newRow("documents") << 1 << noIos;
}

void DeviceFilterTest::devicesPerCategory() {
  QFETCH(int, type);
  QFETCH(QStringList, listed);
  category(type);
  // Cleared after the switch, so that the empty record expected below speaks for the refill alone.
  m_world->host.calls.clear();
  m_bar->onCheckUuidOver(stubList());
  QCOMPARE(items(combo()), listed);
  QCOMPARE(m_bar->currentDeviceUuid(), QString("all"));
  QCOMPARE(m_world->config.clientlist.size(), 4);  // stored whole, filtered only in the box
  QCOMPARE(m_world->host.calls, QStringList());    // a refill is no reload
}

void DeviceFilterTest::firstValuesBeforeAnyList() {
  // The box has its first entry before any list arrives, but the uuid is still empty; it becomes
  // "all" with the first refill. Readers of the uuid meet both values for "no particular device".
  QCOMPARE(items(combo()), QStringList{"所有设备"});
  QCOMPARE(combo()->toolTip(), QString("所有设备"));
  QCOMPARE(m_bar->currentDeviceUuid(), QString());
  QCOMPARE(m_bar->selectedClientUuids(), QString());
}

void DeviceFilterTest::keptChoiceSurvivesTheRefill() {
  category(2);
  m_bar->onCheckUuidOver(stubList());
  combo()->setCurrentIndex(1);  // I1
  // Choosing I1 has itself recorded a reload; clearing here leaves just what the second refill
  // does.
  m_world->host.calls.clear();
  m_bar->onCheckUuidOver(stubList());
  QCOMPARE(m_bar->currentDeviceUuid(), QString("i1"));
  QCOMPARE(m_bar->deviceLabel()->text(), QString("I1"));
  QCOMPARE(m_world->host.calls, QStringList());
}

void DeviceFilterTest::vanishedChoiceFallsBackWithoutReload() {
  category(2);
  m_bar->onCheckUuidOver(stubList());
  combo()->setCurrentIndex(1);  // I1, which audio leaves out
  m_world->host.calls.clear();
  // Audio's refill puts A1 at index 1, where I1 stood. Keeping the index instead of the uuid would
  // silently filter by another phone, so the expected result is row 0 and "all". The list still
  // changes without an onRefresh, as the record below shows.
  category(3);
  m_bar->onCheckUuidOver(stubList());
  QCOMPARE(combo()->currentIndex(), 0);
  QCOMPARE(m_bar->currentDeviceUuid(), QString("all"));
  QCOMPARE(m_bar->deviceLabel()->text(), QString("所有设备"));
  QCOMPARE(m_world->host.calls, QStringList{"setHeaderSortEnabled 1"});  // from the switch only
}

void DeviceFilterTest::userChoiceReloadsAndNamesThePlatform() {
  category(2);
  m_bar->onCheckUuidOver(stubList());
  m_world->host.calls.clear();
  combo()->setCurrentIndex(2);
  // One choice gives exactly one reload; the second choice further down brings the count to 2.
  QCOMPARE(m_world->host.calls, QStringList{"onRefresh"});
  QCOMPARE(m_bar->currentDeviceUuid(), QString("a1"));
  // Despite its name, selectedClientUuids gives the platform of the chosen device, here "android"
  // for "a1".
  QCOMPARE(m_bar->selectedClientUuids(), QString("android"));
  QCOMPARE(combo()->toolTip(), QString("A1 已注销"));
  combo()->setCurrentIndex(1);
  QCOMPARE(m_bar->selectedClientUuids(), QString("ios"));
  QCOMPARE(m_world->host.calls.size(), 2);
}

void DeviceFilterTest::listWithOnlyAllDevices() {
  category(2);
  UuidnameInfoList list;
  list << UuidnameInfo{"all", "", "所有设备", false, 0};
  m_bar->onCheckUuidOver(QVariant::fromValue(list));
  QCOMPARE(items(combo()), QStringList{"所有设备"});
  QCOMPARE(m_bar->currentDeviceUuid(), QString("all"));
  // The "all" entry carries an empty platform, so the result is empty although a list has arrived.
  QCOMPARE(m_bar->selectedClientUuids(), QString());
}

// The real list thread against a port where nothing listens.
void DeviceFilterTest::failedRequestKeepsTheItems() {
  category(2);
  m_bar->onCheckUuidOver(stubList());
  combo()->setCurrentIndex(2);
  m_world->config.m_httpConf.host = "127.0.0.1";
  m_world->config.m_httpConf.port = "1";
  // The capture starts before the request, so the error line cannot be missed.
  request_testing::DebugCapture log;
  m_bar->onCheckUuid();
  // The macro keeps the event loop running while it waits, which lets the thread's result reach
  // the bar. Exactly one line is expected: a failure is reported once.
  QTRY_VERIFY_WITH_TIMEOUT(log.lines().filter("get uuid error:").size() == 1, 15000);
  const QString line = log.lines().filter("get uuid error:").first();
  // The line must hold a numeric code, a space and then some error text, not the code alone.
  QVERIFY2(QRegularExpression("^get uuid error:-?\\d+ \\S").match(line).hasMatch(),
           qPrintable(line));
  // The inner parentheses keep the commas in the braces from splitting the macro's arguments.
  // After the failure both the entries and the choice of A1 stand as they were.
  QCOMPARE(items(combo()), (QStringList{"所有设备", "I1", "A1 已注销"}));
  QCOMPARE(m_bar->currentDeviceUuid(), QString("a1"));
}

void DeviceFilterTest::longNameElidedInLabelWholeInToolTip() {
  category(2);
  // Six characters six times plus four make 40, too long for the label at this bar width and
  // scale.
  const QString name = QString("书房的台式机").repeated(6) + "ABCD";  // 40 characters
  QCOMPARE(name.size(), 40);
  UuidnameInfoList list;
  list << UuidnameInfo{"all", "", "所有设备", false, 0}
       << UuidnameInfo{"p1", "android", name, false, 0};
  m_bar->onCheckUuidOver(QVariant::fromValue(list));
  combo()->setCurrentIndex(1);
  const QString shown = m_bar->deviceLabel()->text();
  // U+2026 is the ellipsis of the elided text. The exact cut depends on the font, so just the
  // ending and a shorter length are checked; the tool tips must keep all 40 characters.
  QVERIFY2(shown.endsWith(QChar(0x2026)) && shown.size() < name.size(), qPrintable(shown));
  QCOMPARE(combo()->toolTip(), name);
  QCOMPARE(combo()->itemData(1, Qt::ToolTipRole).toString(), name);
}

QTEST_MAIN(DeviceFilterTest)
#include "device_filter_qtest.moc"
