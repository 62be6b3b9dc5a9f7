// The update dialog's faces, its download error, and the about page during its check and after
// one that found nothing or failed, each at scale 1.0 and 2.0.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTest>
#include <memory>
#include <tuple>

#include "desktop/foundation/settings_store.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/update/app_update_widget.h"
#include "desktop/shell/update/update_flow.h"
#include "desktop/shell/update/update_host.h"
#include "desktop/shell/update/update_library.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"
#include "tests/desktop/tour/tour_support.h"

namespace {

const char kUpdateTip[] = ":/common/Common/tip.png";

// A library that finds nothing (or answers `result`) and downloads nothing; a held one answers
// only once released.
class QuietLibrary : public UpdateLibrary {
 public:
  explicit QuietLibrary(int result = UpdateLibrary::kNoUpdate, bool held = false)
      : m_result(result), m_held(held) {}
  int initialize(const QByteArray&) override { return 0; }
  int check(QString*, bool* hasText) override {
    if (m_held) m_gate.tryAcquire(1, 60000);
    *hasText = false;
    return m_result;
  }
  void release() { m_gate.release(); }
  int begin() override { return 103; }
  int cancel() override { return 0; }

 private:
  const int m_result;
  const bool m_held;
  QSemaphore m_gate;
};

AppUpdateWidget* dialog(TourContext& c, double s) {
  c.setScale(s);
  // A child window of the main window, under its style sheet, as in the program.
  auto* d = new AppUpdateWidget(mainSheetHolder(c), std::make_shared<QuietLibrary>(),
                                [] { return true; });
  d->setDpiScale(s);
  return d;
}

// The forced face as it stands during a download at `percent`, without a running download.
void forcedFaceAt(AppUpdateWidget* d, int percent) {
  d->showDownloadOffer("1.0.0.6", QString());
  d->messageLabel()->setText(QStringLiteral("发现新版本，为您暂停正在传输的任务并开始升级"));
  d->downloadButton()->hide();
  d->progressArea()->show();
  d->closeButton()->setEnabled(false);
  d->downloadvalue(percent);
}

// The download offer after "下载安装", at `percent`, without a running download.
void downloadingAt(AppUpdateWidget* d, int percent) {
  d->showDownloadOffer("1.0.0.6", QString());
  d->downloadButton()->hide();
  d->progressArea()->show();
  d->messageLabel()->setText(QStringLiteral("程序正在下载最新版本安装包，下载完毕后将自动安装"));
  d->downloadvalue(percent);
}

// The dialog with its error box over it, as one picture (the box is wider than the dialog).
QWidget* errorState(TourContext& c, double s, const QString& text) {
  AppUpdateWidget* d = dialog(c, s);
  auto* frame = c.own(new QWidget);
  QPalette palette = frame->palette();
  palette.setColor(QPalette::Window, QColor("#1E1D20"));
  frame->setPalette(palette);
  frame->setAutoFillBackground(true);
  d->setParent(frame, Qt::Widget);
  forcedFaceAt(d, 62);
  auto* box = new SMessageBox(frame, c.config);
  box->setWindowFlags(Qt::Widget);
  box->setTitle(QStringLiteral("提示"));
  box->setIcon(QString::fromLatin1(kUpdateTip));
  box->setText(text);
  box->layoutText();
  box->setButtons(SMessageBox::buttonTexts(0));
  box->adjustSize();
  const int margin = static_cast<int>(20 * s);
  frame->setFixedSize(qMax(d->width(), box->width()) + 2 * margin, d->height() + 2 * margin);
  d->move((frame->width() - d->width()) / 2, margin);
  box->move((frame->width() - box->width()) / 2, (frame->height() - box->height()) / 2);
  box->raise();
  return frame;
}

// The main window as the panel and the update flow see it: online, in front, quitting nothing.
class AboutWindow : public PanelWindow, public UpdateHost {
 public:
  // An empty `host` leaves the settings' (the tour's name none).
  AboutWindow(SettingsStore* config, double scale, std::shared_ptr<QuietLibrary> library,
              const QString& host = QStringLiteral("update.example.test"))
      : PanelWindow(config, scale), library(std::move(library)) {
    UpdateFlowSeams seams;
    seams.listHost = host;
    flow = std::make_unique<UpdateFlow>(this, config, this->library, seams);
    panel->setUpdateFlow(flow.get());
  }
  // A check still held ends now; its answer finds no page.
  ~AboutWindow() override { library->release(); }
  QWidget* mainWindow() override { return this; }
  bool isNetworkUp() override { return true; }
  bool isBackupMoving() override { return false; }
  bool isSystemSuspended() override { return false; }
  bool isWindowAway() override { return false; }
  void setTrayIcon(const QString&) override {}
  void setNewVersion(bool, const QString&, const QString&) override {}
  void setRedDot(bool) override {}
  void quitApplication() override {}

