// The tour runner over the file views' states only (see view_states.cpp).
#include "desktop/foundation/settings_store.h"
#include "tests/desktop/tour/views/views_tour.h"

void TourContext::setScale(double scale) { config->dpiscale = scale; }

QList<TourState> tourStates() { return viewTourStates() + actionTourStates(); }
