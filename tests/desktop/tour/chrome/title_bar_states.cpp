// The title bar in its named states: the new-version red dot, offline, at scale 2.0, maximised
// with the history buttons switched off, and a signed-in account with a long name.
#include <QLineEdit>

#include "desktop/shell/chrome/title_widget.h"
#include "tests/desktop/tour/chrome/chrome_tour.h"

namespace {

// A shown title bar at `scale` over the pictures category.
TitleWidget* titleBar(TourContext& context, double scale) {
  context.setScale(scale);
  // The holder carries the fake host and the error handle that the bar points to, so it has to
  // outlive the bar.
  auto* holder = context.own(new StageHolder);
  holder->host.place.setLocation("backup/", "backup/", 0, 2);
  QWidget& window = holder->host.window;
  // The product is cut to whole pixels: at 1.5 the window is 1500 wide and 82 high, from 82.5.
  window.resize(static_cast<int>(1000 * scale), static_cast<int>(55 * scale));
  auto* bar = new TitleWidget(&holder->host, context.config, &holder->errors, &window);
  bar->setDpiScale(scale);
  // The bar's height is read after setDpiScale, so a height set there is the one used here.
  bar->setGeometry(0, 0, window.width(), bar->height());
  bar->setAutoFillBackground(true);
  QPalette palette = bar->palette();
  // The bar is returned, not the window under it, so its own background has to be filled for the
  // picture.
  palette.setColor(QPalette::Window, QColor("#272629"));
  bar->setPalette(palette);
  window.show();
  QTest::qWaitForWindowExposed(&window);
  bar->fileTypeChanged("pic");
  bar->enableUndo(true);
  return bar;
}

}  // namespace

// Each state builds a bar of its own through titleBar and then changes only what its name tells,
// so no state depends on one before it.
QList<TourState> titleBarTourStates() {
  QList<TourState> states;
  states.append({"titlebar_red_dot", [](TourContext& c) -> QWidget* {
                   TitleWidget* bar = titleBar(c, 1.0);
                   bar->loadNameOver("Ann");
                   bar->setRedDot(true);
                   return bar;
                 }});
  states.append({"titlebar_offline", [](TourContext& c) -> QWidget* {
                   TitleWidget* bar = titleBar(c, 1.0);
                   // No account name is loaded here: the offline look has to come from this call
                   // alone.
                   bar->refreshUserInfo(false);
                   return bar;
                 }});
  states.append({"titlebar_2.0", [](TourContext& c) -> QWidget* {
                   TitleWidget* bar = titleBar(c, 2.0);
                   bar->loadNameOver("很长的账号名字很长的账号名字");
                   return bar;
                 }});
  states.append({"titlebar_maximised_no_history", [](TourContext& c) -> QWidget* {
                   TitleWidget* bar = titleBar(c, 1.0);
                   bar->loadNameOver("Ann");
                   bar->onMaximized(true);
                   bar->onShowUndoRedo(false);
                   return bar;
                 }});
  states.append({"titlebar_search_typed_1.5", [](TourContext& c) -> QWidget* {
                   // The window is 1500 pixels wide here, and the typed text mixes digits with
                   // Chinese characters.
                   TitleWidget* bar = titleBar(c, 1.5);
                   bar->loadNameOver("Ann");
                   bar->searchEdit()->setText("2024 旅行");
                   return bar;
                 }});
  return states;
}
