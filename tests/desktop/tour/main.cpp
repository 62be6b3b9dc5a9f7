// tessaly_tour --out DIR [--state NAME]: writes DIR/NAME.png for every state (or one).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QImage>
#include <QTest>
#include <cstdio>

#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/widget_kit.h"
#include "tests/desktop/tour/tour.h"

namespace {
bool photograph(const TourState& state, TourContext& context, const QDir& out) {
  context.setScale(1.0);
  QWidget* widget = state.build(context);
  widget->show();
  QTest::qWaitForWindowExposed(widget->window(), 2000);
  if (state.afterShow) state.afterShow(widget);
  QTest::qWait(50);
  const QImage image = widget->grab().toImage();
  const QString path = out.absoluteFilePath(state.name + ".png");
  const bool saved = !image.isNull() && image.save(path, "PNG");
  std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "FAILED", qPrintable(path), image.width(),
              image.height());
  context.keep.clear();
  return saved;
}
}  // namespace

int main(int argc, char** argv) {
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOption({"out", "Folder for the PNGs.", "DIR"});
  parser.addOption({"state", "Only this state.", "NAME"});
  parser.process(app);
  if (!parser.isSet("out")) {
    std::fprintf(stderr, "usage: tessaly_tour --out DIR [--state NAME]\n");
    return 2;
  }
  QDir out(parser.value("out"));
  if (!out.mkpath(".")) return 2;

  SettingsStore config;
  initWidgetKit(&config);
  TourContext context;
  context.config = &config;
  const QString only = parser.value("state");
  int written = 0, failed = 0;
  for (const TourState& state : tourStates()) {
    if (!only.isEmpty() && state.name != only) continue;
    photograph(state, context, out) ? ++written : ++failed;
  }
  if (written + failed == 0) {
    std::fprintf(stderr, "no state named %s\n", qPrintable(only));
    return 2;
  }
  return failed == 0 ? 0 : 1;
}
