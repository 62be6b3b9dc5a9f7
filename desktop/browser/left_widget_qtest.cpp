// The left column: entry signals, the PC-client rows from the client-list request, matching
// entries to path changes, the disk block over a fake measure, and the guide rectangles.
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "desktop/browser/left_widget.h"
#include "desktop/browser/nav_test_support.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/list_threads.h"
#include "desktop/widgets/widget_kit.h"
#include "desktop/widgets/xpush_button.h"

using namespace nav_testing;

namespace {
constexpr double kGiB = 1024.0 * 1024 * 1024;
// Object names in the order of LeftWidget::entries(), so an index here is the id the tests click:
// 0 heads the PC clients, 1 to 6 keep the mobile group open, 7 is the share entry. An entry that
// moves in the column has to move here too, and in the tests that use bare indexes.
const QStringList kEntryNames = {"pcclient", "mobile", "pic",     "video",
                                 "audio",    "doc",    "safebox", "pc"};

// Rows 0 to 5 are PC-1 to PC-6; row 6 is PC-9, whose extra argument 1 makes the column mark it
// 已注销. Tests pick rows by these indexes, and seven is more than the five rows the list grows to.
QJsonArray sevenClients() {
  QJsonArray rows;
  rows << clientRow("uuid-pc1", "PC-1");
  for (int i = 2; i <= 6; ++i)
    rows << clientRow(QStringLiteral("uuid-pc%1").arg(i), QStringLiteral("PC-%1").arg(i));
  rows << clientRow("uuid-pc9", "PC-9", 1);
  return rows;
}

// Every signal of the column in order, as one line each.
struct ColumnLog {
  // The handlers capture this but are tied to the column, so a log has to stay where it was built
  // and outlive the last signal it may get.
  explicit ColumnLog(LeftWidget* column) {
    QObject::connect(column, &LeftWidget::fileTypeChanged, column,
                     [this](const QString& name) { lines << "type " + name; });
    QObject::connect(column, &LeftWidget::checkuuid, column, [this] { lines << "checkuuid"; });
    QObject::connect(
        column, &LeftWidget::OnHandlePathChangedSignal, column,
        [this](const QString& w, const QString& s, WorkStation ws, PathChangedReason reason) {
          // The two-string arg() fills %1 and %2 in one pass, then the codes take %3 and %4: a
          // click on PC-1 gives "path backup/uuid-pc1 backup/PC-1/ 3" followed by the reason's
          // code.
          lines << QStringLiteral("path %1 %2 %3 %4").arg(w, s).arg(code(ws)).arg(code(reason));
        });
  }
  QStringList lines;
};
}  // namespace

class LeftWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initWidgetKit(); }
  void init();
  void cleanup();
  void entryClicks_data();
  void entryClicks();
  void checkedEntryClickedAgainEmitsNothing();
  void clientSubEntryEmitsPathChange();
  void clientListRequest_data();
  void clientListRequest();
  void clientRowsAndDpi();
  void clientListEmptyOrFailed();
  void clientRowsFromOddEntries();
  void selectEntryForPath_data();
  void selectEntryForPath();
  void diskBlock_data();
  void diskBlock();
  void diskTimerStartsOnce();
  void diskLabelsFollowScale();
  void guideRectangles();
  void entryLeftAfterDoubleClickStaysDrawn_data();
  void entryLeftAfterDoubleClickStaysDrawn();

 private:
  void loadClients(const QJsonArray& rows);

  SettingsStore m_config;
  ErrorHandle m_errors;
  std::unique_ptr<QWidget> m_main;
  LeftWidget* m_column = nullptr;
  // What the fake measure answers. The callback given to the column reads these members at each
  // call, so a test changes them and calls OnBackupDirChangedSlot again without building a new
  // column.
  double m_total = 0, m_free = 0;
  bool m_measureOk = true;
  QString m_mount;
  QStringList m_measured;
  std::unique_ptr<ScriptedServer> m_server;
};

