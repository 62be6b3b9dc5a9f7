// The navigation chrome's tour states.
#ifndef TESTS_DESKTOP_TOUR_NAVIGATION_NAVIGATION_TOUR_H_
#define TESTS_DESKTOP_TOUR_NAVIGATION_NAVIGATION_TOUR_H_

#include "tests/desktop/tour/tour.h"

QList<TourState> navigationTourStates();

#endif  // TESTS_DESKTOP_TOUR_NAVIGATION_NAVIGATION_TOUR_H_
