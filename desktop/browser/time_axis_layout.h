// The timeline page's layout constants and its day-key rule.
#ifndef DESKTOP_BROWSER_TIME_AXIS_LAYOUT_H_
#define DESKTOP_BROWSER_TIME_AXIS_LAYOUT_H_

#include <QString>
#include <QWidget>

namespace time_axis_layout {

constexpr int kMarginLeft = 0;
constexpr int kMarginTop = 0;
constexpr int kMarginRight = 20;
constexpr int kMarginBottom = 5;
constexpr int kGroupSpacing = 0;
constexpr int kColumnSpacing = 0;
constexpr int kStripeWidth = 5;
constexpr int kIndexTop = 10;
constexpr int kCellWidth = 120;
constexpr int kCellHeight = 130;
constexpr int kCellGap = 20;
// The scroll area's sheet gives its vertical bar this width.
constexpr int kScrollBarWidth = 12;
// The page's background, under the groups and the index.
constexpr QRgb kPageRgb = 0xFF272629;

// The key of the group that gathers items without a valid day.
inline const QString kCatchAll = QStringLiteral("0000");

// Qt refuses widget heights above QWIDGETSIZE_MAX.
inline int clampHeight(qint64 height) { return int(qBound<qint64>(0, height, QWIDGETSIZE_MAX)); }

}  // namespace time_axis_layout

// "yyyyMMdd" of the local day of Unix seconds; "0000" when they give no valid day.
QString timeAxisDayKey(double seconds);

#endif  // DESKTOP_BROWSER_TIME_AXIS_LAYOUT_H_