void LeftWidgetTest::init() {
  pointAtLoopback(m_config);
  m_config.dpiscale = 1.0;
  m_config.sorttypeone = 0;
  m_config.sorttypetwo = 0;
  m_config.backuppath = QStringLiteral("\\srv\\store\\");
  m_measureOk = true;
  m_mount = QStringLiteral("/srv");
  m_measured.clear();
  m_server.reset();
  m_server = std::make_unique<ScriptedServer>(
      [](const QJsonObject&) { return clientListAnswer(sevenClients()); });
  m_main = std::make_unique<QWidget>();
  m_main->resize(800, 900);
  m_column =
      new LeftWidget(&m_config, &m_errors, m_main.get(),
                     [this](const QString& folder, double& total, double& free, QString& mount) {
                       m_measured << folder;
                       if (!m_measureOk) return false;
                       total = m_total;
                       free = m_free;
                       mount = m_mount;
                       return true;
                     });
  m_column->move(0, 0);
}

void LeftWidgetTest::cleanup() {
  m_main.reset();
  m_server.reset();
}

// Selecting PC backups may bring no request when that entry is already checked; the spy tells, and
// refreshAfterLogin() then asks instead. The wait looks at the row count alone, so a second load
// in one test needs a different number of rows, as 7 and then 0 in clientListEmptyOrFailed. A wait
// that fails returns from this helper only, and the calling test runs on.
void LeftWidgetTest::loadClients(const QJsonArray& rows) {
  m_server.reset();  // recorders nest: the old one must go first
  m_server = std::make_unique<ScriptedServer>(
      [rows](const QJsonObject&) { return clientListAnswer(rows); });
  QListWidget* list = m_column->clientList();
  QSignalSpy requested(m_column, &LeftWidget::clientListRequested);
  m_column->selectEntryForPath("backup/",
                               WorkStation::kBackup);  // checks PC backups, which loads the clients
  if (requested.isEmpty()) m_column->refreshAfterLogin();
  QTRY_COMPARE(list->count(), rows.size());
}

void LeftWidgetTest::entryClicks_data() {
  QTest::addColumn<int>("id");
  QTest::addColumn<int>("sortBefore");
  QTest::addColumn<QStringList>("signalsSeen");
  QTest::addColumn<int>("sortAfter");
  for (int id = 0; id < 8; ++id) {
    const QString name = kEntryNames[id];
    const bool category = QStringList{"pic", "video", "audio", "doc"}.contains(name);
    QStringList seen;
    if (category) seen << "checkuuid";
    seen << "type " + name;
    QTest::newRow(qPrintable(name)) << id << 1 << seen << 1;
  }
  // Sort 3 is duration: video keeps it, while pic and pc put 0 in its place. The rows from the
  // loop start from sort 1, which each entry leaves as it is.
  QTest::newRow("video keeps duration") << 3 << 3 << QStringList{"checkuuid", "type video"} << 3;
  QTest::newRow("pic drops duration") << 2 << 3 << QStringList{"checkuuid", "type pic"} << 0;
  QTest::newRow("pc drops duration") << 7 << 3 << QStringList{"type pc"} << 0;
}

void LeftWidgetTest::entryClicks() {
  QFETCH(int, id);
  QFETCH(int, sortBefore);
  QFETCH(QStringList, signalsSeen);
  QFETCH(int, sortAfter);
  m_config.sorttypeone = sortBefore;
  ColumnLog log(m_column);
  m_main->show();  // the mobile group follows the entries only while the window shows
  XPushButton* entry = m_column->entries().at(id);
  QCOMPARE(entry->objectName(), kEntryNames[id]);
  QCOMPARE(entry->size(), QSize(164, 36));
  QCOMPARE(entry->property("ignore").toInt(), 1);
  entry->click();
  QCOMPARE(log.lines, signalsSeen);
  QCOMPARE(m_config.sorttypeone, sortAfter);
  // The mobile group is open exactly for the mobile entries.
  QCOMPARE(m_column->mobileGroup()->isVisible(), id >= 1 && id <= 6);
}

