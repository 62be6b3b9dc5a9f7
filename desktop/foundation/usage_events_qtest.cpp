/*
 * Checks what trackUsageEvent hands to the tracking library by reading the library's record file
 * back as JSON, one object per line. The settings file must name that record before the first
 * library call, so the path is set up once for the whole run. After that, each test begins with
 * tracking off and no record, makes its calls and compares the lines they left.
 */
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/foundation/usage_events.h"
#include "platform/wendrik/wendrik.h"

// The usage-tracking stand-in reads its settings once per process: the record file is named
// before the first call and emptied before each test.
class UsageEventsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void toolbarEventIsRecordedWhileTrackingIsOn();
  void eventWithoutPairsHasCountZero();
  void eventWhileTrackingIsOffIsRecordedAsOff();
  void pairsKeepTheirOrderAndText();

 private:
  // The arguments and tracking state of the record's lines.
  QList<QJsonObject> lines() const;

  QTemporaryDir m_dir;
  QString m_record;
};

void UsageEventsTest::initTestCase() {
  QVERIFY(m_dir.isValid());
  m_record = m_dir.filePath("wendrik.jsonl");
  QFile settings(m_dir.filePath("settings.json"));
  QVERIFY(settings.open(QIODevice::WriteOnly));
  settings.write(QJsonDocument(QJsonObject{{"wendrik_record", m_record}}).toJson());
  // Closing flushes the JSON, so the settings are complete on disk before the library looks for
  // them.
  settings.close();
  QVERIFY(settings.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
  qputenv("BREVANE_SETTINGS", QFile::encodeName(settings.fileName()));
}

// Tracking goes off before the file is removed, so nothing that call may record survives into the
// test.
void UsageEventsTest::init() {
  disableTrack();
  QFile(m_record).remove();
}

// A missing record gives an empty list. The newline that ends the last line leaves an empty piece,
// which is skipped.
QList<QJsonObject> UsageEventsTest::lines() const {
  QFile file(m_record);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QList<QJsonObject> result;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (!line.isEmpty()) result << QJsonDocument::fromJson(line).object();
  }
  return result;
}

void UsageEventsTest::toolbarEventIsRecordedWhileTrackingIsOn() {
  enableTrack();
  const UsageEventPairs pairs = {{"7", "右键菜单"}};
  QCOMPARE(trackUsageEvent("srvaction", "toolbar", 0, 1, pairs), 0);
  const QList<QJsonObject> record = lines();
  // Enabling takes the first line, so the event is at index 1.
  QCOMPARE(record.size(), 2);
  QCOMPARE(record[1]["call"].toString(), QString("trackEvent2"));
  QCOMPARE(record[1]["tracking"].toBool(), true);
  QCOMPARE(
      record[1]["args"].toArray(),
      QJsonDocument::fromJson(R"(["srvaction", "toolbar", 0, 1, 1, [["7", "右键菜单"]]])").array());
}

// With no pairs, trackUsageEvent passes a null pointer and the count 0.
void UsageEventsTest::eventWithoutPairsHasCountZero() {
  enableTrack();
  QCOMPARE(trackUsageEvent("srvview", "list", 0, 1, {}), 0);
  const QList<QJsonObject> record = lines();
  QCOMPARE(record.size(), 2);
  QCOMPARE(record[1]["args"].toArray(),
           QJsonDocument::fromJson(R"(["srvview", "list", 0, 1, 0, []])").array());
}

void UsageEventsTest::eventWhileTrackingIsOffIsRecordedAsOff() {
  const UsageEventPairs pairs = {{"9", "文件排序"}};
  // Tracking is still off from init, so the result is 1 and the event is the only line.
  QCOMPARE(trackUsageEvent("srvaction", "sort", 0, 1, pairs), 1);
  const QList<QJsonObject> record = lines();
  QCOMPARE(record.size(), 1);
  QCOMPARE(record[0]["tracking"].toBool(), false);
  QCOMPARE(record[0]["args"].toArray()[5].toArray(),
           QJsonDocument::fromJson(R"([["9", "文件排序"]])").array());
}

void UsageEventsTest::pairsKeepTheirOrderAndText() {
  enableTrack();
  // The keys are out of sorted order, and the emoji takes two UTF-16 units.
  const UsageEventPairs pairs = {{"3", ""}, {"1", "a\"b\\c"}, {"2", "😀 emoji"}, {"", "x"}};
  QCOMPARE(trackUsageEvent("srvaction", "search", 0, 1, pairs), 0);
  // Index 5 holds the pairs, after category, action, two numbers and the count.
  const QJsonArray records = lines().last()["args"].toArray()[5].toArray();
  QCOMPARE(records.size(), pairs.size());
  for (int i = 0; i < pairs.size(); ++i) {
    QCOMPARE(records[i].toArray()[0].toString(), pairs[i].first);
    QCOMPARE(records[i].toArray()[1].toString(), pairs[i].second);
  }
}

QTEST_GUILESS_MAIN(UsageEventsTest)
#include "usage_events_qtest.moc"
