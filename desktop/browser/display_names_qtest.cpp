// Names with bidirectional controls, invisible characters or line separators, as a phone or a PC
// may send them: every place of the browser that draws a file or client name shows them as their
// codes instead of obeying them, so "a\u202Efdp.txt" no longer reads "atxt.pdf",
// "zwsp_a\u200B.txt" no longer looks like "zwsp_a.txt" and no name breaks over two lines; the
// name in requests stays as it is. Each test runs for every name of the table. The tool bar's
// device filter and the title bar are walked in desktop/shell/chrome/chrome_names_qtest.
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/browser/attribute_dialog.h"
#include "desktop/browser/display_names_test_support.h"
#include "desktop/browser/fake_host.h"
#include "desktop/browser/file_view.h"
#include "desktop/browser/left_widget.h"
#include "desktop/browser/listing_status.h"
#include "desktop/browser/model_test_support.h"
#include "desktop/browser/nav_test_support.h"
#include "desktop/browser/time_axis_list_model.h"
#include "desktop/browser/view_test_support.h"
#include "desktop/foundation/icon_loader_thread.h"
#include "desktop/foundation/worker_threads_testing.h"
#include "desktop/widgets/ppush_button.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/widget_kit.h"
#include "desktop/widgets/xpush_button.h"

using browser_testing::fileRow;
using display_names_testing::Names;
using display_names_testing::rowNames;
using VarnekPC::FileInfo;

namespace {

// The whole widget, or `rect` of it.
QImage grabbed(QWidget* widget, const QRect& rect = QRect(QPoint(0, 0), QSize(-1, -1))) {
  return widget->grab(rect).toImage();
}

}  // namespace

class DisplayNamesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase_data() { display_names_testing::addNameRows(); }
  void initTestCase() {
    browser_testing::useTestFolders(m_dir);
    initWidgetKit();
  }
  void init() { m_threads.mark(); }
  void cleanup() { QVERIFY2(m_threads.settle(), m_threads.stillRunning()); }

  void iconGridDrawsTheControl();
  void viewTextsShowTheControl_data();
  void viewTextsShowTheControl();
  void pathCrumbDrawsTheControl();
  void attributesShowItRequestsKeepIt();
  void messageBoxShowsTheControl();
  void clientColumnShowsTheControl();

 private:
  QTemporaryDir m_dir;
  SettingsStore m_config;
  WidgetKit m_kit{&m_config};  // serves every window of the test
  worker_testing::ThreadMark m_threads;
};

// Three folders, same icon, so their cells differ only by the name drawn: the spoof's cell is
// the picture of its shown form, not of the look-alike's.
void DisplayNamesTest::iconGridDrawsTheControl() {
  const Names n = rowNames();
  FakeHost host;
  host.setLocation("share/", "share/", 1, 5);
  ErrorHandle errors;
  view_testing::RecordingActions actions;
  m_config.showmode = 0;
  m_config.dpiscale = 1.0;
  nav_testing::pointAtLoopback(m_config);
  QWidget pane;
  pane.resize(700, 500);
  auto* view = new FileView(&host, &actions, &m_config, &errors, &pane);
  view->setGeometry(0, 0, 700, 500);
  pane.show();
  QVERIFY(QTest::qWaitForWindowExposed(&pane));
  const VarnekPC::FileInfoList rows{fileRow(n.spoof, true), fileRow(n.shown, true),
                                    fileRow(n.lookAlike, true)};
  QMetaObject::invokeMethod(view->fileModel(), "getfiles", Qt::DirectConnection,
                            Q_ARG(QVariant, QVariant::fromValue(rows)), Q_ARG(int, 1));
  view->doItemsLayout();
  QPointer<IconLoaderThread> loader = view->currentIconLoader();
  QTRY_VERIFY(loader.isNull());
  FileModel* model = view->fileModel();
  QCOMPARE(model->rowCount(), 3);
  QCOMPARE(model->fileAt(0).name, n.spoof);  // the model keeps the name
  QImage cells[3];
  for (int row = 0; row < 3; ++row)
    cells[row] = grabbed(view->viewport(), view->visualRect(model->index(row, 0)));
  QCOMPARE(cells[0], cells[1]);
  QVERIFY(cells[0] != cells[2]);
}

// What the views, the timeline and their tool tips draw, in grid and list modes.
void DisplayNamesTest::viewTextsShowTheControl_data() {
  QTest::addColumn<QString>("where");
  QTest::addColumn<int>("showmode");
  QTest::addColumn<int>("role");
  QTest::newRow("grid name") << "files" << 0 << int(Qt::DisplayRole);
  QTest::newRow("grid tool tip") << "files" << 0 << int(Qt::ToolTipRole);
  QTest::newRow("list name") << "files" << 1 << int(Qt::DisplayRole);
  QTest::newRow("timeline name") << "timeline" << 0 << int(Qt::DisplayRole);
  QTest::newRow("timeline tool tip") << "timeline" << 0 << int(Qt::ToolTipRole);
}

void DisplayNamesTest::viewTextsShowTheControl() {
  const Names n = rowNames();
  QFETCH(QString, where);
  QFETCH(int, showmode);
  QFETCH(int, role);
  QString text;
  FileInfo file = fileRow(n.spoof);
  file.showtime = file.sttime = 1.6e9;
  if (where == "files") {
    browser_testing::ModelRig rig;
    rig.config.showmode = showmode;
    rig.setRows({file});
    text = rig.model->data(rig.model->index(0, 0), role).toString();
    QCOMPARE(rig.model->fileAt(0).name, n.spoof);
  } else {
    FakeHost host;
    SettingsStore config;
    TimeAxisListModel model(nullptr, &host, &config);
    model.appendFiles({file});
    text = model.data(model.index(0, 0), role).toString();
  }
  QVERIFY2(text.contains(n.shown), qPrintable(text));
  QVERIFY(!text.contains(n.hidden));
}

