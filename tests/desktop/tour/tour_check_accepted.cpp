// The faults the check reports that the windows' design asks for, each with its reason.
#include <QRegularExpression>

#include "tests/desktop/tour/tour.h"
#include "tests/desktop/tour/tour_check.h"

namespace {

// One row accepts a fault when kind, state and widget all match it.
struct Accepted {
  const char* state;   // pattern over the state's name
  const char* widget;  // pattern over the widget's path
  // Compared as a whole string, not as a pattern, so it must be spelled exactly as the check
  // writes it.
  const char* kind;
  // Kept for people; the lookup does not read it.
  const char* reason;
};

// The patterns are searched for, not matched whole: a row without ^ or $ applies anywhere in the
// name or path, so "PPushButton" takes in such a widget at any depth. The brackets of a path's
// index and the dot of "2.0" must be escaped. Widget numbers such as QLabel\\[4\\] depend on the
// order of children and need changing when a window gains a widget ahead of them.
const Accepted kAccepted[] = {
    {"^password|^(live_)?safebox_password", "^QWidget\\[0\\]/QLabel\\[0\\]$", "outside",
     "the password dialogs' title labels are 35 high in a 30 high title bar; the bar clips the "
     "label's blank foot, the text stays whole"},
    {"^setup_pin_(panel|error|digits)", "^QStackedWidget\\[0\\]/QWidget\\[1\\]/QLabel\\[4\\]$",
     "overlap",
     "with the PIN panel open the setup page's fixed rows are taller than the window: the next "
     "heading lies on the panel's empty foot, no glyph touches"},
    {"2\\.0$", "^QStackedWidget\\[0\\]/QWidget\\[1\\]/(QLabel|LinkLabel)", "scale",
     "sign-in texts are as wide as their text in the scaled font, which is not exactly twice"},
    {"^signin_.*2\\.0$", "/QCheckBox\\[0\\]$", "scale",
     "the agreement box is 16 px wide up to 1.5 and 30 px above"},
    {"2\\.0$", "PPushButton", "scale", "path crumbs are as wide as their text"},
    {"^(main|live_.*)_2\\.0$", "^TitleWidget\\[0\\]/QWidget\\[[13]\\]$", "scale",
     "the title bar's separators are 1 x 30 at every scale"},
    {"(error|network_down|no_browser|no_viewer|not_set)_2\\.0$|^live_(sign_out_(again|failed)|"
     "safebox_open_failed|share_added|"
     "timeline_(disconnected|offline|missing)|update_(check_)?offline|move_[a-z_]+|first_use_"
     "missing)_2\\.0$",
     "^(SMessageBox\\[0\\]/)?(QLabel\\[[01]\\]|WrappedTextLabel\\[0\\])$", "scale",
     "a message box keeps an icon smaller than 48 x scale at its own size, and its text takes "
     "the width the icon leaves, as high as its lines of the scaled font"},
    {"^(live_)?timeline_.*_2\\.0$", "(^|/)TimeAxisWidget\\[0\\]/QScrollArea\\[0\\]/", "scale",
     "the timeline's group titles are 35 high at every scale, as wide as the page; its lists are "
     "as high as their rows of thumbnails, which the page's width sets"},
    {"^live_(share|move)_chooser_", "^QComboBox#lookInCombo\\[0\\]$", "text-cut",
     "the chooser's path field shows a path longer than the field (the test world's, deep in a "
     "temporary folder) elided in its middle, as a path field must; the tour's own chooser shows "
     "a short one whole at both scales"},
};

}  // namespace

// The first row that fits decides. The fault's detail is not looked at, so a row accepts its fault
// whatever the sizes in it, and a narrow pattern is the only limit.
bool tourFaultAccepted(const QString& state, const tour_check::Fault& fault) {
  // The cheap comparison of kinds comes first, so expressions are built only for rows that could
  // apply.
  for (const Accepted& a : kAccepted) {
    if (fault.kind != QLatin1String(a.kind)) continue;
    if (!QRegularExpression(QString::fromUtf8(a.state)).match(state).hasMatch()) continue;
    if (QRegularExpression(QString::fromUtf8(a.widget)).match(fault.widget).hasMatch()) return true;
  }
  return false;
}
