// The confirmation dialog's outcome for every way out of it.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"
#include "uninstaller/un_bind_widget.h"
#include "uninstaller/uninstaller_look.h"

// Checks the dialog's look and its answer for several ways out. Every test uses the look that
// initTestCase() puts into `m_kit` once, before the first of them.
class UnBindWidgetTest : public QObject {
  Q_OBJECT
  WidgetKit m_kit{nullptr};  // the uninstaller's, as its entry makes it

 private slots:
  void initTestCase() { initUninstallerLook(&m_kit); }

  void lookAndInitialFields() {
    QWidget parent;
    // Declared after its parent, so it is destroyed first; otherwise the parent would try to
    // delete an object on the stack.
    UnBindWidget dialog(&parent);
    QCOMPARE(dialog.confirmed, 0);
    QCOMPARE(dialog.cancelled, 1);
    QCOMPARE(dialog.size(), QSize(500, 200));
    QCOMPARE(dialog.shadowWidth(), 0);
    // Qt::Popup contains the Window bit, so a bare `flags & Qt::Popup` would be non-zero for any
    // top-level window. Comparing with the whole value proves the popup bit too.
    QVERIFY((dialog.windowFlags() & Qt::Popup) == Qt::Popup);
    QCOMPARE(dialog.confirmButton()->objectName(), QString("0"));
    QCOMPARE(dialog.confirmButton()->size(), QSize(85, 25));
    QVERIFY(!dialog.closeButton()->hasFocus() &&
            dialog.closeButton()->focusPolicy() == Qt::NoFocus);
    QStringList texts;
    for (auto* label : dialog.findChildren<QLabel*>()) texts << label->text();
    QVERIFY(texts.contains("您确定完全删除VarnekTessaly(服务端)及其所有组件吗？"));
    QVERIFY(texts.contains("注：卸载不会删除备份数据"));
    QVERIFY(texts.contains("1，如需查看历史备份数据，请重新安装服务端并登录；"));
    QVERIFY(texts.contains("2，如需删除备份数据，请到您的备份目录手动删除。"));
  }

  // The kit's message box in the uninstaller's build: 450 px at any scale, no sheet of its own.
  void messageBoxLook() {
    QWidget parent;
    SettingsStore config;
    // With scaling on, a factor of 2.0 would turn the 450 base width into 900, so the unchanged
    // width shows that the uninstaller's look ignores it.
    config.dpiscale = 2.0;
    SMessageBox box(&parent, &config);
    QCOMPARE(box.width(), 450);
    QCOMPARE(box.shadowWidth(), 0);
    QVERIFY(box.styleSheet().isEmpty());
    QCOMPARE(m_kit.messageBoxLook().labelColor, QColor("#FBF9FD"));
    QVERIFY(!m_kit.messageBoxLook().dpiScaling);
  }

  // Each row runs waysOut() once. The column names and types must match its QFETCH lines, and a
  // `way` other than the first three is taken as Escape.
  void waysOut_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("confirmed");
    QTest::addColumn<int>("cancelled");
    QTest::newRow("确认") << "confirm" << 1 << 0;
    QTest::newRow("取消") << "cancel" << 0 << 1;
    QTest::newRow("close button") << "close" << 0 << 1;
    QTest::newRow("Escape") << "escape" << 0 << 1;
  }

  // Each way is taken on the running modal dialog, as the owner would.
  void waysOut() {
    QFETCH(QString, way);
    QFETCH(int, confirmed);
    QFETCH(int, cancelled);
    QWidget parent;
    parent.show();
    UnBindWidget dialog(&parent);
    // Armed before exec(), which blocks here while its own event loop fires the timer 50 ms later.
    // With `dialog` as context, the call is dropped if the dialog is gone.
    QTimer::singleShot(50, &dialog, [&] {
      // Inside the lambda a failed QVERIFY returns only from the lambda; the dialog then stays
      // open until the 5000 ms timer rejects it.
      QVERIFY(dialog.isVisible());
      if (way == "confirm") {
        dialog.confirmButton()->click();
      } else if (way == "cancel") {
        dialog.cancelButton()->click();
      } else if (way == "close") {
        const QPoint c = dialog.closeButton()->rect().center();
        kit_test::press(dialog.closeButton(), c);
        kit_test::release(dialog.closeButton(), c);
      } else {
        QTest::keyClick(&dialog, Qt::Key_Escape);
      }
    });
    // A stuck dialog fails instead of hanging the run.
    QTimer::singleShot(5000, &dialog, &QDialog::reject);
    // Returns once the dialog is hidden, by the chosen way or by the timer, so the fields are
    // final below.
    dialog.exec();
    QCOMPARE(dialog.confirmed, confirmed);
    QCOMPARE(dialog.cancelled, cancelled);
    QVERIFY(!dialog.isVisible());
  }
};

int main(int argc, char** argv) {
  // Has to precede the QApplication. It keeps a high-DPI screen from scaling the sizes compared
  // above.
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication app(argc, argv);
  UnBindWidgetTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "un_bind_widget_qtest.moc"
