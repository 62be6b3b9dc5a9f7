// uninstall_tour --out DIR [--state NAME]: writes DIR/NAME.png for each named state of the
// uninstaller's windows. Test-only; nothing here removes anything.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QImage>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>

#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"
#include "uninstaller/main_widget.h"
#include "uninstaller/un_bind_widget.h"
#include "uninstaller/uninstaller_look.h"

namespace {

// One picture of the tour. `name` is both the PNG's file stem and what `--state` is matched
// against, so two states with one name would overwrite each other's picture.
struct State {
  QString name;
  // Returns the widget to photograph; `keep` holds what must live until the photograph.
  std::function<QWidget*(std::vector<std::unique_ptr<QWidget>>& keep)> build;
};

// Builds the main window from a hand-filled bundle, not fromEnvironment(), so no settings are read
// here. `keep` owns the window; the returned pointer stays valid as the vector grows, since only
// the unique_ptr moves.
MainWidget* window(std::vector<std::unique_ptr<QWidget>>& keep) {
  UninstallPlatform platform;
  platform.installFolder = QStringLiteral("/opt/varnek/tessaly");
  platform.runSequence = false;
  auto* w = new MainWidget(platform);
  keep.emplace_back(w);
  return w;
}

// Widgets are made when `build` runs, not when the list is made, so a state skipped by `--state`
// opens no window.
QList<State> states() {
  return {
      {"uninstall_window_state0", [](auto& keep) { return window(keep); }},
      {"uninstall_window_state3",
       [](auto& keep) {
         MainWidget* w = window(keep);
         w->setProgress(3, 52);
         w->closeButton()->setEnabled(false);
         return w;
       }},
      {"uninstall_window_end_complete",
       [](auto& keep) {
         MainWidget* w = window(keep);
         w->showEnd(true);
         return w;
       }},
      {"uninstall_window_end_incomplete",
       [](auto& keep) {
         MainWidget* w = window(keep);
         w->showEnd(false);
         return w;
       }},
      {"uninstall_running_question",
       [](auto& keep) -> QWidget* {
         MainWidget* w = window(keep);
         auto* box = new SMessageBox(w);
         box->setTitle(QStringLiteral("VarnekTessaly(服务端) 卸载"));
         box->setText(QStringLiteral("VarnekTessaly(服务端) 正在运行，是否关闭程序后再卸载！"));
         box->setButtons(SMessageBox::buttonTexts(1));
         // A kit path: initUninstallerLook() has dropped the kit's pictures, so the photograph
         // shows the box without an icon, as in the uninstaller.
         box->setIcon(QStringLiteral(":/common/Common/tip.png"));
         box->layoutText();
         return box;
       }},
      {"uninstall_confirmation",
       [](auto& keep) -> QWidget* { return new UnBindWidget(window(keep)); }},
  };
}

// `keep` lives until the return, so the window and any box or dialog parented to it are destroyed
// together, after the picture is saved. Only the widget that `build` returned is shown here, not
// its parent.
bool photograph(const State& state, const QDir& out) {
  std::vector<std::unique_ptr<QWidget>> keep;
  QWidget* widget = state.build(keep);
  widget->show();
  // The result is ignored: after 2000 ms without exposure the grab goes ahead, as grab() renders
  // the widget itself and doesn't copy the screen. The extra 50 ms lets pending layout and paint
  // events run.
  QTest::qWaitForWindowExposed(widget->window(), 2000);
  QTest::qWait(50);
  const QImage image = widget->grab().toImage();
  const QString path = out.absoluteFilePath(state.name + ".png");
  const bool saved = !image.isNull() && image.save(path, "PNG");
  std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "FAILED", qPrintable(path), image.width(),
              image.height());
  widget->close();
  return saved;
}

}  // namespace

// Exit codes: 0 when every requested picture was saved, 1 when at least one failed, 2 for a
// missing `--out`, a folder that can't be made or an unknown state.
int main(int argc, char** argv) {
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOption({"out", "Folder for the PNGs.", "DIR"});
  parser.addOption({"state", "Only this state.", "NAME"});
  parser.process(app);
  if (!parser.isSet("out")) {
    std::fprintf(stderr, "usage: uninstall_tour --out DIR [--state NAME]\n");
    return 2;
  }
  QDir out(parser.value("out"));
  if (!out.mkpath(".")) return 2;
  initUninstallerLook();
  const QString only = parser.value("state");
  int written = 0, failed = 0;
  for (const State& state : states()) {
    // The match is exact and case-sensitive; an absent or empty `--state` takes every state.
    if (!only.isEmpty() && state.name != only) continue;
    photograph(state, out) ? ++written : ++failed;
  }
  // The state list is never empty, so a zero total can only mean that `--state` matched nothing.
  if (written + failed == 0) {
    std::fprintf(stderr, "no state named %s\n", qPrintable(only));
    return 2;
  }
  return failed == 0 ? 0 : 1;
}