  std::shared_ptr<QuietLibrary> library;
  std::unique_ptr<UpdateFlow> flow;
};

// The about page after 检测更新 by the mouse; `answered`: once the check's answer is shown.
void aboutChecked(QWidget* w, bool answered) {
  SetWidget* panel = static_cast<AboutWindow*>(w)->panel;
  panel->toggleVisible();
  panel->menuEntries()[2]->click();
  QPushButton* check = panel->checkButton();
  QTest::mouseClick(check, Qt::LeftButton, {}, check->rect().center());
  if (answered) QTest::qWaitFor([check] { return check->isEnabled(); }, 20000);
}

}  // namespace

QList<TourState> updateTourStates() {
  QList<TourState> states;
  addScaled(states, "update_install_offer", [](TourContext& c, double s) -> QWidget* {
    AppUpdateWidget* d = dialog(c, s);
    d->showInstallOffer("1.0.0.6");
    return d;
  });
  addScaled(states, "update_download_offer", [](TourContext& c, double s) -> QWidget* {
    AppUpdateWidget* d = dialog(c, s);
    d->showDownloadOffer("1.0.0.6", QString());
    return d;
  });
  addScaled(states, "update_forced_37", [](TourContext& c, double s) -> QWidget* {
    AppUpdateWidget* d = dialog(c, s);
    forcedFaceAt(d, 37);
    return d;
  });
  addScaled(states, "update_downloading_62", [](TourContext& c, double s) -> QWidget* {
    AppUpdateWidget* d = dialog(c, s);
    downloadingAt(d, 62);
    return d;
  });
  addScaled(states, "update_error", [](TourContext& c, double s) {
    return errorState(c, s, QStringLiteral("下载异常中断，请稍后重试。"));
  });
  addScaled(states, "update_unpack_error", [](TourContext& c, double s) {
    return errorState(c, s, QStringLiteral("解包错误，请稍后重试。"));
  });
  // The about page as its check ends: up to date, failed; and while it runs.
  for (const auto& [name, result, held] :
       {std::tuple{"about_up_to_date", UpdateLibrary::kNoUpdate, false},
        std::tuple{"about_check_failed", UpdateLibrary::kListUnreadable, false},
        std::tuple{"about_checking", UpdateLibrary::kNoUpdate, true}}) {
    addScaled(
        states, name,
        [result = result, held = held](TourContext& c, double s) -> QWidget* {
          c.setScale(s);
          return c.own(new AboutWindow(c.config, s, std::make_shared<QuietLibrary>(result, held)));
        },
        [held = held](QWidget* w) { aboutChecked(w, !held); });
  }
  // 检测更新 in settings that name no update host.
  addScaled(
      states, "about_no_update_host",
      [](TourContext& c, double s) -> QWidget* {
        c.setScale(s);
        return c.own(new AboutWindow(c.config, s, std::make_shared<QuietLibrary>(), QString()));
      },
      [](QWidget* w) { aboutChecked(w, true); });
  return states;
}
