// The faults a machine can see in a photographed window: a text wider than its widget, a child
// outside its parent or window, two siblings of one layout on top of each other, a text whose
// colour cannot be told from its background, and at scale 2.0 a fixed size that is not twice the
// 1.0 one. The tour runs it over every state; a widget is named by its path of class names,
// object names and sibling positions, the same at both scales.
#ifndef TESTS_DESKTOP_TOUR_TOUR_CHECK_H_
#define TESTS_DESKTOP_TOUR_TOUR_CHECK_H_

#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tour_check {

// A text under this contrast ratio to its background cannot be seen (the dim greys of the
// windows stay well above it).
inline constexpr double kMinContrast = 1.25;

struct Fault {
  QString widget;  // path from the window
  QString kind;    // "text-cut", "outside", "overlap", "contrast", "scale"
  QString detail;
};

// Fixed sizes of the visible widgets, by path: what `compareScaled` needs of the 1.0 state.
// A dimension that is not fixed is -1.
using FixedSizes = QHash<QString, QSize>;

// Faults of `window` as shown; `shot` is its grab (same size, device pixel ratio 1), read for
// the contrast of each text. Menus shown as the window are checked item by item.
QList<Fault> checkWindow(QWidget* window, const QImage& shot);
FixedSizes fixedSizes(QWidget* window);
// Widgets fixed at both scales whose 2.0 size is not twice the 1.0 one, give or take a pixel.
QList<Fault> compareScaled(const FixedSizes& at1, const FixedSizes& at2);

// The WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(QRgb a, QRgb b);
// The path by which faults name `widget` below `window`.
QString widgetPath(const QWidget* widget, const QWidget* window);

}  // namespace tour_check

#endif  // TESTS_DESKTOP_TOUR_TOUR_CHECK_H_
