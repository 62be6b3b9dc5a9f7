// The sign-in window's tour states.
#ifndef TESTS_DESKTOP_TOUR_SIGNIN_SIGNIN_TOUR_H_
#define TESTS_DESKTOP_TOUR_SIGNIN_SIGNIN_TOUR_H_

#include "tests/desktop/tour/tour.h"

QList<TourState> signinTourStates();

#endif  // TESTS_DESKTOP_TOUR_SIGNIN_SIGNIN_TOUR_H_
