// Opening through the system on a machine where nothing can: no browser, launcher or file manager
// on the PATH and no session bus. The real platform opener fails, and the real box names what
// could not be opened, its text selectable so that the person can copy it.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>

#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/modal_test_support.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/system_open.h"

class SystemOpenTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    qputenv("PATH", "/nonexistent");
    for (const char* name : {"BROWSER", "DEFAULT_BROWSER", "DBUS_SESSION_BUS_ADDRESS",
                             "XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "DESKTOP_SESSION"})
      qunsetenv(name);
  }

  void nothingOpensAndTheBoxNamesIt_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("text");
    // Loopback only, should an opener exist after all.
    const QString page = "http://127.0.0.1:9/doc/allowance.html?a=1&b=2";
    QTest::newRow("web page") << "url " + page << "无法打开网页，系统中没有可用的浏览器：" + page;
    QTest::newRow("local file") << "file /tmp/照片 1.jpg"
                                << "无法打开文件，系统中没有可以打开它的程序：/tmp/照片 1.jpg";
    QTest::newRow("file manager") << "reveal /tmp/照片 1.jpg"
                                  << "无法打开文件夹，系统中没有可用的文件管理器：/tmp/照片 1.jpg";
  }
  void nothingOpensAndTheBoxNamesIt() {
    QFETCH(QString, what);
    QFETCH(QString, text);
    QWidget window;
    window.resize(600, 400);
    window.show();
    QString shown;
    Qt::TextInteractionFlags flags;
    modal_test::answerModal(nullptr, [&](QWidget* modal) {
      auto* box = qobject_cast<SMessageBox*>(modal);
      QVERIFY(box);
      QCOMPARE(box->parentWidget(), &window);
      // The label holds the wrapped rich text; its words are the text's.
      QTextDocument doc;
      doc.setHtml(box->textLabel()->text());
      shown = doc.toPlainText().remove(QRegularExpression("\\s"));
      flags = box->textLabel()->textInteractionFlags();
      QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    });
    const QString arg = what.section(' ', 1);
    bool opened = true;
    if (what.startsWith("url "))
      opened = openOrTell(&window, QUrl(arg));
    else if (what.startsWith("file "))
      opened = openOrTell(&window, QUrl::fromLocalFile(arg));
    else
      opened = revealOrTell(&window, arg);
    QVERIFY(!opened);
    QCOMPARE(shown, text.remove(QRegularExpression("\\s")));
    QVERIFY(flags & Qt::TextSelectableByMouse);
  }
};

KIT_TEST_MAIN(SystemOpenTest)
#include "system_open_qtest.moc"
