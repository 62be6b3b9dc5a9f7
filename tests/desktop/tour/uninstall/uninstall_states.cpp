// The uninstaller's windows in their named states, run through the tour's shared runner. Nothing
// here removes anything: the window never starts its sequence.
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"
#include "tests/desktop/tour/tour.h"
#include "uninstaller/main_widget.h"
#include "uninstaller/un_bind_widget.h"
#include "uninstaller/uninstaller_look.h"

namespace {

MainWidget* window(TourContext& context) {
  UninstallPlatform platform;
  platform.installFolder = QStringLiteral("/opt/varnek/tessaly");
  platform.runSequence = false;
  return context.own(new MainWidget(platform));
}

}  // namespace

void TourContext::setScale(double) {}  // the uninstaller scales nothing

QList<TourState> tourStates() {
  // The uninstaller's build of the kit, without a store as its entry makes it, replaces the
  // runner's (the last kit made serves the windows); the application owns it.
  initUninstallerLook(new WidgetKit(nullptr));
  return {
      {"uninstall_window_state0", [](TourContext& c) { return window(c); }, {}},
      {"uninstall_window_state3",
       [](TourContext& c) {
         MainWidget* w = window(c);
         w->setProgress(3, 52);
         w->closeButton()->setEnabled(false);
         return w;
       },
       {}},
      {"uninstall_window_end_complete",
       [](TourContext& c) {
         MainWidget* w = window(c);
         w->showEnd(true);
         return w;
       },
       {}},
      {"uninstall_window_end_incomplete",
       [](TourContext& c) {
         MainWidget* w = window(c);
         w->showEnd(false);
         return w;
       },
       {}},
      {"uninstall_running_question",
       [](TourContext& c) -> QWidget* {
         auto* box = new SMessageBox(window(c));
         box->setTitle(QStringLiteral("VarnekTessaly(服务端) 卸载"));
         box->setText(QStringLiteral("VarnekTessaly(服务端) 正在运行，是否关闭程序后再卸载！"));
         box->setButtons(SMessageBox::buttonTexts(1));
         box->setIcon(QStringLiteral(":/common/Common/tip.png"));  // shows no icon here
         box->layoutText();
         return box;
       },
       {}},
      // The last removal step could not delete the install folder's files.
      {"uninstall_delete_failed",
       [](TourContext& c) -> QWidget* {
         MainWidget* w = window(c);
         w->setProgress(5, 90);
         auto* box = new SMessageBox(w);
         box->setTitle(QStringLiteral("提示"));
         box->setText(QStringLiteral("删除文件失败！"));
         box->setButtons(SMessageBox::buttonTexts(0));
         box->setIcon(QStringLiteral(":/common/Common/tip.png"));
         box->layoutText();
         return box;
       },
       {}},
      {"uninstall_confirmation",
       [](TourContext& c) -> QWidget* { return new UnBindWidget(window(c)); },
       {}},
  };
}