void LeftWidgetTest::checkedEntryClickedAgainEmitsNothing() {
  m_column->entries().at(5)->click();
  ColumnLog log(m_column);
  m_column->entries().at(5)->click();
  QCOMPARE(log.lines, QStringList{});
  // Moving on emits only for the newly checked entry.
  m_column->entries().at(7)->click();
  QCOMPARE(log.lines, QStringList{"type pc"});
}

void LeftWidgetTest::clientSubEntryEmitsPathChange() {
  loadClients(sevenClients());
  ColumnLog log(m_column);
  auto* pc1 = qobject_cast<QPushButton*>(
      m_column->clientList()->itemWidget(m_column->clientList()->item(0)));
  QVERIFY(pc1);
  pc1->click();
  // The first path carries the client's uuid and no closing slash, the second its display name
  // with one; 3 is the work station code of PC backups.
  QCOMPARE(log.lines, QStringList{QStringLiteral("path backup/uuid-pc1 backup/PC-1/ 3 %1")
                                      .arg(code(PathChangedReason::kCrumb))});
}

void LeftWidgetTest::clientListRequest_data() {
  QTest::addColumn<int>("one");
  QTest::addColumn<int>("two");
  QTest::addColumn<QString>("order");
  // Sort type one picks the field and two the direction, 0 ascending and 1 descending. Duration
  // has no order of its own in this request and goes out as "none".
  QTest::newRow("name asc") << 0 << 0 << "name_asc";
  QTest::newRow("time desc") << 1 << 1 << "time_desc";
  QTest::newRow("size asc") << 2 << 0 << "size_asc";
  QTest::newRow("duration") << 3 << 0 << "none";
}

void LeftWidgetTest::clientListRequest() {
  QFETCH(int, one);
  QFETCH(int, two);
  m_config.sorttypeone = one;
  m_config.sorttypetwo = two;
  QSignalSpy requested(m_column, &LeftWidget::clientListRequested);
  m_column->entries().at(0)->click();
  QCOMPARE(requested.count(), 1);
  // The signal is out by the time click() returns, but the request reaches the server later, so it
  // is waited for.
  QTRY_COMPARE(m_server->requests().size(), 1);
  const QJsonObject params = m_server->requests().first().value("params").toObject();
  QCOMPARE(params.value("area").toInt(), 0);
  QCOMPARE(params.value("client").toArray(), QJsonArray{"win"});
  QVERIFY(!params.contains("path"));
  QCOMPARE(params.value("ftype").toString(), QStringLiteral("all"));
  QCOMPARE(params.value("num").toInt(), 200);
  QCOMPARE(params.value("page").toInt(), 0);
  QFETCH(QString, order);
  QCOMPARE(params.value("order").toString(), order);
}

void LeftWidgetTest::clientRowsAndDpi() {
  loadClients(sevenClients());
  QListWidget* list = m_column->clientList();
  // Seven rows of 36 px would take 252 px; the list stops at five, 5 * 36 = 180.
  QCOMPARE(list->size(), QSize(163, 180));
  auto button = [list](int row) {
    return qobject_cast<QPushButton*>(list->itemWidget(list->item(row)));
  };
  QCOMPARE(button(0)->objectName(), QStringLiteral("uuid-pc1"));
  QCOMPARE(list->item(0)->data(Qt::UserRole).toString(), QStringLiteral("uuid-pc1"));
  QCOMPARE(button(6)->toolTip(), QStringLiteral("PC-9 已注销"));
  QCOMPARE(button(6)->text(), QStringLiteral("PC-9 已注销"));
  QCOMPARE(button(6)->property("showpath").toString(), QStringLiteral("PC-9"));
  QCOMPARE(button(6)->property("ignore").toInt(), 1);
  QCOMPARE(button(6)->property("superior").toString(), QStringLiteral("pcclient"));
  QVERIFY(button(6)->styleSheet().contains("padding-left:60px;"));
  QCOMPARE(list->item(0)->sizeHint(), QSize(163, 36));
  QCOMPARE(list->currentRow(), -1);

  m_column->setDpiScale(1.5);
  // Rows already loaded are rescaled without a new request: 163 * 1.5 = 244.5 is cut to 244, a row
  // grows from 36 to 54 and the left padding from 60 to 90.
  QCOMPARE(list->size(), QSize(244, 5 * 54));
  QCOMPARE(list->item(0)->sizeHint(), QSize(232, 54));
  QVERIFY(button(0)->styleSheet().contains("padding-left:90px;"));
  QCOMPARE(m_column->width(), 247);
  QCOMPARE(m_column->entries().at(0)->size(), QSize(246, 54));
}

