// Which rows of a laid-out icon grid meet a band of its viewport. Window thread only.
#ifndef DESKTOP_BROWSER_VISIBLE_ROWS_H_
#define DESKTOP_BROWSER_VISIBLE_ROWS_H_

class QListView;

// The first and last row whose cells meet the band [top, bottom) of the viewport (viewport
// coordinates; rows flow top to bottom, as in the icon grids). False when none does. The view's
// layout must be done: a binary search over the cells' rectangles.
bool rowsInBand(const QListView* view, int top, int bottom, int* first, int* last);

#endif  // DESKTOP_BROWSER_VISIBLE_ROWS_H_
