// The access password dialog against the stand-in cloud. Started by
// tests/e2e/test_desktop_password_dialog.py, one slot per run, which sets the cloud's faults
// before and reads its record and the usage-tracking record after. The world comes in the
// environment:
//   TESSALY_TEST_IPAPI    the cloud API base ("https://127.0.0.1:<port>/quorrelserver/api/")
//   TESSALY_TEST_SESSION  an account token the cloud issued
//   TESSALY_TEST_SN       the device's serial number
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "desktop/foundation/error_handle.h"
#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/my_password_dialog.h"
#include "desktop/widgets/my_password_dialog_testing.h"
#include "desktop/widgets/my_toast_widget.h"

using namespace kit_test;
using namespace password_test;

namespace {
// Deriving the key takes a while under the sanitizers.
constexpr int kAnswerMs = 120000;

}  // namespace

class PasswordDialogLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(!qEnvironmentVariableIsEmpty("TESSALY_TEST_IPAPI"));
    store()->m_httpConf.serverinfo.ipapi = qEnvironmentVariable("TESSALY_TEST_IPAPI");
    store()->m_httpConf.session = qEnvironmentVariable("TESSALY_TEST_SESSION");
    store()->user.sn = qEnvironmentVariable("TESSALY_TEST_SN");
  }
  void init() {
    store()->haspin = false;
    m_host = std::make_unique<FakeHost>();
    m_host->show();
    m_dialog = new MyPasswordDialog(m_host.get(), store(), &m_errors);
    m_dialog->show();
  }
  void cleanup() {
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->isBusy(), kAnswerMs);
    m_host.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void setSucceeds() { succeeds(0, "123456"); }
  void resetSucceeds() { succeeds(1, "654321"); }

  // Every click of "确定" while the first request waits at the cloud is ignored.
  void secondClickWhileBusy() {
    type(*m_dialog, "135790");
    QCOMPARE(digits(*m_dialog), QString("135790"));
    QSignalSpy accepted(m_dialog, &QDialog::accepted);
    m_dialog->okButton()->click();
    m_dialog->okButton()->click();
    // Once more after the loop ran; the cloud holds the answer back a second.
    QCoreApplication::processEvents();
    QVERIFY(m_dialog->isBusy());
    m_dialog->okButton()->click();
    QVERIFY(accepted.wait(kAnswerMs));
    // A second request would keep the dialog busy or accept it again; the cloud's record, read
    // by the driver, holds one.
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->isBusy(), kAnswerMs);
    QCoreApplication::processEvents();
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(toastTexts(*m_host), QStringList{"设置访问密码成功！"});
  }

  // The cloud refuses once: the dialog stays with its digits, and "确定" sends again.
  void refusedThenRetried() {
    type(*m_dialog, "112233");
    QCOMPARE(digits(*m_dialog), QString("112233"));
    QSignalSpy accepted(m_dialog, &QDialog::accepted);
    m_dialog->okButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->isBusy(), kAnswerMs);
    QCOMPARE(toastTexts(*m_host), QStringList{"设置访问密码失败：m"});
    QVERIFY(m_dialog->isVisible());
    QVERIFY(!store()->haspin);
    QCOMPARE(digits(*m_dialog), QString("112233"));
    m_dialog->okButton()->click();
    QVERIFY(accepted.wait(kAnswerMs));
    QVERIFY(store()->haspin);
  }

 private:
  void succeeds(int mode, const QString& pin) {
    m_dialog->setMode(mode);
    type(*m_dialog, pin);
    QCOMPARE(digits(*m_dialog), QString(pin));
    QSignalSpy accepted(m_dialog, &QDialog::accepted);
    m_dialog->okButton()->click();
    QVERIFY(m_dialog->isBusy());
    QVERIFY(accepted.wait(kAnswerMs));
    QVERIFY(store()->haspin);
    QVERIFY(m_dialog->isHidden());
    QCOMPARE(toastTexts(*m_host), QStringList{"设置访问密码成功！"});
  }

  std::unique_ptr<FakeHost> m_host;
  MyPasswordDialog* m_dialog = nullptr;
  ErrorHandle m_errors;
};

KIT_TEST_MAIN(PasswordDialogLiveTest)
#include "my_password_dialog_live_qtest.moc"