void LeftWidgetTest::clientListEmptyOrFailed() {
  loadClients(sevenClients());
  // A failed request keeps the rows already shown.
  m_server.reset();
  m_server = std::make_unique<ScriptedServer>([](const QJsonObject&) { return QByteArray(); });
  std::unique_ptr<QSignalSpy> failed;
  // The spy has to sit on the thread before it can fail, so it is made in the handler that
  // announces the request. The loadClients call further down runs this handler again and replaces
  // the spy, which is why `failed` must stay in scope until the end.
  connect(m_column, &LeftWidget::clientListRequested, this, [&failed](FileInfoListThread* thread) {
    failed = std::make_unique<QSignalSpy>(thread, &FileInfoListThread::myerror);
  });
  m_column->refreshAfterLogin();
  QVERIFY(failed);
  QTRY_COMPARE(failed->count(), 1);
  // One more round of events lets anything the column queued in reply to the error run before the
  // rows are counted; a late clearing would otherwise go unseen.
  QCoreApplication::processEvents();
  QCOMPARE(m_column->clientList()->count(), 7);

  loadClients(QJsonArray{});
  QCOMPARE(m_column->clientList()->height(), 0);
}

void LeftWidgetTest::clientRowsFromOddEntries() {
  const QString longName(300, QChar(0x540D));
  QJsonArray rows;
  // An entry without a uuid still gets its row, with an empty object name, so the rows after it
  // keep their places.
  rows << QJsonObject{{"name", "no uuid"}, {"path", "backup"}, {"type", "dir"}};
  rows << clientRow("uuid-a", "a/b/c");
  rows << clientRow("uuid-long", longName);
  loadClients(rows);
  QListWidget* list = m_column->clientList();
  auto* noUuid = qobject_cast<QPushButton*>(list->itemWidget(list->item(0)));
  QCOMPARE(noUuid->objectName(), QString());
  auto* slash = qobject_cast<QPushButton*>(list->itemWidget(list->item(1)));
  QCOMPARE(slash->toolTip(), QStringLiteral("a/b/c"));
  auto* longRow = qobject_cast<QPushButton*>(list->itemWidget(list->item(2)));
  QCOMPARE(longRow->toolTip(), longName);
  QVERIFY(longRow->text().contains(QChar(0x2026)));
  // Of the 163 px of a row, 60 are left padding and 10 more stay free, so the shortened text,
  // ellipsis (U+2026) included, has 93 px at most.
  QVERIFY(longRow->fontMetrics().horizontalAdvance(longRow->text()) <= 163 - 60 - 10);
}

void LeftWidgetTest::selectEntryForPath_data() {
  QTest::addColumn<QString>("showpath");
  QTest::addColumn<int>("work");
  QTest::addColumn<QString>("checked");  // object name of the checked button
  // The same "backup/" comes with 0 and with 3: the work station, not the path, decides between
  // the mobile and the PC entry.
  QTest::newRow("mobile") << "backup/" << 0 << "mobile";
  QTest::newRow("safebox") << "safebox/x/" << 2 << "safebox";
  QTest::newRow("share") << "share/docs/" << 1 << "pc";
  QTest::newRow("pc root") << "backup/" << 3 << "pcclient";
  QTest::newRow("pc client folder") << "backup/PC-1/D/" << 3 << "uuid-pc1";
  // A deregistered client matches no button, so the expected "pc" is the share entry the test
  // starts from, left checked.
  QTest::newRow("deregistered client") << "backup/PC-9/" << 3 << "pc";
}

