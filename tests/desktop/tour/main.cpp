// tessaly_tour --out DIR [--state NAME] [--check] [--records DIR] [--plant KIND]: writes
// DIR/NAME.png for every state (or one) at the scale of the screen it runs on, as the program
// takes it from the screen's logical DPI: at 96 DPI the 1.0 states, at 192 (Xvfb's -dpi 192, or
// QT_FONT_DPI=192 offscreen) the 2.0 ones, at 120, 144 and 168 those of 1.25, 1.5 and 1.75. A
// state's scale is the one its name ends in, else 1.0. With --check it also looks for the faults
// of tour_check.h in every state and fails on any that the table of accepted faults does not
// name; a 1.0 state leaves its record in DIR/records (or --records) for its 2.0 twin, so the
// 96 DPI run comes first. --plant puts one fault into every state for the check to find:
// "points" multiplies the labels' point sizes by the scale, "pixels" sets their pixel sizes back
// to the 1.0 one.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "desktop/foundation/raster_only.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/dpi_steps.h"
#include "desktop/widgets/widget_kit.h"
#include "tests/desktop/tour/tour.h"
#include "tests/desktop/tour/tour_check.h"

namespace {

double screenScale() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? startDpiStep(screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY()) : 1.0;
}

double stateScale(const QString& name) {
  static const QRegularExpression suffix(QStringLiteral("[-_](1\\.0|1\\.25|1\\.5|1\\.75|2\\.0)$"));
  const QRegularExpressionMatch match = suffix.match(name);
  return match.hasMatch() ? match.captured(1).toDouble() : 1.0;
}

void plant(QWidget* widget, const QString& kind, double scale) {
  QList<QLabel*> labels = widget->findChildren<QLabel*>();
  if (auto* label = qobject_cast<QLabel*>(widget)) labels << label;
  for (QLabel* label : labels) {
    QFont font = label->font();
    if (kind == QLatin1String("points") && font.pointSizeF() > 0)
      font.setPointSizeF(font.pointSizeF() * scale);
    else if (kind == QLatin1String("pixels") && font.pixelSize() > 0)
      font.setPixelSize(dpiFont(1.0, 57).pixelSize());
    label->setFont(font);
  }
}

struct Checker {
  bool enabled = false;
  int faults = 0;
  QDir records;

  void report(const QString& state, const QList<tour_check::Fault>& found) {
    for (const tour_check::Fault& fault : found) {
      if (tourFaultAccepted(state, fault)) continue;
      ++faults;
      std::printf("FAULT %s %s %s: %s\n", qPrintable(state), qPrintable(fault.kind),
                  qPrintable(fault.widget), qPrintable(fault.detail));
    }
  }

  void check(const QString& state, QWidget* widget, const QImage& image, bool twinned) {
    if (!enabled) return;
    report(state, tour_check::checkWindow(widget, image));
    const int at = state.lastIndexOf(QStringLiteral("1.0"));
    if (at >= 0 && twinned) {
      const QString path = records.absoluteFilePath(state + ".txt");
      if (!records.mkpath(".") || !tour_check::saveRecord(path, tour_check::record(widget)))
        report(state, {{QString(), QStringLiteral("record"), "cannot write " + path}});
    } else if (stateScale(state) == 2.0 && twinned) {
      const QString one = QString(state).replace(state.lastIndexOf("2.0"), 3, "1.0");
      tour_check::Record atOne;
      if (!tour_check::loadRecord(records.absoluteFilePath(one + ".txt"), &atOne)) {
        report(state, {{QString(), QStringLiteral("record"),
                        "no record of " + one + ": run the tour at 96 DPI first"}});
        return;
      }
      report(state, tour_check::compareRecords(atOne, tour_check::record(widget)));
    }
  }
};

