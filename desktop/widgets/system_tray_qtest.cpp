/*
 * Checks the tray's menu, signals, icon and style sheets without a real click in the system tray:
 * activations are emitted by hand and menu items are triggered directly.
 */
#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/system_tray.h"

// Lets the enum travel through the `QVariant`s behind the data table's columns and the signal.
Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

class SystemTrayTest : public QObject {
  Q_OBJECT

 private slots:
  void onlyARightClickOpensTheMenu_data() {
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("shown");
    QTest::newRow("context") << QSystemTrayIcon::Context << true;
    QTest::newRow("trigger") << QSystemTrayIcon::Trigger << false;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << false;
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << false;
  }
  void onlyARightClickOpensTheMenu() {
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, shown);
    SystemTray tray;
    QVERIFY(!tray.menu()->isVisible());
    // Stands in for the platform, which emits this signal when the person clicks the icon.
    emit tray.activated(reason);
    QCOMPARE(tray.menu()->isVisible(), shown);
    if (shown) QCOMPARE(tray.menu()->pos(), QCursor::pos());
    // With a context menu set, the platform would open it without asking `ShowMenuSlot`.
    QVERIFY(tray.contextMenu() == nullptr);
  }

  void itemsEmitTheirSignalOnce() {
    SystemTray tray;
    QSignalSpy show(&tray, &SystemTray::showWidget);
    QSignalSpy quit(&tray, &SystemTray::trayquit);
    const QList<QAction*> items = tray.menu()->actions();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0]->text(), QString("打开面板"));
    QCOMPARE(items[1]->text(), QString("退出"));
    items[0]->trigger();
    QCOMPARE(show.size(), 1);
    QCOMPARE(quit.size(), 0);
    items[1]->trigger();
    QCOMPARE(show.size(), 1);
    QCOMPARE(quit.size(), 1);
  }

  void iconTipAndScale() {
    SystemTray tray;
    QCOMPARE(tray.toolTip(), QString("VarnekTessaly(服务端)"));
    QVERIFY(!tray.icon().isNull());
    // Loading the file as an image shows that the resource exists and can be decoded.
    QVERIFY(!QImage(":/appIcon.ico").isNull());
    const QString plain = kitStyleSheet(":/qss/Qss/SystemTray.qss");
    const QString large = kitStyleSheet(":/qss/Qss/SystemTray2x.qss");
    QCOMPARE(tray.menu()->styleSheet(), plain);
    // Makes sure that the large sheet was really loaded; two empty strings would pass the
    // comparisons below.
    QVERIFY(large.contains("2px solid #131214") && large.contains("height: 50px"));
    tray.setDpiScale(2.0);
    QCOMPARE(tray.menu()->styleSheet(), large);
    QCOMPARE(tray.menu()->font().pixelSize(), 22);
    // 1.5 is the boundary and must go back to the plain sheet.
    tray.setDpiScale(1.5);
    QCOMPARE(tray.menu()->styleSheet(), plain);
    tray.setDpiScale(-1);
    QCOMPARE(tray.menu()->styleSheet(), plain);
    QVERIFY(!tray.icon().isNull());
  }

  void deletingLogs() {
    auto* tray = new SystemTray;
    // Has to come before the delete. The test fails if the announced message doesn't appear.
    QTest::ignoreMessage(QtDebugMsg, "del systemtray");
    delete tray;
  }
};

KIT_TEST_MAIN(SystemTrayTest)
#include "system_tray_qtest.moc"
