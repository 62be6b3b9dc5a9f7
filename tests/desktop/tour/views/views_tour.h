// The file views' and their menus' tour states.
#ifndef TESTS_DESKTOP_TOUR_VIEWS_VIEWS_TOUR_H_
#define TESTS_DESKTOP_TOUR_VIEWS_VIEWS_TOUR_H_

#include "tests/desktop/tour/tour.h"

QList<TourState> viewTourStates();
// Opening and sharing: the unshare confirmation and toast, a refusal and the add-success box.
QList<TourState> actionTourStates();

#endif  // TESTS_DESKTOP_TOUR_VIEWS_VIEWS_TOUR_H_
