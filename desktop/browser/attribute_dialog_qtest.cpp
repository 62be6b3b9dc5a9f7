// The attributes dialog: the location by area before and after the server's answer, the
// requests it sends (or not), a folder's totals and failed or odd answers, the time field,
// sizes by scale, the selection rule and eliding.
#include <QDateTime>
#include <QLabel>
#include <QtTest>

#include "desktop/browser/attribute_dialog.h"
#include "desktop/browser/fake_host.h"
#include "desktop/browser/nav_test_support.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/worker_threads_testing.h"
#include "desktop/widgets/widget_kit.h"

using namespace nav_testing;
using VarnekPC::FileInfo;

namespace {
// The size of 2048 shows as "2.00KB". `showtime` is 1600000000 seconds, the value that timeField()
// expects to see formatted.
FileInfo item(const QString& name, const QString& showpath, const QString& path, bool dir = false) {
  FileInfo info;
  info.name = name;
  info.showpath = showpath;
  info.path = path;
  info.isdir = dir;
  info.type = dir ? QStringLiteral("dir") : QStringLiteral("pic");
  info.size = 2048;
  info.showtime = 1.6e9;
  return info;
}
}  // namespace

// Runs real dialogs against a fake host and a scripted server. QtTest calls init() and cleanup()
// around each data row, so every row starts with scale 1.0 and the default answer, and its request
// threads are waited for before the next one. Tests that need another answer replace the server
// before they open a dialog, because the constructor sends the request.
class AttributeDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initWidgetKit(); }
  void init();
  void cleanup();
  void locationOfFiles_data();
  void locationOfFiles();
  void folderTotals_data();
  void folderTotals();
  void timeField();
  void sizesAndCloseImages_data();
  void sizesAndCloseImages();
  void selectionAndEliding();

 private:
  std::unique_ptr<AttributeDialog> open(const FileInfo& info, bool timeline = false) {
    return std::make_unique<AttributeDialog>(context(), info, QPixmap(), timeline, nullptr);
  }
  // The dialog keeps these pointers, which stay valid because the members outlive the dialogs, all
  // of them local to a test.
  AttributeDialog::Context context() { return {&m_host, &m_config, &m_errors}; }
  void answer(const QByteArray& body) {
    // The old server goes before the new one is built; assigning alone would have both alive for a
    // moment.
    m_server.reset();
    // The handler holds its own copy of `body`, since it runs after this function has returned.
    m_server = std::make_unique<ScriptedServer>([body](const QJsonObject&) { return body; });
  }

  FakeHost m_host;
  SettingsStore m_config;
  ErrorHandle m_errors;
  std::unique_ptr<ScriptedServer> m_server;
  worker_testing::ThreadMark m_threads;  // the dialog's requests delete themselves
};

// Requests still out end before the seam answering them goes.
void AttributeDialogTest::cleanup() {
  QVERIFY2(m_threads.settle(), m_threads.stillRunning());
  m_server.reset();
}

void AttributeDialogTest::init() {
  m_threads.mark();
  pointAtLoopback(m_config);
  m_config.dpiscale = 1.0;
  // This answer fits a file's request; folderTotals() puts its own in place.
  answer(okAnswer({{"path", "PC-1\\D\\a.jpg"}, {"name", "a.jpg"}}));
}

void AttributeDialogTest::locationOfFiles_data() {
  QTest::addColumn<QString>("showpath");
  QTest::addColumn<QString>("path");
  QTest::addColumn<int>("work");
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("requested");  // empty: no request
  QTest::addColumn<QString>("after");
  // Before the answer, "backup" gives way to the area name and the slashes stay. Afterwards the
  // same area name is joined by a backslash to the path the server sent.
  QTest::newRow("pc backup") << "backup/PC-1/D/a.jpg"
                             << "backup/pc1/D/a.jpg" << 3 << "电脑端备份/PC-1/D/a.jpg"
                             << "backup\\pc1\\D\\a.jpg"
                             << "电脑端备份\\PC-1\\D\\a.jpg";
  // Work station 0 gives the mobile wording for the same "backup/" prefix. The scripted answer is
  // the same for each row, so the path afterwards is the computer's and only the area name
  // differs.
  QTest::newRow("mobile picture") << "backup/Fay-u1/图片/a.jpg"
                                  << "backup/u1/a.jpg" << 0 << "移动端备份/Fay-u1/图片/a.jpg"
                                  << "backup\\u1\\a.jpg"
                                  << "移动端备份\\PC-1\\D\\a.jpg";
  // The item's path is expected rather than its showpath, and no request, so the text is the same
  // before and after.
  QTest::newRow("share") << "share/S/c.txt"
                         << "/srv/S/c.txt" << 1 << "/srv/S/c.txt"
                         << ""
                         << "/srv/S/c.txt";
  // Cutting 7 characters from "safebox/Phone/d.jpg" leaves "/Phone/d.jpg" behind the area's
  // wording.
  QTest::newRow("safebox") << "safebox/Phone/d.jpg"
                           << "safebox/u1/d.jpg" << 2 << "保险箱/Phone/d.jpg"
                           << ""
                           << "保险箱/Phone/d.jpg";
  // A prefix that matches no area leaves the showpath as it is. No area name is stored then, so
  // the server's path later stands alone.
  QTest::newRow("other prefix") << "odd/x.jpg"
                                << "odd/x.jpg" << 3 << "odd/x.jpg"
                                << "odd\\x.jpg"
                                << "PC-1\\D\\a.jpg";
}

