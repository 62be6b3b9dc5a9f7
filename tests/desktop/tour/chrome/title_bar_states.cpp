// Filled in with the title bar.
#include "tests/desktop/tour/chrome/chrome_tour.h"

QList<TourState> titleBarTourStates() { return {}; }
