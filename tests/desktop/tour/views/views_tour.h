// The file views' and their menus' tour states.
#ifndef TESTS_DESKTOP_TOUR_VIEWS_VIEWS_TOUR_H_
#define TESTS_DESKTOP_TOUR_VIEWS_VIEWS_TOUR_H_

#include "tests/desktop/tour/tour.h"

QList<TourState> viewTourStates();

#endif  // TESTS_DESKTOP_TOUR_VIEWS_VIEWS_TOUR_H_