bool photograph(const TourState& state, TourContext& context, const QDir& out, Checker& checker,
                double scale, bool twinned, const QString& plantKind) {
  context.setScale(scale);
  QWidget* widget = state.build(context);
  if (!plantKind.isEmpty()) plant(widget, plantKind, scale);
  widget->show();
  QTest::qWaitForWindowExposed(widget->window(), 2000);
  if (state.afterShow) state.afterShow(widget);
  QTest::qWait(50);
  const QImage image = widget->grab().toImage();
  const QString path = out.absoluteFilePath(state.name + ".png");
  const bool saved = !image.isNull() && image.save(path, "PNG");
  std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "FAILED", qPrintable(path), image.width(),
              image.height());
  // A state photographed at another scale than its screen's would show sizes no screen shows.
  if (context.config->dpiscale != scale) {
    checker.report(state.name, {{QString(), QStringLiteral("scale"),
                                 QStringLiteral("built at %1 on a screen of %2")
                                     .arg(context.config->dpiscale)
                                     .arg(scale)}});
  }
  checker.check(state.name, widget, image, twinned);
  context.keep.clear();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  skipGlProbe();
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication app(argc, argv);
  installQtChinese();
  QCommandLineParser parser;
  parser.addOption({"out", "Folder for the PNGs.", "DIR"});
  parser.addOption({"state", "Only this state.", "NAME"});
  parser.addOption({"check", "Fail on the faults a machine can see."});
  parser.addOption({"records", "Folder of the 1.0 states' records.", "DIR"});
  parser.addOption({"plant", "Plant a fault: points or pixels.", "KIND"});
  parser.process(app);
  const QString plantKind = parser.value("plant");
  if (!parser.isSet("out") || !QStringList{"", "points", "pixels"}.contains(plantKind)) {
    std::fprintf(stderr,
                 "usage: tessaly_tour --out DIR [--state NAME] [--check] [--records DIR] "
                 "[--plant KIND]\n");
    return 2;
  }
  QDir out(parser.value("out"));
  if (!out.mkpath(".")) return 2;

  // The hosts a run sets, so that the links the states copy are whole (unless BREVANE_SETTINGS
  // names a file of the caller's).
  QTemporaryDir settingsDir;
  if (qEnvironmentVariableIsEmpty("BREVANE_SETTINGS") && settingsDir.isValid()) {
    QFile file(settingsDir.filePath("settings.json"));
    if (file.open(QIODevice::WriteOnly)) {
      file.write(R"({"download_host": "dl.example.test"})");
      file.close();
      file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
      qputenv("BREVANE_SETTINGS", QFile::encodeName(file.fileName()));
    }
  }
  SettingsStore config;
  initWidgetKit();
  WidgetKit kit(&config);
  TourContext context;
  context.config = &config;
  Checker checker;
  checker.enabled = parser.isSet("check");
  checker.records =
      QDir(parser.isSet("records") ? parser.value("records") : out.absoluteFilePath("records"));
  const QString only = parser.value("state");
  const double scale = screenScale();
  const QList<TourState> states = tourStates();
  QSet<QString> names;
  for (const TourState& state : states) names.insert(state.name);
  int written = 0, failed = 0;
  for (const TourState& state : states) {
    if (!only.isEmpty() && state.name != only) continue;
    if (stateScale(state.name) != scale) continue;
    // Only states with a twin at the other scale leave or read a record.
    QString twin = state.name;
    const int at = twin.lastIndexOf(scale == 1.0 ? "1.0" : "2.0");
    if (at >= 0) twin.replace(at, 3, scale == 1.0 ? "2.0" : "1.0");
    const bool twinned = at >= 0 && twin != state.name && names.contains(twin);
    photograph(state, context, out, checker, scale, twinned, plantKind) ? ++written : ++failed;
  }
  if (written + failed == 0 && !only.isEmpty()) {
    std::fprintf(stderr, "no state named %s at %g\n", qPrintable(only), scale);
    return 2;
  }
  std::printf("%d states at %g\n", written, scale);
  if (checker.faults > 0) std::printf("%d faults\n", checker.faults);
  return failed == 0 && checker.faults == 0 ? 0 : 1;
}