void AttributeDialogTest::locationOfFiles() {
  QFETCH(QString, showpath);
  QFETCH(QString, path);
  QFETCH(int, work);
  QFETCH(QString, before);
  QFETCH(QString, requested);
  QFETCH(QString, after);
  m_host.setLocation("backup/", "backup/", work, 7);
  // Hold the answer back until the first location has been seen.
  QSemaphore release;
  const QByteArray body = okAnswer({{"path", "PC-1\\D\\a.jpg"}, {"name", "a.jpg"}});
  m_server.reset();
  m_server = std::make_unique<ScriptedServer>([&release, body](const QJsonObject&) {
    // This blocks the request's thread, not the window thread, so the checks after open() go on.
    release.acquire();
    return body;
  });
  auto dialog = open(item("a.jpg", showpath, path));
  QCOMPARE(dialog->location(), before);
  QCOMPARE(dialog->valueLabel("location")->toolTip(), before);
  release.release();
  if (requested.isEmpty()) {
    // All request threads have to be finished before counting; a count of 0 taken earlier could
    // miss a request still on its way.
    QVERIFY2(m_threads.settle(), m_threads.stillRunning());
    QCOMPARE(m_server->requests().size(), 0);
  } else {
    // The request is sent from another thread, so its arrival is waited for.
    QTRY_COMPARE(m_server->requests().size(), 1);
    const QJsonObject params = m_server->requests().first().value("params").toObject();
    QCOMPARE(params.value("cmd").toString(), QStringLiteral("attributes"));
    QCOMPARE(params.value("path").toString(), requested);
  }
  // The waiting loop processes events, and that is what delivers the thread's answer to the
  // dialog. Rows without a request pass at once.
  QTRY_COMPARE(dialog->location(), after);
  // The dialog is never shown here, so isVisible() would be false for any label. isVisibleTo()
  // tells whether the row itself was hidden.
  QVERIFY(!dialog->valueLabel("dirs")->isVisibleTo(dialog.get()));
}

void AttributeDialogTest::folderTotals_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QStringList>("values");  // size, dirs, files
  const QString counting = "计算中...";
  // 1536 / 1024 = 1.5, shown with two decimals.
  QTest::newRow("totals") << okAnswer({{"size", 1536}, {"dirs", 2}, {"files", 7}})
                          << QStringList{"1.50KB", "2", "7"};
  // Numbers sent as JSON strings count like plain ones.
  QTest::newRow("numeric texts") << okAnswer({{"size", "2048"}, {"dirs", "3"}, {"files", "4"}})
                                 << QStringList{"2.00KB", "3", "4"};
  // Negative counts reach the labels unchanged.
  QTest::newRow("negative counts")
      << okAnswer({{"size", 0}, {"dirs", -1}, {"files", -5}}) << QStringList{"0B", "-1", "-5"};
  // From here on no row brings usable totals, so the placeholder texts must stay as they are.
  QTest::newRow("refused") << QByteArray(R"({"result":false,"code":-1,"msg":"no"})")
                           << QStringList{counting, counting, counting};
  QTest::newRow("not json") << QByteArray("<html>") << QStringList{counting, counting, counting};
  QTest::newRow("no connection") << QByteArray() << QStringList{counting, counting, counting};
}

void AttributeDialogTest::folderTotals() {
  QFETCH(QByteArray, body);
  QFETCH(QStringList, values);
  answer(body);
  // This is the share area, where a file would send nothing; the request seen below is sent
  // because the item is a folder.
  m_host.setLocation("/srv/data/", "share/", 1, 5);
  auto dialog = open(item("S", "share/S/", "/srv/data/S", true));
  const QString counting = "计算中...";
  // No events have been processed since the constructor, so the placeholders are still there
  // however fast the server is.
  QCOMPARE(dialog->valueLabel("size")->text(), counting);
  QCOMPARE(dialog->valueLabel("dirs")->text(), counting);
  QCOMPARE(dialog->valueLabel("files")->text(), counting);
  // The label's parent is the row widget that startRequests() shows, caption included.
  QVERIFY(dialog->valueLabel("dirs")->parentWidget()->isVisibleTo(dialog.get()));
  QVERIFY(dialog->valueLabel("files")->parentWidget()->isVisibleTo(dialog.get()));
  QTRY_COMPARE(m_server->requests().size(), 1);
  QCOMPARE(m_server->requests().first().value("params").toObject().value("path").toString(),
           QStringLiteral("/srv/data/S"));
  // The answer is in once the request's thread has ended and what it queued was delivered.
  QVERIFY2(m_threads.settle(), m_threads.stillRunning());
  QCOMPARE((QStringList{dialog->valueLabel("size")->text(), dialog->valueLabel("dirs")->text(),
                        dialog->valueLabel("files")->text()}),
           values);
}

