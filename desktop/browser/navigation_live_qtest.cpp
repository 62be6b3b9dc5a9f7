// The navigation chrome against the real brevane (run from tests/e2e/test_desktop_navigation.py):
// the PC-client rows of the left column, a backed-up file's location and a shared folder's
// totals in the attributes dialog, and seven real clients in the column. The world comes from the
// environment: TESSALY_TEST_HOST, _PORT, _SESSION, TESSALY_BROWSER_SHARE (the shared folder S, 250
// files) and TESSALY_BROWSER_PC (the uuid of the PC client "PC-1").
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "desktop/browser/attribute_dialog.h"
#include "desktop/browser/fake_host.h"
#include "desktop/browser/left_widget.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/worker_threads_testing.h"
#include "desktop/widgets/widget_kit.h"
#include "desktop/widgets/xpush_button.h"

namespace {
QString env(const char* name) { return QString::fromUtf8(qgetenv(name)); }
}  // namespace

class NavigationE2e : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void pcClientRows();
  void pcFileLocation();
  void sharedFolderTotals();
  void sevenClientRows();

 private:
  SettingsStore m_config;
  ErrorHandle m_errors;
  FakeHost m_host;
  worker_testing::ThreadMark m_threads;
};

void NavigationE2e::initTestCase() {
  m_threads.mark();
  initWidgetKit();
  m_config.m_httpConf.host = env("TESSALY_TEST_HOST");
  m_config.m_httpConf.port = env("TESSALY_TEST_PORT");
  m_config.m_httpConf.session = env("TESSALY_TEST_SESSION");
}

// The worker threads delete themselves on this thread once they end.
void NavigationE2e::cleanupTestCase() { QVERIFY2(m_threads.settle(), m_threads.stillRunning()); }

void NavigationE2e::pcClientRows() {
  QWidget main;
  auto* column = new LeftWidget(&m_config, &m_errors, &main);
  column->entries().at(0)->click();
  QListWidget* list = column->clientList();
  QTRY_VERIFY_WITH_TIMEOUT(list->count() > 0, 30000);
  QStringList names;
  QPushButton* pc1 = nullptr;
  for (int row = 0; row < list->count(); ++row) {
    auto* button = qobject_cast<QPushButton*>(list->itemWidget(list->item(row)));
    names << button->property("showpath").toString();
    if (button->objectName() == env("TESSALY_BROWSER_PC")) pc1 = button;
  }
  QVERIFY2(pc1, qPrintable(names.join(',')));
  QCOMPARE(pc1->toolTip(), QStringLiteral("PC-1"));
  QCOMPARE(pc1->property("ignore").toInt(), 1);
  QStringList sorted = names;
  sorted.sort();
  QCOMPARE(names, sorted);
  QCOMPARE(list->height(), std::min(list->count(), 5) * 36);
  QSignalSpy path(column, &LeftWidget::OnHandlePathChangedSignal);
  pc1->click();
  QCOMPARE(path.count(), 1);
  QCOMPARE(path.first().at(0).toString(), "backup/" + env("TESSALY_BROWSER_PC"));
  QCOMPARE(path.first().at(1).toString(), QStringLiteral("backup/PC-1/"));
}

void NavigationE2e::pcFileLocation() {
  m_host.setLocation("backup/" + env("TESSALY_BROWSER_PC") + "/D/", "backup/PC-1/D/", 3, 7);
  VarnekPC::FileInfo item;
  item.name = "a.jpg";
  item.showpath = "backup/PC-1/D/a.jpg";
  item.path = "backup/" + env("TESSALY_BROWSER_PC") + "/D/a.jpg";
  AttributeDialog dialog({&m_host, &m_config, &m_errors}, item, QPixmap(), false, nullptr);
  QCOMPARE(dialog.location(), QStringLiteral("电脑端备份/PC-1/D/a.jpg"));
  // The server names the file by its display path, with "\" separators.
  QTRY_VERIFY_WITH_TIMEOUT(dialog.location().startsWith(QStringLiteral("电脑端备份\\")), 30000);
  QVERIFY2(dialog.location().endsWith(QStringLiteral("a.jpg")), qPrintable(dialog.location()));
  QCOMPARE(dialog.valueLabel("name")->toolTip(), QStringLiteral("a.jpg"));
}

void NavigationE2e::sharedFolderTotals() {
  const QString share = env("TESSALY_BROWSER_SHARE");
  m_host.setLocation(share, "share/S/", 1, 5);
  VarnekPC::FileInfo item;
  item.name = "S";
  item.showpath = "share/S/";
  item.path = share.endsWith('/') ? share.chopped(1) : share;  // as a listing stores it
  item.isdir = true;
  AttributeDialog dialog({&m_host, &m_config, &m_errors}, item, QPixmap(), false, nullptr);
  QCOMPARE(dialog.valueLabel("files")->text(), QStringLiteral("计算中..."));
  QTRY_COMPARE_WITH_TIMEOUT(dialog.valueLabel("files")->text(), QStringLiteral("250"), 30000);
  QCOMPARE(dialog.valueLabel("dirs")->text(), QStringLiteral("0"));
  QVERIFY(dialog.valueLabel("size")->text().endsWith("KB"));
}

// With PC-2 ... PC-6 registered beside PC-1 and the deregistered PC-9 (TESSALY_NAV_CLIENTS:
// "name=uuid" pairs in name order): seven rows as the server names them, five visible.
void NavigationE2e::sevenClientRows() {
  QStringList names;
  QStringList uuids;
  for (const QString& pair : env("TESSALY_NAV_CLIENTS").split(',', Qt::SkipEmptyParts)) {
    names << pair.section('=', 0, 0);
    uuids << pair.section('=', 1);
  }
  QCOMPARE(names.size(), 7);
  QWidget main;
  auto* column = new LeftWidget(&m_config, &m_errors, &main);
  column->entries().at(0)->click();
  QListWidget* list = column->clientList();
  QTRY_COMPARE_WITH_TIMEOUT(list->count(), 7, 30000);
  auto button = [list](int row) {
    return qobject_cast<QPushButton*>(list->itemWidget(list->item(row)));
  };
  for (int row = 0; row < 7; ++row) {
    QCOMPARE(button(row)->objectName(), uuids.at(row));
    QCOMPARE(button(row)->property("showpath").toString(), names.at(row));
    QCOMPARE(button(row)->property("ignore").toInt(), 1);
    QCOMPARE(button(row)->property("superior").toString(), QStringLiteral("pcclient"));
    const bool gone = names.at(row) == QStringLiteral("PC-9");
    QCOMPARE(button(row)->toolTip(), gone ? names.at(row) + " 已注销" : names.at(row));
  }
  QCOMPARE(list->size(), QSize(163, 180));
  QCOMPARE(list->height() / list->item(0)->sizeHint().height(), 5);
  column->setDpiScale(1.5);
  QCOMPARE(list->width(), 244);
  QCOMPARE(list->item(0)->sizeHint().width(), 232);
}

QTEST_MAIN(NavigationE2e)
#include "navigation_live_qtest.moc"
