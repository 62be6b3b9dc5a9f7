// The settings panel, the open-source notice and the wake-up tip in their named states, each at
// scale 1.0 and 2.0.
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/settings/code_widget.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/settings/uwp_wake_up_tip.h"
#include "tests/desktop/tour/tour.h"

namespace {

class NoRequests : public SettingsRequests {
 public:
  void queryHostName(SetWidget*) override {}
  void renameHost(SetWidget*, const QString&) override {}
  void queryPin(SetWidget*) override {}
  void switchPinOff(SetWidget*) override {}
  void setBackupDir(SetWidget*, const QString&) override {}
  void moveBackupDir(SetWidget*, const QString&) override {}
  void continueBackupMove(SetWidget*) override {}
};

// The main window as the panel sees it: online, connected, opening nothing.
class TourWindow : public QWidget, public SettingsHost {
 public:
  TourWindow(SettingsStore* config, double scale) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor("#2A292C"));
    setPalette(palette);
    setAutoFillBackground(true);
    resize(static_cast<int>(900 * scale), static_cast<int>(640 * scale));
    frame = new QWidget(this);
    frame->setGeometry(rect());
    errors = new ErrorHandle(this);
    panel = new SetWidget(frame, this, &requests, config, errors,
                          SettingsLinks{"web.example", "privacy.example", "p"});
    panel->setDpiScale(scale);
  }
  QWidget* mainWindow() override { return this; }
  bool isNetworkUp() override { return true; }
  bool isEventChannelConnected() override { return true; }
  bool isWebSocketOpen() override { return true; }
  void reopenWebSocket() override {}
  void OnBakPathModifying() override {}
  void showCode2Widget(const QString&) override {}
  void showCodeWidget() override {}
  void UpdateUwpWakeUpState(bool) override {}
  void loadHostNameOver(const QString&) override {}
  void updateHostName(const QString&) override {}
  void setResizeBorder(int, int, int, int) override {}
  QString chooseFolder(QWidget*, const QString&) override { return QString(); }

  NoRequests requests;
  ErrorHandle* errors;
  QWidget* frame;
  SetWidget* panel;
  UwpWakeUpTip* tip = nullptr;
};

TourWindow* window(TourContext& context, double scale) {
  context.setScale(scale);
  return context.own(new TourWindow(context.config, scale));
}

// Opens the panel once the window is shown, then runs `then` on it.
std::function<void(QWidget*)> opened(std::function<void(SetWidget*)> then) {
  return [then](QWidget* w) {
    SetWidget* panel = static_cast<TourWindow*>(w)->panel;
    panel->toggleVisible();
    if (then) then(panel);
  };
}

void addScaled(QList<TourState>& states, const QString& name,
               std::function<QWidget*(TourContext&, double)> build,
               std::function<void(QWidget*)> afterShow = {}) {
  for (double scale : {1.0, 2.0}) {
    states.append({name + (scale == 1.0 ? "_1.0" : "_2.0"),
                   [build, scale](TourContext& c) { return build(c, scale); }, afterShow});
  }
}

}  // namespace

QList<TourState> settingsTourStates() {
  QList<TourState> states;
  auto plain = [](TourContext& c, double s) -> QWidget* { return window(c, s); };
  addScaled(states, "settings_menu", plain, opened({}));
  addScaled(
      states, "settings_options_pending_move",
      [](TourContext& c, double s) -> QWidget* {
        c.config->backuppath = "/srv/backup/";
        c.config->movepath = "/data/Tessaly/";
        c.config->haspin = true;
        TourWindow* w = window(c, s);
        w->panel->OnUpdateBakpathUi();
        w->panel->OnQueryHostNameSlot("书房电脑");
        return w;
      },
      opened([](SetWidget* panel) { panel->menuEntries()[0]->click(); }));
  addScaled(states, "settings_privacy", plain,
            opened([](SetWidget* panel) { panel->menuEntries()[1]->click(); }));
  addScaled(
      states, "settings_about_new_version",
      [](TourContext& c, double s) -> QWidget* {
        TourWindow* w = window(c, s);
        w->panel->setNewVersion(true, "1.0.0.6", "/tmp/pkg");
        return w;
      },
      opened([](SetWidget* panel) { panel->menuEntries()[2]->click(); }));
  addScaled(states, "notice", [](TourContext& c, double s) -> QWidget* {
    c.setScale(s);
    auto* code = c.own(new CodeWidget(nullptr, c.config));
    code->setDpiScale(s);
    return code;
  });
  for (int page : {1, 2}) {
    addScaled(
        states, QStringLiteral("wake_tip_page%1").arg(page),
        [](TourContext& c, double s) -> QWidget* {
          TourWindow* w = window(c, s);
          w->tip = new UwpWakeUpTip(w, w->panel, c.config);
          return w;
        },
        [page](QWidget* w) {
          UwpWakeUpTip* tip = static_cast<TourWindow*>(w)->tip;
          tip->showUwpTipWidget();
          if (page == 2) tip->onBtn0Clicked();
        });
  }
  return states;
}