void LeftWidgetTest::selectEntryForPath() {
  QFETCH(QString, showpath);
  QFETCH(int, work);
  QFETCH(QString, checked);
  loadClients(sevenClients());
  // loadClients leaves pcclient checked. Moving to the share entry first makes the "pc root" row a
  // real change and gives the deregistered client's row a known entry to stay on.
  m_column->selectEntryForPath("share/", WorkStation::kShare);
  ColumnLog log(m_column);
  m_column->selectEntryForPath(showpath, workStationOf(work));
  QCOMPARE(log.lines, QStringList{});
  QList<QAbstractButton*> on;
  // The search takes in the entries and the client rows together, so a client left checked beside
  // an entry is caught as well.
  for (QAbstractButton* b : m_column->findChildren<QAbstractButton*>()) {
    if (b->isChecked()) on << b;
  }
  QCOMPARE(on.size(), 1);
  QCOMPARE(on.first()->objectName(), checked);
}

void LeftWidgetTest::diskBlock_data() {
  QTest::addColumn<double>("total");
  QTest::addColumn<double>("free");
  QTest::addColumn<int>("bar");
  QTest::addColumn<QString>("left");
  QTest::addColumn<QString>("right");
  QTest::addColumn<bool>("warning");
  // The bar shows the used share and the left text the free space: 10 GiB free of 100 gives 90 and
  // "可用10.0GB". The warning is on at 10 free and off at 20; these rows do not fix where between
  // them it changes.
  QTest::newRow("10 of 100") << 100 * kGiB << 10 * kGiB << 90 << "可用10.0GB"
                             << "/srv盘共 100.0GB" << true;
  QTest::newRow("20 of 100") << 100 * kGiB << 20 * kGiB << 80 << "可用20.0GB"
                             << "/srv盘共 100.0GB" << false;
  QTest::newRow("30 of 100") << 100 * kGiB << 30 * kGiB << 70 << "可用30.0GB"
                             << "/srv盘共 100.0GB" << false;
}

void LeftWidgetTest::diskBlock() {
  QFETCH(double, total);
  QFETCH(double, free);
  QFETCH(bool, warning);
  // Start from the warning state so the normal case has to clear it.
  m_total = 100 * kGiB;
  m_free = 1 * kGiB;
  m_column->OnBackupDirChangedSlot(QString());
  m_total = total;
  m_free = free;
  m_column->OnBackupDirChangedSlot(QString());
  // The folder measured comes from the settings, not from the slot's argument, which is empty
  // here; the configured "\srv\store\" arrives with its backslashes turned into "/".
  QCOMPARE(m_measured.last(), QStringLiteral("/srv/store/"));
  QFETCH(int, bar);
  QFETCH(QString, left);
  QFETCH(QString, right);
  QCOMPARE(m_column->diskBar()->value(), bar);
  QCOMPARE(m_column->usedLabel()->text(), left);
  QCOMPARE(m_column->totalLabel()->text(), right);
  QCOMPARE(m_column->warningLabel()->text(),
           warning ? QStringLiteral("本地可用空间不足，\r\n请扩充空间后再行使用") : QString());
  QCOMPARE(m_column->diskBar()->styleSheet().contains("#CF392C"), warning);
}

