// The tour runner over the sign-in states only (see signin_states.cpp).
#include "desktop/foundation/settings_store.h"
#include "tests/desktop/tour/signin/signin_tour.h"

void TourContext::setScale(double scale) { config->dpiscale = scale; }

QList<TourState> tourStates() { return signinTourStates(); }
