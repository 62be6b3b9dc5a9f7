// The safebox windows: the decrypt progress tip and the safebox password check.
#include <QLineEdit>

#include "desktop/shell/download_temp_tip.h"
#include "desktop/shell/safebox_password_verify.h"
#include "tests/desktop/tour/tour_support.h"

namespace {

QWidget* tipAtHalf(TourContext& context) {
  context.setScale(1.0);
  auto* tip = context.own(new DownloadTempTip(nullptr, context.config));
  tip->OnValueChange(524288, 1048576);
  return tip;
}

QWidget* livePasswordDialog(TourContext& context) {
  context.setScale(1.0);
  auto* dialog =
      context.own(new SafeBoxPasswordVerify(nullptr, "1", "salt", "c1", context.config, nullptr));
  dialog->passwordField()->setText("abc123");
  return dialog;
}

QWidget* passwordError(TourContext& context) {
  return tipBox(context, "提示", "进入保险箱失败：保险箱PIN码错误", 0);
}

}  // namespace

QList<TourState> liveLinkTourStates() {
  return {
      {"safebox_tip_50", tipAtHalf, {}},
      {"safebox_password", livePasswordDialog, {}},
      {"safebox_password_error", passwordError, {}},
  };
}
