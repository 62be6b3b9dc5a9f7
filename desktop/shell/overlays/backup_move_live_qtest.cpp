// The interrupted-move check against the real brevane. Started by
// tests/e2e/test_desktop_backup_move.py, one slot per run; the world comes in the environment
// (TESSALY_TEST_SERVER_PORT, _SESSION).
#include <QSignalSpy>
#include <QTest>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/overlays/backup_move_check.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/widget_kit.h"

namespace {

struct LiveWorld {
  SettingsStore config;
  WidgetKit kit{&config};  // serves every window of the world
  ErrorHandle errors;
  QWidget window;
  MessageBoxResponder boxes{0};
  BackupMoveCheck check{&window, &config, &errors};
  LiveWorld() {
    initWidgetKit();
    config.m_httpConf.host = "127.0.0.1";
    config.m_httpConf.port = qEnvironmentVariable("TESSALY_TEST_SERVER_PORT");
    config.m_httpConf.session = qEnvironmentVariable("TESSALY_TEST_SESSION");
    config.bakpathstatus = 0;
  }
};

}  // namespace

class BackupMoveLiveTest : public QObject {
  Q_OBJECT

 private slots:
  // The usual sign-in: the server knows no move ("Task not found"); nothing is asked.
  void noMoveKnownAsksNothing() {
    LiveWorld w;
    w.check.OnBakPathModifying();
    QTRY_VERIFY_WITH_TIMEOUT(!w.check.queryingBackupStatus, 30000);
    QVERIFY(w.boxes.calls().isEmpty());
    QCOMPARE(w.config.bakpathstatus, 0);
  }

  // An interrupted move confirmed while the server is gone: the failure notice.
  void continueWithServerStopped() {
    LiveWorld w;
    QSignalSpy failed(&w.check, &BackupMoveCheck::continueFailed);
    w.check.OnBakPathStatusFinished(-1);
    QVERIFY(failed.wait(30000));
    QCOMPARE(w.boxes.calls().size(), 2);
    QCOMPARE(w.boxes.calls().first().text, QStringLiteral("上次迁移过程被中断，是否继续迁移？"));
    QCOMPARE(w.boxes.calls().last().text, QStringLiteral("继续迁移备份目录失败。"));
    QCOMPARE(w.config.bakpathstatus, -1);
  }
};

QTEST_MAIN(BackupMoveLiveTest)
#include "backup_move_live_qtest.moc"
