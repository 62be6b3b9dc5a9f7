/*
 * Joins the areas' states, in this order, into the tour's one list. The uninstaller's tour defines
 * the same two functions its own way, so a program can link only one pair.
 */
#include "desktop/foundation/settings_store.h"
#include "tests/desktop/tour/chrome/chrome_tour.h"
#include "tests/desktop/tour/navigation/navigation_tour.h"
#include "tests/desktop/tour/signin/signin_tour.h"
#include "tests/desktop/tour/tour.h"
#include "tests/desktop/tour/views/views_tour.h"

// Written to the settings store, so call it before building a widget that reads the scale there.
void TourContext::setScale(double scale) { config->dpiscale = scale; }

QList<TourState> tourStates() {
  QList<TourState> states;
  states += kitTourStates();
  states += shellTourStates();
  states += kitTwoTourStates();
  states += liveLinkTourStates();
  states += signinTourStates();
  states += settingsTourStates();
  states += viewTourStates();
  states += actionTourStates();
  states += navigationTourStates();
  states += timelineTourStates();
  states += browseTourStates();
  states += toolBarTourStates();
  states += titleBarTourStates();
  states += updateTourStates();
  states += overlaysTourStates();
  return states;
}
