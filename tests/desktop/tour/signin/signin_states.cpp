// The sign-in window in its named states.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/signin/account_listeners.h"
#include "desktop/shell/signin/login_host.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/widgets/no_network_message_box.h"
#include "desktop/widgets/switch_button.h"
#include "platform/kestrum/kestrum.h"
#include "tests/desktop/tour/signin/signin_tour.h"
#include "tests/desktop/tour/tour_support.h"

namespace {

// Gives fixed answers and ignores requests, so nothing the window asks of its host can open a
// folder, start an update check or reach another window. The scale is set once, at construction.
class TourHost : public LoginHost {
 public:
  explicit TourHost(double scale) : m_scale(scale) {}
  double dpiScale() const override { return m_scale; }
  // The host reports no network in all the states, whatever connection the machine has.
  bool networkUp() const override { return false; }
  QObject* titleBar() override { return nullptr; }
  void showCode2Widget(const QString&) override {}
  void MouseReleaseSlot() override {}
  void OnStartAppUpdateCheck() override {}
  void updateLink() override {}
  void openPcBackupRoot() override {}
  void showWidgetFromLogin() override {}
  void OnUpdateBakpathUi() override {}
  bool trayAvailable() const override { return true; }

 private:
  double m_scale;
};

// The window's collaborators; a child of the window, so they outlive its destructor's body.
class SigninHolder : public QObject {
 public:
  explicit SigninHolder(double scale)
      : host(scale),
        kestrum(KestrumOptions{"close", "", nullptr}),
        login(&kestrum),
        logout(&kestrum) {}
  TourHost host;
  ErrorHandle errors;
  // Must stay declared before the two listeners. Members are built in order of declaration and the
  // listeners receive this object's address; on destruction they go first.
  Kestrum kestrum;
  ILoginListenerImpl login;
  ILoginOutListenerImpl logout;
};

// The holder is made before the window because the window's constructor needs pointers into it.
// The firstUse flag goes to two places, the settings before construction and showAgreement() after
// it, so that both agree.
LoginWidget* signinWindow(TourContext& context, double scale, bool firstUse = true) {
  context.setScale(scale);
  context.config->isfirstuse = firstUse;
  auto* holder = new SigninHolder(scale);
  // Filled by position, so the order has to match the fields of SigninServices. Apart from the
  // settings, it carries pointers to members of the holder.
  SigninServices services{&holder->kestrum, &holder->login, &holder->logout, &holder->errors,
                          SigninSettings()};
  auto* window = context.own(new LoginWidget(nullptr, &holder->host, context.config, services));
  // From here the window owns the holder. Before this line nothing would delete it.
  holder->setParent(window);
  window->showAgreement(firstUse);
  return window;
}

// Takes the first-use window straight to its second page, index 1, by way of the page stack. No
// sign-in takes place, so the folder field is filled in here.
LoginWidget* setupPage(TourContext& context, double scale) {
  LoginWidget* window = signinWindow(context, scale);
  window->pages()->setCurrentIndex(1);
  window->folderField()->setText(LoginWidget::defaultBackupFolder());
  return window;
}

// The PIN panel open with five of the six digits typed.
LoginWidget* pinPanel(TourContext& context) {
  // Starts from the setup page at scale 1.0.
  LoginWidget* window = setupPage(context, 1.0);
  window->pinSwitch()->setChecked(true);
  // Shown explicitly, so the panel is open whatever the switch's own handler does.
  window->pinPanel()->show();
  // Boxes 0 to 4 receive the digits 1 to 5 and the sixth stays empty. The setup_pin_error state
  // depends on that gap: it confirms the PIN on this same panel.
  for (int i = 0; i < 5; ++i) window->pinEdits().at(i)->setText(QString::number(i + 1));
  return window;
}

// The setup page of a server whose access PIN is already set: the switch on, "修改" shown.
LoginWidget* pinAlreadySet(TourContext& context, double scale) {
  LoginWidget* window = setupPage(context, scale);
  // Delivers the answer to the PIN query by calling its handler directly, so no server is needed.
  window->OnQueryPinFinishedSlot(QStringLiteral("salt"));
  return window;
}

}  // namespace

