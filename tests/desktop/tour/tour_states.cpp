#include "desktop/foundation/settings_store.h"
#include "tests/desktop/tour/tour.h"

void TourContext::setScale(double scale) { config->dpiscale = scale; }

QList<TourState> tourStates() {
  QList<TourState> states;
  states += kitTourStates();
  states += shellTourStates();
  states += kitTwoTourStates();
  states += liveLinkTourStates();
  return states;
}