void LeftWidgetTest::diskTimerStartsOnce() {
  QCOMPARE(m_column->usedLabel()->text(), QStringLiteral("已用"));
  QCOMPARE(m_column->totalLabel()->text(), QStringLiteral("可用"));
  QVERIFY(!m_column->diskTimer()->isActive());
  m_total = 100 * kGiB;
  m_free = 50 * kGiB;
  m_column->OnBackupDirChangedSlot("a");
  m_column->OnBackupDirChangedSlot("b");
  QCOMPARE(m_measured.size(), 2);
  QVERIFY(m_column->diskTimer()->isActive());
  QCOMPARE(m_column->diskTimer()->interval(), 30000);

  // Failures and an empty volume leave the block as it was, with one debug line each.
  for (auto [ok, total] : {std::pair{false, 100 * kGiB}, std::pair{true, 0.0}}) {
    m_measureOk = ok;
    m_total = total;
    // Has to stand before the call, once for each call: Qt Test fails the test when an announced
    // message does not come.
    QTest::ignoreMessage(QtDebugMsg, "GetDiskSpace error!");
    m_column->OnBackupDirChangedSlot(QString());
    QCOMPARE(m_column->diskBar()->value(), 50);
    QCOMPARE(m_column->usedLabel()->text(), QStringLiteral("可用50.0GB"));
  }
  // Free above total: nothing to crash on.
  m_measureOk = true;
  m_total = 10 * kGiB;
  m_free = 20 * kGiB;
  m_column->OnBackupDirChangedSlot(QString());
}

// At every scale the disk block's texts keep their 7 pt (the screen's DPI sizes them) and stay
// whole in their labels with a gap between the two; a mount point too long for its line shows
// its last folder or nothing, never a cut path, and the whole line is in the tip.
void LeftWidgetTest::diskLabelsFollowScale() {
  m_main->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
  m_total = 100 * kGiB;
  m_free = 10 * kGiB;
  const QString rest = QStringLiteral("盘共 100.0GB");
  const QList<QLabel*> labels = {m_column->usedLabel(), m_column->totalLabel()};
  for (const QString& mount :
       {QStringLiteral("/srv"), QStringLiteral("/tmp/pytest-of-root/pytest-7/test_x0/store"),
        QStringLiteral("/var/lib/store/") + QString(40, QLatin1Char('m'))}) {
    m_mount = mount;
    for (double scale : {1.0, 2.0, 1.0}) {
      m_column->setDpiScale(scale);
      m_column->OnBackupDirChangedSlot(QString());
      // New texts and sizes only post a layout request. Delivering it now gives the labels their
      // final widths; without it the checks below could measure the geometry of the previous
      // round.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      int texts = 0;
      for (QLabel* label : labels) {
        QCOMPARE(label->font().pointSizeF(), 7.0);
        QCOMPARE(label->height(), int(18 * scale));
        const int width = label->fontMetrics().horizontalAdvance(label->text());
        QVERIFY2(width <= label->width(),
                 qPrintable(QString("%1 in %2 px").arg(label->text()).arg(label->width())));
        texts += width;
      }
      // At scale 1.0 the row is 145 px and the gap 10 px; at 2.0 both texts plus 20 px must fit
      // into 290 px.
      QVERIFY2(texts + int(10 * scale) <= int(145 * scale),
               qPrintable(QString("%1 px of text in a %2 px row").arg(texts).arg(145 * scale)));
      const QString shown = m_column->totalLabel()->text();
      const QString last = mount.section(QLatin1Char('/'), -1);
      // Which form appears depends on the font's widths, so the middle mount may show whole, as
      // "store" or not at all. Only the ends are fixed below: "/srv" always fits, and the forty
      // letters never do, not even as a last folder. The tip is filled just when something was
      // left out.
      QVERIFY2(shown == mount + rest || shown == last + rest || shown == rest, qPrintable(shown));
      QCOMPARE(m_column->totalLabel()->toolTip(), shown == mount + rest ? QString() : mount + rest);
      if (mount == QLatin1String("/srv")) QCOMPARE(shown, mount + rest);
      if (mount.endsWith(QLatin1String("mmmm"))) QCOMPARE(shown, rest);
    }
  }
}