void AttributeDialogTest::timeField() {
  // Safebox files send no request, so the labels are final as soon as the dialog is built.
  m_host.setLocation("safebox/", "safebox/", 2, 6);
  FileInfo info = item("a.jpg", "safebox/Phone/a.jpg", "safebox/u1/a.jpg");
  info.sttime = 0;
  // The expected text is formatted in local time just as the dialog does it, so the test holds in
  // any time zone.
  const QString date =
      QDateTime::fromSecsSinceEpoch(1600000000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  QCOMPARE(open(info, true)->valueLabel("time")->text(), QStringLiteral("未知时间"));
  QCOMPARE(open(info, false)->valueLabel("time")->text(), date);
  // With a known `sttime` the date must still be that of `showtime`, though the two differ by
  // 100000000 seconds.
  info.sttime = 1.5e9;
  QCOMPARE(open(info, true)->valueLabel("time")->text(), date);
  QCOMPARE(open(info, false)->valueLabel("size")->text(), QStringLiteral("2.00KB"));
}

void AttributeDialogTest::sizesAndCloseImages_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<QSize>("size");
  QTest::addColumn<QString>("close");
  QTest::newRow("1.0") << 1.0 << QSize(400, 320) << ":/title/Title/close.png";
  // This row holds the limit: 1.5 scales the window to 600 x 480 but keeps the ordinary close
  // image.
  QTest::newRow("1.5") << 1.5 << QSize(600, 480) << ":/title/Title/close.png";
  QTest::newRow("2.0") << 2.0 << QSize(800, 640) << ":/title/Title/close_2x.png";
}

void AttributeDialogTest::sizesAndCloseImages() {
  QFETCH(double, scale);
  // The scale is read once, in the dialog's constructor, so it is set before open().
  m_config.dpiscale = scale;
  m_host.setLocation("safebox/", "safebox/", 2, 6);
  auto dialog = open(item("a.jpg", "safebox/Phone/a.jpg", "safebox/u1/a.jpg"));
  QFETCH(QSize, size);
  QFETCH(QString, close);
  QCOMPARE(dialog->size(), size);
  QCOMPARE(dialog->closeImage(), close);
  // The title strip is painted 30 x scale high in #050505 over the #333134 body.
  dialog->show();
  const QImage shot = dialog->grab().toImage();
  const int strip = int(30 * scale);
  // At scale 1.0 the strip covers rows 1 to 30, so row 29 lies in it and row 33 below it. The
  // middle column falls in the gap between title and close button, and column 3 is clear of both
  // the border and the icon.
  QCOMPARE(QColor(shot.pixel(dialog->width() / 2, strip - 1)), QColor("#050505"));
  QCOMPARE(QColor(shot.pixel(3, strip + 3)), QColor("#333134"));
}

void AttributeDialogTest::selectionAndEliding() {
  m_host.setLocation("safebox/", "safebox/", 2, 6);
  const FileInfo a = item("a.jpg", "safebox/Phone/a.jpg", "safebox/u1/a.jpg");
  // Two equal items still count as two, so there is no dialog.
  QVERIFY(!AttributeDialog::forSelection(context(), {a, a}, nullptr));
  QVERIFY(!AttributeDialog::forSelection(context(), {}, nullptr));
  // At 172 characters the name cannot fit the label's 200 pixels.
  const QString longName = QString(80, 'x') + "-middle-" + QString(80, 'y') + ".jpg";
  auto dialog = AttributeDialog::forSelection(
      context(), {item(longName, "safebox/Phone/" + longName, "safebox/u1/" + longName)}, nullptr);
  QVERIFY(dialog);
  QLabel* name = dialog->valueLabel("name");
  QCOMPARE(name->toolTip(), longName);
  // The visible text must keep both ends and have the ellipsis (U+2026) between them, while the
  // tooltip above has the full name.
  QVERIFY(name->text().startsWith("xxx"));
  QVERIFY(name->text().endsWith(".jpg"));
  QVERIFY(name->text().contains(QChar(0x2026)));
}

QTEST_MAIN(AttributeDialogTest)
#include "attribute_dialog_qtest.moc"