// The looped and scaled states are collected first, then the ones written out by hand are added
// behind them.
QList<TourState> signinTourStates() {
  QList<TourState> more;
  // The number is formatted in its shortest form, giving names such as signin_first_use_1.25. A
  // scale of 1.0 would come out as "1", so the names ending in 1.0 and 2.0 are spelled out further
  // down.
  for (double scale : {1.25, 1.5, 1.75}) {
    more.append({QStringLiteral("signin_first_use_%1").arg(scale),
                 [scale](TourContext& c) { return signinWindow(c, scale); },
                 {}});
  }
  // Passing false clears the first-use setting and hides the agreement through the same flag.
  addScaled(more, "signin_returning",
            [](TourContext& c, double s) -> QWidget* { return signinWindow(c, s, false); });
  addScaled(more, "setup_pin_set",
            [](TourContext& c, double s) -> QWidget* { return pinAlreadySet(c, s); });
  // "修改" opens the panel; a letter typed into a box is refused.
  addScaled(
      more, "setup_pin_digits_only",
      [](TourContext& c, double s) -> QWidget* { return pinAlreadySet(c, s); },
      [](QWidget* w) {
        auto* window = static_cast<LoginWidget*>(w);
        // The order matters: the panel has to be open before its boxes are filled and typed into.
        window->pinResetButton()->click();
        window->pinEdits().at(0)->setText(QStringLiteral("1"));
        // Sends a real key press, which passes through the box's input checks. setText() does not
        // consult a validator, so using it for the letter would not show the refusal.
        QTest::keyClick(window->pinEdits().at(1), Qt::Key_A);
      });
  return more +
         QList<TourState>{
             {"signin_first_use_1.0", [](TourContext& c) { return signinWindow(c, 1.0); }, {}},
             {"signin_first_use_2.0", [](TourContext& c) { return signinWindow(c, 2.0); }, {}},
             {"signin_busy", [](TourContext& c) { return signinWindow(c, 1.0); },
              [](QWidget* w) {
                // The cast holds because this state's builder returns the sign-in window itself.
                auto* window = static_cast<LoginWidget*>(w);
                window->agreementBox()->setChecked(true);
                window->showBusyOverlay(true);
              }},
             // The notice is a window of its own over the sign-in window: photograph the notice.
             {"signin_no_network",
              [](TourContext& c) -> QWidget* {
                // The window is handed to the context inside signinWindow(), so it stays alive
                // although a different widget is returned.
                LoginWidget* window = signinWindow(c, 1.0);
                window->show();
                window->showNoNetworkBox();
                // Fetched after showNoNetworkBox(), when the notice is up. The runner therefore
                // receives the notice and not the window beneath it.
                return window->noNetworkBox();
              },
              {}},
             {"signin_error_box",
              [](TourContext& c) {
                return tipBox(c, "登录异常", "非管理员账号不能登录此设备,请使用管理员账号登录。",
                              0);
              },
              {}},
             {"signin_setup_page", [](TourContext& c) { return setupPage(c, 1.0); }, {}},
             {"setup_1.0", [](TourContext& c) { return setupPage(c, 1.0); }, {}},
             {"setup_2.0", [](TourContext& c) { return setupPage(c, 2.0); }, {}},
             {"setup_pin_panel", [](TourContext& c) { return pinPanel(c); }, {}},
             // "确定" with a digit missing.
             {"setup_pin_error", [](TourContext& c) { return pinPanel(c); },
              [](QWidget* w) { static_cast<LoginWidget*>(w)->OnSetPinBtnClickedSlot(); }},
             {"setup_nonempty_question",
              [](TourContext& c) {
                return tipBox(c, "提示", "选择的备份目录非空，是否要选择此目录！", 1);
              },
              {}},
         };
}
