// The screenshot tour's state table. A state builds the widget to photograph; the runner shows
// it, lets it settle and grabs it. To add a state, write its builder (in a file of its own for a
// new window) and add one row to the table in tour_states.cpp.
#ifndef TESTS_DESKTOP_TOUR_TOUR_H_
#define TESTS_DESKTOP_TOUR_TOUR_H_

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class SettingsStore;

struct TourContext {
  SettingsStore* config = nullptr;
  // Widgets of the state being photographed; cleared after each state.
  std::vector<std::unique_ptr<QWidget>> keep;

  // Takes ownership of `widget` until the state is done.
  template <typename T>
  T* own(T* widget) {
    keep.emplace_back(widget);
    return widget;
  }
  void setScale(double scale);
};

struct TourState {
  QString name;
  // Builds and returns the widget to grab; it may also act on it after it is shown (hover,
  // press) through `afterShow`.
  std::function<QWidget*(TourContext&)> build;
  std::function<void(QWidget*)> afterShow;
};

// Every state, in the order they are written.
QList<TourState> tourStates();

namespace tour_check {
struct Fault;
}
// Whether the check accepts `fault` in `state`: what the window's own design asks for (a
// text the window elides itself, a size the design does not scale).
bool tourFaultAccepted(const QString& state, const tour_check::Fault& fault);

// The kit's states (widgets of this folder); each later area adds its own function.
QList<TourState> kitTourStates();
// The shell's states: the main window and its notes.
QList<TourState> shellTourStates();
// The second half of the kit (password dialog, status bar, switch, menus, notice).
QList<TourState> kitTwoTourStates();
// The safebox progress tip and password check.
QList<TourState> liveLinkTourStates();
// The settings panel, the open-source notice and the wake-up tip.
QList<TourState> settingsTourStates();
// The timeline page.
QList<TourState> timelineTourStates();
// The main window in its browsing places.
QList<TourState> browseTourStates();
// The update dialog and the about page's check.
QList<TourState> updateTourStates();
// The main window's overlay, the user menu, the sign-out questions and the client popup.
QList<TourState> overlaysTourStates();

#endif  // TESTS_DESKTOP_TOUR_TOUR_H_
