// The update dialog: its faces, keys, sizes, and downloads over a scripted library (results,
// progress through the real callback, errors by network state).
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "desktop/foundation/update_threads.h"
#include "desktop/shell/update/update_test_support.h"
#include "desktop/widgets/spush_button.h"

namespace {

// Member order matters: `dialog` is built last from `library` and destroyed first, while its
// lambda still reads `networkUp` through `this`. Tests flip that flag to choose the error text.
struct DialogWorld : UpdateWorld {
  std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
  bool networkUp = true;
  AppUpdateWidget dialog{nullptr, library, [this] { return networkUp; }};
};

}  // namespace

class AppUpdateWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void escapeAndReturnDoNothing() {
    DialogWorld w;
    w.dialog.showInstallOffer("1.0.0.6");
    // Starts false, so the test also fails if the code run on showing never gets to the check.
    bool stillOpen = false;
    whenShown(&w.dialog, [&] {
      for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(&w.dialog, static_cast<Qt::Key>(key));
      }
      // Sent to the button itself, where Return would click if it were auto-default; the dialog's
      // own key handler alone would not prevent that.
      QTest::keyClick(w.dialog.installButton(), Qt::Key_Return);
      stillOpen = w.dialog.isVisible();
      // Ends exec; the 0 checked below comes from this click, after `stillOpen` was taken.
      QTest::mouseClick(w.dialog.installButton(), Qt::LeftButton);
    });
    w.dialog.exec();
    QVERIFY(stillOpen);
    QCOMPARE(w.dialog.userChoice, 0);
  }

  void sizesAndCloseImagesFollowTheScale_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("closeImage");
    QTest::newRow("1.0") << 1.0 << QSize(402, 302) << ":/appupdate/AppUpdate/close.png";
    // The boundary row: 1.5 must still use the small close image.
    QTest::newRow("1.5") << 1.5 << QSize(603, 453) << ":/appupdate/AppUpdate/close.png";
    QTest::newRow("2.0") << 2.0 << QSize(804, 604) << ":/appupdate/AppUpdate/close_2x.png";
  }
  void sizesAndCloseImagesFollowTheScale() {
    QFETCH(double, scale);
    QFETCH(QSize, size);
    QFETCH(QString, closeImage);
    DialogWorld w;
    w.dialog.setDpiScale(scale);
    QCOMPARE(w.dialog.size(), size);
    // The button is compared with the image's own size, which shows which of the two image sets
    // was applied.
    QCOMPARE(w.dialog.closeButton()->size(), QPixmap(closeImage).size());
    // The expected values are cut the same way as in the dialog: at 1.5 the button is 142 by 37,
    // from 142.5 and 37.5.
    QCOMPARE(w.dialog.installButton()->size(), QSize(int(95 * scale), int(25 * scale)));
    QCOMPARE(w.dialog.progressBar()->size(), QSize(int(360 * scale), int(8 * scale)));
    QCOMPARE(w.dialog.windowTitle(), QString("软件升级"));
    QVERIFY(!QPixmap(":/appupdate/AppUpdate/pic.png").isNull());
    QVERIFY(!QImage(":/appIcon2.ico").isNull());
  }

  void facesShowOneButtonEach() {
    DialogWorld w;
    // Shown first, because isVisible() is false for children of a hidden window and the checks for
    // visible parts would fail.
    w.dialog.show();
    w.dialog.showInstallOffer("1.0.0.6");
    // Stands for an answer left from the first face; the next face must reset it to -1.
    w.dialog.userChoice = 1;
    w.dialog.showDownloadOffer("1.0.0.7", w.packagePath());
    QCOMPARE(w.dialog.userChoice, -1);
    QCOMPARE(w.dialog.messageLabel()->text(), QString("检测到新版本v1.0.0.7，是否为您下载安装？"));
    QVERIFY(!w.dialog.installButton()->isVisible());
    QVERIFY(w.dialog.downloadButton()->isVisible());
    QVERIFY(!w.dialog.progressArea()->isVisible());
    QVERIFY(w.dialog.closeButton()->isEnabled());
    // Called directly, with no download running, to check the bar and the label alone.
    w.dialog.downloadvalue(37);
    QCOMPARE(w.dialog.progressBar()->value(), 37);
    QCOMPARE(w.dialog.percentLabel()->text(), QString("已下载：37%"));
    w.dialog.hide();
  }

  // "下载安装": the message changes, progress arrives through the callback of the current
  // download thread, and the verified package closes the dialog with 0.
  void downloadOfferDownloadsAndFinishes() {
    DialogWorld w;
    // Plays the download: one progress report, then the package the check expects. 999 of 1000 is
    // 99.9, cut to 99.
    w.library->onBegin = [&w] {
      updateCallback("UPDATE_CALLBACK_DOWNLOAD_STATUS",
                     "{\"complete\":999,\"status\":1,\"total\":1000}\n");
      w.writePackage(w.script);
    };
    w.dialog.showDownloadOffer("1.0.0.6", w.packagePath());
    QString message;
    whenShown(&w.dialog, [&] {
      QTest::mouseClick(w.dialog.downloadButton(), Qt::LeftButton);
      // Read right after the click, since the dialog may close as soon as the download's result
      // arrives.
      message = w.dialog.messageLabel()->text();
    });
    w.dialog.exec();
    QCOMPARE(message, QString("程序正在下载最新版本安装包，下载完毕后将自动安装"));
    QCOMPARE(w.dialog.userChoice, 0);
    // Finishing does not move the bar, so it keeps the last reported value instead of jumping to
    // 100.
    QCOMPARE(w.dialog.progressBar()->value(), 99);
    QVERIFY(w.boxes.isEmpty());
  }

  // A begin result of 104 leads to the download text and 0 with a bad or absent file to the
  // unpacking text, but offline both give way to the network text. An empty `text` marks the row
  // that must succeed.
  void failuresEndInOneBoxAndARejectedDialog_data() {
    QTest::addColumn<int>("beginResult");
    QTest::addColumn<QString>("written");  // "", "right", "wrong", "newer wrong"
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("text");
    QTest::newRow("104 online") << 104 << "" << true << "下载异常中断，请稍后重试。";
    QTest::newRow("104 offline") << 104 << "" << false << "下载中断，请检查网络并稍后重试？";
    QTest::newRow("bad bytes online") << 0 << "wrong" << true << "解包错误，请稍后重试。";
    QTest::newRow("bad bytes offline")
        << 105 << "wrong" << false << "下载中断，请检查网络并稍后重试？";
    QTest::newRow("no file") << 0 << "" << true << "解包错误，请稍后重试。";
    QTest::newRow("newer stray file") << 0 << "newer wrong" << true << "";
  }
  void failuresEndInOneBoxAndARejectedDialog() {
    QFETCH(int, beginResult);
    QFETCH(QString, written);
    QFETCH(bool, online);
    QFETCH(QString, text);
    DialogWorld w;
    w.networkUp = online;
    w.library->beginResult = beginResult;
    // `written` is captured by value and the world by reference; the world outlives the exec call
    // below.
    w.library->onBegin = [&w, written] {
      if (written == "wrong") {
        QFile file(w.packagePath());
        file.open(QIODevice::WriteOnly);
        file.write("tampered");
      } else if (written == "newer wrong") {
        w.writePackage(w.script);
        // The pause gives the stray file a later time than the right package. A download that took
        // the newest file in the folder would pick the stray one, whose bytes do not match its
        // name, and fail; the row expects success because the path given to the dialog decides.
        QTest::qSleep(20);
        QFile file(packageFolder() + md5Hex("stray") + ".exe");
        file.open(QIODevice::WriteOnly);
        file.write("not stray");
      }
    };
    // Started before exec, as the forced face does; the result then ends the exec call.
    w.dialog.startForcedUpdate("1.0.0.6", w.packagePath());
    w.dialog.exec();
    if (text.isEmpty()) {
      QCOMPARE(w.dialog.userChoice, 0);
      QVERIFY(w.boxes.isEmpty());
      return;
    }
    // No button was pressed, so the -1 set by the face must survive the failure, and the box must
    // appear exactly once with the dialog as its parent.
    QCOMPARE(w.dialog.userChoice, -1);
    QCOMPARE(w.boxes.size(), 1);
    QCOMPARE(w.boxes[0].text, text);
    QCOMPARE(w.boxes[0].title, QString("提示"));
    QCOMPARE(w.boxes[0].parent, &w.dialog);
  }

  // Progress goes to the registered download thread only, as trunc(complete * 100 / total).
  void callbackRule_data() {
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QList<int>>("values");
    const QByteArray status = "UPDATE_CALLBACK_DOWNLOAD_STATUS";
    QTest::newRow("999/1000") << status
                              << QByteArray("{\"complete\":999,\"status\":1,\"total\":1000}")
                              << true << QList<int>{99};
    // A total of 0 must yield no value at all instead of a division by zero.
    QTest::newRow("total 0") << status << QByteArray("{\"complete\":1,\"status\":1,\"total\":0}")
                             << true << QList<int>{};
    // 5 of 9 would be 55, so an empty list shows that the status was checked, not that the numbers
    // were unusable.
    QTest::newRow("status 2") << status << QByteArray("{\"complete\":5,\"status\":2,\"total\":9}")
                              << true << QList<int>{};
    QTest::newRow("nobody") << status << QByteArray("{\"complete\":5,\"status\":1,\"total\":9}")
                            << false << QList<int>{};
    QTest::newRow("not json") << status << QByteArray("[1,2") << true << QList<int>{};
    // Valid progress data under another event name: only the name keeps 55 from being reported.
    QTest::newRow("new version") << QByteArray("UPDATE_CALLBACK_NEWVERSION")
                                 << QByteArray("{\"complete\":5,\"status\":1,\"total\":9}") << true
                                 << QList<int>{};
  }
  void callbackRule() {
    QFETCH(QByteArray, event);
    QFETCH(QByteArray, json);
    QFETCH(bool, registered);
    QFETCH(QList<int>, values);
    std::unique_ptr<AppDownloadThread> thread;
    // Constructing the thread object registers it as the current one; it is never started. It is
    // destroyed at the end of the row, so the next unregistered row must find null.
    if (registered) thread = std::make_unique<AppDownloadThread>();
    QCOMPARE(currentDownloadThread(), thread.get());
    QList<int> got;
    // Emitter and receiver are on the same thread, so the lambda runs inside updateCallback and
    // `got` is complete when compared.
    if (thread) connect(thread.get(), &AppDownloadThread::myvalue, [&](int v) { got << v; });
    updateCallback(event.constData(), json.constData());
    QCOMPARE(got, values);
  }
};

UPDATE_TEST_MAIN(AppUpdateWidgetTest)
#include "app_update_widget_qtest.moc"
