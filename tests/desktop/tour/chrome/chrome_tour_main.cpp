// The tour runner over the chrome's states only (tool bar and title bar).
#include "desktop/foundation/settings_store.h"
#include "tests/desktop/tour/chrome/chrome_tour.h"

void TourContext::setScale(double scale) { config->dpiscale = scale; }

QList<TourState> tourStates() { return toolBarTourStates() + titleBarTourStates(); }
