// bench_timeline_groups: 100,000 picture rows fed to the timeline page as 500 pages of 200, in
// 365 days, 3,650 days and one day, against a plain icon-mode list over a standard item model
// appended 200 at a time. Prints delivery-to-repaint at pages 1, 100, 250 and 499 and in total,
// one resize 1280 -> 1000, 200 scroll steps of 120 px (median, p95), widgets and RSS.
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/bench_timeline_groups [LAYOUT...]
// where a LAYOUT is "reference" or a number of days; all four by default.
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <algorithm>
#include <cstdio>

#include "desktop/browser/fake_host.h"
#include "desktop/browser/time_axis_widget.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"

namespace {

// The product, 100,000 rows, is also the divisor that spreads rows over days in page(). report()
// reads entry 498, so there must be at least 499 pages.
constexpr int kPages = 500;
constexpr int kPageSize = 200;

// Finds the VmRSS line of /proc/self/status, cuts off its six-character label and takes the number
// before the unit, so "VmRSS:  51200 kB" gives 51200. Gives -1 when the file or the line can't be
// read.
long rssKb() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

// Pages count from 0, so page 3 starts at row 600. Rows run from newest to oldest across page
// borders, and the row number keeps each name unique over the whole feed.
VarnekPC::FileInfoList page(int number, int days) {
  VarnekPC::FileInfoList files;
  const double newest = 1.7e9;
  for (int i = 0; i < kPageSize; ++i) {
    const int row = number * kPageSize + i;
    VarnekPC::FileInfo info;
    info.name = QStringLiteral("IMG_%1.jpg").arg(row);
    info.path = "/backup/u1/" + info.name;
    // The integer division gives whole days, so rows of one day share one timestamp. With 365
    // days, row 273 gives 99645 / 100000 = 0 and row 274 gives 100010 / 100000 = 1; with one day
    // each row gives 0. The 64-bit product leaves room for a large day count from the command
    // line.
    info.showtime = newest - double(qint64(row) * days / (kPages * kPageSize)) * 86400.0;
    files << info;
  }
  return files;
}

// All times are in milliseconds; perPage is in delivery order, and median and p95 are of the
// scroll steps.
struct Timings {
  QList<double> perPage;
  double total = 0;
  double resize = 0;
  double median = 0;
  double p95 = 0;
};

// Each page's time runs from delivery to the end of a synchronous repaint, so no page's painting
// is put off into the next one's figure.
template <class Deliver, class Repaint>
void feed(Timings* t, Deliver deliver, Repaint repaint) {
  QElapsedTimer all;
  all.start();
  for (int p = 0; p < kPages; ++p) {
    QElapsedTimer one;
    one.start();
    deliver(p);
    repaint();
    t->perPage << one.nsecsElapsed() / 1e6;
  }
  t->total = all.nsecsElapsed() / 1e6;
}

// Run after feed(), since the scroll range comes from the loaded rows. The resize comes first, so
// the scroll steps are measured at the width of 1000.
void scrollAndResize(Timings* t, QWidget* window, QScrollBar* bar) {
  QElapsedTimer clock;
  clock.start();
  window->resize(1000, 800);
  // Lets posted layout work run before the repaint, so that it counts in the measured time.
  QCoreApplication::processEvents();
  window->repaint();
  t->resize = clock.nsecsElapsed() / 1e6;
  QList<double> steps;
  for (int i = 0; i < 200; ++i) {
    clock.restart();
    // The bar clamps at its maximum; moving on each of the 200 steps takes 24,000 px of range.
    bar->setValue(bar->value() + 120);
    QCoreApplication::processEvents();
    window->repaint();
    steps << clock.nsecsElapsed() / 1e6;
  }
  std::sort(steps.begin(), steps.end());
  // Of 200 sorted steps this is index 100, and p95 is index 190, with nine steps after it.
  t->median = steps.at(steps.size() / 2);
  t->p95 = steps.at(steps.size() * 95 / 100);
}

void report(const char* name, const Timings& t, int widgets) {
  std::printf(
      "%-14s p1 %7.2f p100 %7.2f p250 %7.2f p499 %7.2f total %9.1f ms | resize %7.1f"
      " | scroll median %6.2f p95 %6.2f ms | widgets %6d | rss %ld kB\n",
      name, t.perPage[0], t.perPage[99], t.perPage[249], t.perPage[498], t.total, t.resize,
      t.median, t.p95, widgets, rssKb());
  // Shows each layout's line as soon as it is done, even through a pipe.
  std::fflush(stdout);
}

void runReference() {
  QListView view;
  QStandardItemModel model;
  view.setViewMode(QListView::IconMode);
  view.setGridSize(QSize(140, 150));
  // Lets the view measure one item instead of each of them.
  view.setUniformItemSizes(true);
  view.setMovement(QListView::Static);
  view.setModel(&model);
  view.resize(1280, 800);
  view.show();
  Timings t;
  feed(
      &t,
      [&](int p) {
        QList<QStandardItem*> items;
        // Only the name is used, so the day count passed here has no effect on the reference.
        for (const VarnekPC::FileInfo& info : page(p, 365)) items << new QStandardItem(info.name);
        for (QStandardItem* item : items) model.appendRow(item);
      },
      [&] {
        QCoreApplication::processEvents();
        view.viewport()->repaint();
      });
  scrollAndResize(&t, &view, view.verticalScrollBar());
  report("reference", t, 1);
}

void runTimeline(int days) {
  FakeHost host;
  host.setLocation("backup/", "backup/", 0, 2);
  host.hasStatus = false;
  SettingsStore config;
  config.istimeaxis = true;
  ErrorHandle errors;
  TimeAxisWidget timeline(&host, &config, &errors);
  // Requests for pages go nowhere; the feed below hands over each page itself.
  timeline.setRequestSink([](int) {});
  timeline.resize(1280, 800);
  timeline.show();
  timeline.reloadFiles();
  Timings t;
  feed(
      &t, [&](int p) { timeline.OnGetFilesDB(QVariant::fromValue(page(p, days)), kPages); },
      [&] {
        QCoreApplication::processEvents();
        timeline.repaint();
      });
  scrollAndResize(&t, &timeline, timeline.scrollArea()->verticalScrollBar());
  // Kept in a variable because report() reads the characters through a bare pointer.
  const QByteArray name = QByteArray::number(days) + " days";
  report(name.constData(), t, timeline.findChildren<QWidget*>().size());
}

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this attribute while the application object is built, so it has to be set before
  // that.
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication app(argc, argv);
  QStringList layouts = app.arguments().mid(1);
  if (layouts.isEmpty()) layouts = QStringList{"reference", "365", "3650", "1"};
  for (const QString& layout : layouts) {
    if (layout == QLatin1String("reference")) {
      runReference();
    } else if (layout.toInt() > 0) {
      // toInt() gives 0 for text that is no number, so such a layout ends the run with 2, after
      // the layouts named before it have run.
      runTimeline(layout.toInt());
    } else {
      std::fprintf(stderr, "unknown layout %s\n", qPrintable(layout));
      return 2;
    }
  }
  return 0;
}
