// tessaly_tour --out DIR [--state NAME] [--check]: writes DIR/NAME.png for every state (or one).
// With --check it also looks for the faults of tour_check.h in every state and fails on any that
// the table of accepted faults does not name.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QImage>
#include <QTest>
#include <cstdio>

#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/widget_kit.h"
#include "tests/desktop/tour/tour.h"
#include "tests/desktop/tour/tour_check.h"

namespace {

struct Checker {
  bool enabled = false;
  int faults = 0;
  // Fixed sizes of each state photographed at 1.0, by the name of its 2.0 twin.
  QHash<QString, tour_check::FixedSizes> atOne;

  void report(const QString& state, const QList<tour_check::Fault>& found) {
    for (const tour_check::Fault& fault : found) {
      if (tourFaultAccepted(state, fault)) continue;
      ++faults;
      std::printf("FAULT %s %s %s: %s\n", qPrintable(state), qPrintable(fault.kind),
                  qPrintable(fault.widget), qPrintable(fault.detail));
    }
  }

  void check(const QString& state, QWidget* widget, const QImage& image) {
    if (!enabled) return;
    report(state, tour_check::checkWindow(widget, image));
    const int at = state.lastIndexOf(QStringLiteral("1.0"));
    if (at >= 0) {
      atOne.insert(QString(state).replace(at, 3, QStringLiteral("2.0")),
                   tour_check::fixedSizes(widget));
    } else if (atOne.contains(state)) {
      report(state, tour_check::compareScaled(atOne.take(state), tour_check::fixedSizes(widget)));
    }
  }
};

bool photograph(const TourState& state, TourContext& context, const QDir& out, Checker& checker) {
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
  checker.check(state.name, widget, image);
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
  parser.addOption({"check", "Fail on the faults a machine can see."});
  parser.process(app);
  if (!parser.isSet("out")) {
    std::fprintf(stderr, "usage: tessaly_tour --out DIR [--state NAME] [--check]\n");
    return 2;
  }
  QDir out(parser.value("out"));
  if (!out.mkpath(".")) return 2;

  SettingsStore config;
  initWidgetKit(&config);
  TourContext context;
  context.config = &config;
  Checker checker;
  checker.enabled = parser.isSet("check");
  const QString only = parser.value("state");
  int written = 0, failed = 0;
  for (const TourState& state : tourStates()) {
    if (!only.isEmpty() && state.name != only) continue;
    photograph(state, context, out, checker) ? ++written : ++failed;
  }
  if (written + failed == 0) {
    std::fprintf(stderr, "no state named %s\n", qPrintable(only));
    return 2;
  }
  if (checker.faults > 0) std::printf("%d faults\n", checker.faults);
  return failed == 0 && checker.faults == 0 ? 0 : 1;
}
