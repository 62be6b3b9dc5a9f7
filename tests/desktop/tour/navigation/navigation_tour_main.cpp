// The tour runner over the navigation chrome's states only (see navigation_states.cpp).
#include "desktop/foundation/settings_store.h"
#include "tests/desktop/tour/navigation/navigation_tour.h"

void TourContext::setScale(double scale) { config->dpiscale = scale; }

QList<TourState> tourStates() { return navigationTourStates(); }
