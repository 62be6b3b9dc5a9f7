#include "desktop/browser/visible_rows.h"

#include <QListView>

bool rowsInBand(const QListView* view, int top, int bottom, int* first, int* last) {
  const QAbstractItemModel* model = view->model();
  const int count = model ? model->rowCount(view->rootIndex()) : 0;
  if (count == 0 || bottom <= top) return false;
  auto cell = [&](int row) { return view->visualRect(model->index(row, 0, view->rootIndex())); };
  // The first row whose cell ends below the band's top.
  int low = 0;
  int high = count;
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (cell(mid).bottom() < top)
      low = mid + 1;
    else
      high = mid;
  }
  const int from = low;
  // The first row whose cell starts at or below the band's bottom.
  high = count;
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (cell(mid).top() < bottom)
      low = mid + 1;
    else
      high = mid;
  }
  if (low <= from) return false;
  *first = from;
  *last = low - 1;
  return true;
}
