// The safebox windows: the decrypt progress tip and the safebox password check.
#include <QLineEdit>

#include "desktop/shell/download_temp_tip.h"
#include "desktop/shell/safebox_password_verify.h"
#include "tests/desktop/tour/tour_support.h"

namespace {

QWidget* tipAtHalf(TourContext& context, double scale) {
  context.setScale(scale);
  auto* tip = context.own(new DownloadTempTip(nullptr, context.config));
  tip->OnValueChange(524288, 1048576);
  return tip;
}

// As in the program, a child window of the main window: it takes the main window's style sheet.
QWidget* livePasswordDialog(TourContext& context, double scale) {
  context.setScale(scale);
  auto* dialog = new SafeBoxPasswordVerify(mainSheetHolder(context), "1", "salt", "c1",
                                           context.config, nullptr);
  dialog->passwordField()->setText("abc123");
  return dialog;
}

QWidget* passwordError(TourContext& context, double scale) {
  return tipBox(context, "提示", "进入保险箱失败：保险箱PIN码错误", 0, scale);
}

}  // namespace

QList<TourState> liveLinkTourStates() {
  QList<TourState> states{
      {"safebox_tip_50", [](TourContext& c) { return tipAtHalf(c, 1.0); }, {}},
      {"safebox_password", [](TourContext& c) { return livePasswordDialog(c, 1.0); }, {}},
      {"safebox_password_error", [](TourContext& c) { return passwordError(c, 1.0); }, {}},
  };
  addScaled(states, "safebox_tip_50", tipAtHalf);
  addScaled(states, "safebox_password", livePasswordDialog);
  addScaled(states, "safebox_password_error", passwordError);
  return states;
}
