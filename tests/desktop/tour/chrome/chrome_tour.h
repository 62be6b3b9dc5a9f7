// The chrome's tour states.
#ifndef TESTS_DESKTOP_TOUR_CHROME_CHROME_TOUR_H_
#define TESTS_DESKTOP_TOUR_CHROME_CHROME_TOUR_H_

#include <QtTest>

#include "desktop/shell/chrome/chrome_test_support.h"
#include "tests/desktop/tour/tour.h"

// Keeps a fake main window (the host's window, where the bar lives) for one tour state.
struct StageHolder : QWidget {
  FakeChromeHost host;
  ErrorHandle errors;
};

QList<TourState> toolBarTourStates();
QList<TourState> titleBarTourStates();

#endif  // TESTS_DESKTOP_TOUR_CHROME_CHROME_TOUR_H_