// The crumb draws the name with the control shown and keeps the name for the path it opens.
void DisplayNamesTest::pathCrumbDrawsTheControl() {
  const Names n = rowNames();
  QWidget pane;
  auto* spoof = new PPushButton(n.spoof, 1.0, &pane);
  auto* lookAlike = new PPushButton(n.lookAlike, 1.0, &pane);
  auto* shown = new PPushButton(n.shown, 1.0, &pane);
  lookAlike->move(0, 30);
  shown->move(0, 60);
  pane.show();
  QVERIFY(QTest::qWaitForWindowExposed(&pane));
  QCOMPARE(spoof->fullText(), n.spoof);
  QCOMPARE(spoof->size(), shown->size());
  QCOMPARE(grabbed(spoof), grabbed(shown));
  QVERIFY(grabbed(spoof) != grabbed(lookAlike));
}

// The attributes dialog shows the name and location with the control shown; its request asks
// for the file by its own name.
void DisplayNamesTest::attributesShowItRequestsKeepIt() {
  const Names n = rowNames();
  FakeHost host;
  host.setLocation("backup/", "backup/", 3, 7);
  SettingsStore config;
  nav_testing::pointAtLoopback(config);
  config.dpiscale = 1.0;
  ErrorHandle errors;
  nav_testing::ScriptedServer server([spoof = n.spoof](const QJsonObject&) {
    return nav_testing::okAnswer({{"path", "PC-1\\D\\" + spoof}, {"name", spoof}});
  });
  FileInfo item = fileRow(n.spoof);
  item.showpath = "backup/PC-1/D/" + n.spoof;
  item.path = "backup/pc1/D/" + n.spoof;
  AttributeDialog dialog({&host, &config, &errors}, item, QPixmap(), false, nullptr);
  QTRY_COMPARE(server.requests().size(), 1);
  const QJsonObject params = server.requests().first().value("params").toObject();
  QCOMPARE(params.value("path").toString(), "backup\\pc1\\D\\" + n.spoof);
  QTRY_VERIFY(dialog.location().startsWith("电脑端备份\\PC-1"));
  for (const char* field : {"name", "location"}) {
    QLabel* label = dialog.valueLabel(field);
    QVERIFY2(label->toolTip().endsWith(n.shown), qPrintable(label->toolTip()));
    QVERIFY(!label->text().contains(n.hidden) && !label->toolTip().contains(n.hidden));
  }
}

// A message that quotes a name.
void DisplayNamesTest::messageBoxShowsTheControl() {
  const Names n = rowNames();
  SMessageBox box(nullptr);
  box.setText("无法打开" + n.spoof);
  box.setNote(n.spoof);
  box.layoutText();
  QVERIFY2(box.textLabel()->text().contains(n.shown), qPrintable(box.textLabel()->text()));
  QVERIFY(!box.textLabel()->text().contains(n.hidden));
  const QLabel* note = box.noteContainer()->findChild<QLabel*>();
  QVERIFY(note && note->text() == n.shown);
}

// The left column's PC clients: three rows named the spoof, its shown form and its look-alike.
// The spoof's row and tool tip show the control and draw as the shown form's row; a click opens
// the client by its own name, and a path naming it checks its row, not the shown form's.
void DisplayNamesTest::clientColumnShowsTheControl() {
  const Names n = rowNames();
  SettingsStore config;
  nav_testing::pointAtLoopback(config);
  config.dpiscale = 1.0;
  ErrorHandle errors;
  nav_testing::ScriptedServer server([n](const QJsonObject&) {
    return nav_testing::clientListAnswer({nav_testing::clientRow("uuid-spoof", n.spoof),
                                          nav_testing::clientRow("uuid-shown", n.shown),
                                          nav_testing::clientRow("uuid-look", n.lookAlike)});
  });
  QWidget window;
  window.resize(400, 900);
  auto* column = new LeftWidget(&config, &errors, &window,
                                [](const QString&, double&, double&, QString&) { return false; });
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QTest::mouseClick(column->entries().at(0), Qt::LeftButton);  // 电脑端备份 loads the clients
  QListWidget* list = column->clientList();
  QTRY_COMPARE(list->count(), 3);
  QPushButton* rows[3];
  for (int row = 0; row < 3; ++row) {
    rows[row] = qobject_cast<QPushButton*>(list->itemWidget(list->item(row)));
    QVERIFY(rows[row]);
  }
  QCOMPARE(rows[0]->toolTip(), n.shown);
  QVERIFY2(!rows[0]->text().contains(n.hidden), qPrintable(rows[0]->text()));
  QCOMPARE(grabbed(rows[0]), grabbed(rows[1]));
  QVERIFY(grabbed(rows[0]) != grabbed(rows[2]));

  QSignalSpy opened(column, &LeftWidget::OnHandlePathChangedSignal);
  QTest::mouseClick(rows[0], Qt::LeftButton);
  QCOMPARE(opened.size(), 1);
  QCOMPARE(opened.first().at(0).toString(), QString("backup/uuid-spoof"));
  QCOMPARE(opened.first().at(1).toString(), "backup/" + n.spoof + "/");
  QTest::mouseClick(rows[2], Qt::LeftButton);
  column->selectEntryForPath("backup/" + n.spoof + "/D/", WorkStation::kBackup);
  QVERIFY(rows[0]->isChecked());
  column->selectEntryForPath("backup/" + n.shown + "/", WorkStation::kBackup);
  QVERIFY(rows[1]->isChecked());
}

QTEST_MAIN(DisplayNamesTest)
#include "display_names_qtest.moc"
