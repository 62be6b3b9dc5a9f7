// The settings panel, the open-source notice and the wake-up tip in their named states, each at
// scale 1.0 and 2.0.
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "desktop/foundation/settings_store.h"
#include "desktop/shell/settings/code_widget.h"
#include "desktop/shell/settings/set_widget.h"
#include "desktop/shell/settings/uwp_wake_up_tip.h"
#include "desktop/widgets/system_open.h"
#include "tests/desktop/tour/tour_support.h"

namespace {

PanelWindow* window(TourContext& context, double scale) {
  context.setScale(scale);
  return context.own(new PanelWindow(context.config, scale));
}

// Opens the panel once the window is shown, then runs `then` on it.
std::function<void(QWidget*)> opened(std::function<void(SetWidget*)> then) {
  return [then](QWidget* w) {
    SetWidget* panel = static_cast<PanelWindow*>(w)->panel;
    panel->toggleVisible();
    if (then) then(panel);
  };
}

}  // namespace

QList<TourState> settingsTourStates() {
  QList<TourState> states;
  auto plain = [](TourContext& c, double s) -> QWidget* { return window(c, s); };
  addScaled(states, "settings_menu", plain, opened({}));
  // A newer version found: the red dot on "关于".
  auto newVersion = [](TourContext& c, double s) -> QWidget* {
    PanelWindow* w = window(c, s);
    w->panel->setNewVersion(true, "1.0.0.6", "/tmp/pkg");
    return w;
  };
  addScaled(states, "settings_menu_red_dot", newVersion, opened({}));
  // "检测更新" while offline.
  addScaled(states, "about_network_down", [](TourContext& c, double s) -> QWidget* {
    return tipBox(c, "提示", "网络未连接，请先检查您的网络。", 0, s);
  });
  // 帮助 or a link on a machine without a browser, a photo without a program for it.
  addScaled(states, "link_no_browser", [](TourContext& c, double s) -> QWidget* {
    return tipBox(c, "提示", cannotOpenText(QUrl("https://web.example:443/doc/allowance.html")), 0,
                  s);
  });
  // 复制 of the client link in settings that name no download host.
  addScaled(states, "link_not_set", [](TourContext& c, double s) -> QWidget* {
    return tipBox(c, "提示", "网页地址未设置，无法复制链接。", 0, s);
  });
  addScaled(states, "photo_no_viewer", [](TourContext& c, double s) -> QWidget* {
    return tipBox(c, "提示",
                  cannotOpenText(QUrl::fromLocalFile(
                      "/home/user/Tessaly/backup/书房电脑/D/照片/2021/IMG_20210315_101500.jpg")),
                  0, s);
  });
  addScaled(
      states, "settings_options_pending_move",
      [](TourContext& c, double s) -> QWidget* {
        c.config->backuppath = "/srv/backup/";
        c.config->movepath = "/data/Tessaly/";
        c.config->haspin = true;
        PanelWindow* w = window(c, s);
        w->panel->OnUpdateBakpathUi();
        w->panel->OnQueryHostNameSlot("书房电脑");
        return w;
      },
      opened([](SetWidget* panel) { panel->menuEntries()[0]->click(); }));
  addScaled(states, "settings_privacy", plain,
            opened([](SetWidget* panel) { panel->menuEntries()[1]->click(); }));
  addScaled(states, "settings_about_new_version", newVersion,
            opened([](SetWidget* panel) { panel->menuEntries()[2]->click(); }));
  addScaled(states, "notice", [](TourContext& c, double s) -> QWidget* {
    c.setScale(s);
    // A child window of the main window, under its style sheet, as in the program.
    auto* code = new CodeWidget(mainSheetHolder(c), c.config);
    code->setDpiScale(s);
    return code;
  });
  for (int page : {1, 2}) {
    addScaled(
        states, QStringLiteral("wake_tip_page%1").arg(page),
        [](TourContext& c, double s) -> QWidget* {
          PanelWindow* w = window(c, s);
          new UwpWakeUpTip(w, w->panel, c.config);
          return w;
        },
        [page](QWidget* w) {
          auto* tip = w->findChild<UwpWakeUpTip*>();
          tip->showUwpTipWidget();
          if (page == 2) tip->onBtn0Clicked();
        });
  }
  return states;
}