void LeftWidgetTest::guideRectangles() {
  loadClients(sevenClients());
  m_main->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
  const QList<XPushButton*>& e = m_column->entries();
  auto mapped = [this](QWidget* w) { return QRect(w->mapTo(m_main.get(), QPoint()), w->size()); };
  QCOMPARE(m_column->safeboxEntryRect(), mapped(e[6]));
  QCOMPARE(m_column->shareEntryRect(), mapped(e[7]));
  const QRect pc = m_column->pcBackupEntryRect();
  QCOMPARE(pc.topLeft(), mapped(e[0]).topLeft());
  QCOMPARE(pc.width(), 164);
  // Down to 5 px above the separator under the client list, so it covers the list.
  const QRect list = mapped(m_column->clientList());
  QVERIFY(pc.bottom() >= list.bottom());
  // y + height is one past QRect::bottom(). The separator lies 10 px below the list and the
  // rectangle ends 5 px short of it, so it reaches 5 px under the list.
  QCOMPARE(pc.y() + pc.height(), list.y() + list.height() + 10 - 5);  // spacing 10
  const QRect mobile = m_column->mobileBackupEntryRect();
  QCOMPARE(mobile.topLeft(), mapped(e[1]).topLeft());
  // The same 5 px, here above the safebox entry, which the mobile rectangle leaves out.
  QCOMPARE(mobile.y() + mobile.height(), mapped(e[6]).top() - 5);
}

void LeftWidgetTest::entryLeftAfterDoubleClickStaysDrawn_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<int>("next");  // the entry clicked after the double click
  QTest::newRow("移动端备份, 1.0") << 1.0 << 1;
  QTest::newRow("电脑端备份, 1.0") << 1.0 << 0;
  QTest::newRow("移动端备份, 2.0") << 2.0 << 1;
}

// With 移动端备份 open, a double click on 服务器端共享 closes the mobile group, which moves the
// entry up from under the pointer; once another entry is chosen, 服务器端共享 is drawn as it is
// after the mouse passed over it, never blank.
void LeftWidgetTest::entryLeftAfterDoubleClickStaysDrawn() {
  QFETCH(double, scale);
  QFETCH(int, next);
  m_column->setDpiScale(scale);
  m_main->resize(int(800 * scale), int(1000 * scale));
  m_column->resize(m_column->width(), m_main->height());
  m_main->show();
  QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
  const QList<XPushButton*>& e = m_column->entries();
  XPushButton* share = e[7];
  // Each click goes to the entry under the pointer; no enter or leave comes, as when the column
  // moves an entry from under a still pointer.
  const auto click = [](QWidget* entry) {
    QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
  };
  const auto doubleClick = [&click](QWidget* entry) {
    click(entry);
    QTest::mouseDClick(entry, Qt::LeftButton, {}, entry->rect().center());
    QTest::mouseRelease(entry, Qt::LeftButton, {}, entry->rect().center());
  };
  click(e[1]);
  QTRY_VERIFY(m_column->mobileGroup()->isVisible());
  // Taken while the mobile group is open. The entry may move only some time after the double
  // click, so the move is awaited before the next click.
  const int shareTop = share->y();
  doubleClick(share);
  QVERIFY(share->isChecked());
  QTRY_VERIFY(share->y() < shareTop);
  click(e[next]);
  QVERIFY(e[next]->isChecked());
  QVERIFY(!share->isChecked());

  auto bright = [](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) count += qGray(image.pixel(x, y)) > 160;
    return count;
  };
  const QImage drawn = m_column->grab(share->geometry()).toImage();
  // The leave event brings the entry to the state it has after the mouse passed over it, which
  // serves as the reference picture. `drawn` must be grabbed before it, since the event may
  // repaint a blank entry.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(share, &leave);
  const QImage afterPassing = m_column->grab(share->geometry()).toImage();
  // Checked apart from the comparison because two blank pictures would be equal too.
  QVERIFY2(bright(drawn) > 0, "服务器端共享 is blank");
  QVERIFY(drawn == afterPassing);
}

QTEST_MAIN(LeftWidgetTest)
#include "left_widget_qtest.moc"
