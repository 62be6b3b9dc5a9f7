// The faults a machine can see in a photographed window: a text wider than its widget, a child
// outside its parent or window, two siblings of one layout on top of each other, a text whose
// colour cannot be told from its background, and at scale 2.0 a fixed size that is not twice the
// 1.0 one or a text that did not grow as a 2.0 screen grows it. The tour runs it over every
// state; a widget is named by its path of class names, object names and sibling positions, the
// same at both scales. The two scales are photographed by two processes, each at its screen's
// DPI: the 1.0 one leaves a record of its sizes that the 2.0 one reads.
#ifndef TESTS_DESKTOP_TOUR_TOUR_CHECK_H_
#define TESTS_DESKTOP_TOUR_TOUR_CHECK_H_

#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tour_check {

// A text of a 2.0 state is this many times as high as at 1.0: `dpiFont`'s 14 px grow to 22 px
// (1.57), a point size doubles with the screen's DPI. A point size also multiplied by the scale
// (4.0) or a pixel size left as it was (1.0) falls outside.
inline constexpr double kMinTextGrowth = 1.45;
inline constexpr double kMaxTextGrowth = 2.3;

// A text under this contrast ratio to its background cannot be seen (the dim greys of the
// windows stay well above it).
inline constexpr double kMinContrast = 1.25;

struct Fault {
  QString widget;  // path from the window
  QString kind;    // "text-cut", "outside", "overlap", "contrast", "scale", "text-size"
  QString detail;
};

// Fixed sizes of the visible widgets, by path: what `compareScaled` needs of the 1.0 state.
// A dimension that is not fixed is -1.
using FixedSizes = QHash<QString, QSize>;
// The pixel size at which each visible text is drawn, by path (a menu's items and a view's rows
// by the menu's and the view's path with "/items").
using TextHeights = QHash<QString, int>;

// What a 1.0 state leaves for its 2.0 twin.
struct Record {
  FixedSizes sizes;
  TextHeights texts;
};

// Faults of `window` as shown; `shot` is its grab (same size, device pixel ratio 1), read for
// the contrast of each text. Menus shown as the window are checked item by item.
QList<Fault> checkWindow(QWidget* window, const QImage& shot);
FixedSizes fixedSizes(QWidget* window);
TextHeights textHeights(QWidget* window);
Record record(QWidget* window);
// A record as a text file, and back; false when the file cannot be written or read.
bool saveRecord(const QString& path, const Record& record);
bool loadRecord(const QString& path, Record* record);
// Widgets fixed at both scales whose 2.0 size is not twice the 1.0 one, give or take a pixel.
QList<Fault> compareScaled(const FixedSizes& at1, const FixedSizes& at2);
// Texts of both states ("text-size") whose 2.0 height is not kMinTextGrowth to kMaxTextGrowth
// times the 1.0 one.
QList<Fault> compareTextHeights(const TextHeights& at1, const TextHeights& at2);
// Both comparisons.
QList<Fault> compareRecords(const Record& at1, const Record& at2);

// The WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(QRgb a, QRgb b);
// The text in `area` of `shot` (a grab that may keep its alpha, seen over black): the area's
// commonest colour is its background, the colour that stands out most from it its text.
struct Contrast {
  QRgb text;
  QRgb background;
  double ratio;
};
Contrast textContrast(const QImage& shot, const QRect& area);
// The path by which faults name `widget` below `window`.
QString widgetPath(const QWidget* widget, const QWidget* window);

}  // namespace tour_check

#endif  // TESTS_DESKTOP_TOUR_TOUR_CHECK_H_
