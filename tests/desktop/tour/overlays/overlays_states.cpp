// The overlay's pages, the user menu, the sign-out confirmation and the client download popup in
// their named states.
#include <qrencode.h>

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "desktop/browser/file_null_widget.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/shell/overlays/app_down_widget.h"
#include "desktop/shell/overlays/mask_host.h"
#include "desktop/shell/overlays/mask_widget.h"
#include "desktop/shell/overlays/title_bar_hover.h"
#include "desktop/shell/overlays/unbind_widget.h"
#include "desktop/shell/overlays/user_msg_popup.h"
#include "desktop/widgets/smessage_box.h"
#include "tests/desktop/tour/tour_support.h"

namespace {

// Shared by paintEvent and the four entry overrides, so the areas reported to the guide match the
// painted labels. The rectangles are as wide as the painted column, 200 pixels, with gaps of 5:
// the first ends at 120 + 90 = 210 and the next starts at 215.
const QRect kEntries[4] = {QRect(0, 120, 200, 90), QRect(0, 215, 200, 70), QRect(0, 290, 200, 40),
                           QRect(0, 335, 200, 40)};
// Matched to kEntries by index, so the two arrays must keep the same order and length.
const char* const kEntryNames[4] = {"电脑端备份", "移动端备份", "保险箱", "服务器端共享"};

// A main window of 1100 x 720 with a title strip, a download button mark and a left column
// whose entries the guide cuts out.
class TourMain : public QWidget, public MaskHost, public TitleBarHover {
 public:
  // Passes itself twice because it is both a widget and the mask's host. The resize comes first,
  // since the mask's geometry is computed from rect().
  explicit TourMain(SettingsStore* config) {
    resize(1100, 720);
    mask = new MaskWidget(this, this, config);
    // Leaves a one-pixel edge uncovered: 1100 x 720 becomes 1098 x 718, starting at (1, 1).
    mask->setGeometry(rect().adjusted(1, 1, -1, -1));
  }
  void setResizeBorder(int, int, int, int) override {}
  // The same corner at which paintEvent draws the download label, so move both together.
  QPoint appDownButtonPos() const override { return QPoint(900, 18); }
  QRect pcBackupEntryRect() const override { return kEntries[0]; }
  QRect mobileBackupEntryRect() const override { return kEntries[1]; }
  QRect safeboxEntryRect() const override { return kEntries[2]; }
  QRect shareEntryRect() const override { return kEntries[3]; }
  QWidget* titleBarWidget() override { return this; }
  // Fixed hover answers make the popups independent of where the real pointer happens to be.
  bool isAvatarHovered() const override { return true; }
  bool isDownloadHovered() const override { return true; }

  MaskWidget* mask;

 protected:
  // The background goes first because later fills paint over it. Then come a strip 55 high across
  // the full width and, below it, a column of 200 x 665.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor("#2A292C"));
    p.fillRect(QRect(0, 0, width(), 55), QColor("#1F1E21"));
    p.fillRect(QRect(0, 55, 200, height() - 55), QColor("#232225"));
    p.setPen(QColor("#DFDCE1"));
    p.drawText(QRect(900, 18, 80, 20), Qt::AlignCenter, QStringLiteral("客户端下载"));
    for (int i = 0; i < 4; ++i) {
      // Moves just the left edge in by 20 pixels. With vertical centring alone, the text stays
      // left-aligned.
      p.drawText(kEntries[i].adjusted(20, 0, 0, 0), Qt::AlignVCenter, kEntryNames[i]);
    }
  }
};

// Allocates a new code on each call, so no two widgets are handed the same one. libqrencode
// returns null if encoding fails.
QRcode* tourCode() {
  // Version 0 lets the library pick the smallest symbol that fits the link. The final 1 keeps the
  // case of the letters, which matters in a link's path.
  return QRcode_encodeString("https://cloud.example/app/pxv/download.html", 0, QR_ECLEVEL_L,
                             QR_MODE_8, 1);
}

// The page number is a count of presses on the next button: page 0 presses nothing, page 4 presses
// four times.
TourMain* guide(TourContext& c, int page, bool withCode) {
  c.setScale(1.0);
  auto* w = c.own(new TourMain(c.config));
  // The slot is looked up by name at run time and takes a void pointer, so the argument type must
  // be spelled that way. Caller and mask share a thread, so the call completes before myShow().
  if (withCode) QMetaObject::invokeMethod(w->mask, "getQrCode", Q_ARG(void*, tourCode()));
  w->mask->myShow();
  // click() runs the connected handlers before it returns, so one step is done before the next
  // starts. It has no effect on a disabled button.
  for (int i = 0; i < page; ++i) w->mask->nextButton()->click();
  return w;
}

TourMain* movePage(TourContext& c, bool fresh) {
  auto* w = c.own(new TourMain(c.config));
  // Set before the progress value is delivered, so the handler already sees which kind of move it
  // is. The value 37 is passed straight to the handler, with no move running.
  w->mask->freshMove = fresh;
  w->mask->myBackMoveValueChanged(37);
  return w;
}

}  // namespace

QList<TourState> overlaysTourStates() {
  QList<TourState> states;
  states.append({"guide_page0_qr", [](TourContext& c) { return guide(c, 0, true); }, {}});
  // No code from the cloud yet; "复制链接" pressed.
  states.append({"guide_page0_copied_no_qr", [](TourContext& c) { return guide(c, 0, false); },
                 [](QWidget* w) { static_cast<TourMain*>(w)->mask->copyButton()->click(); }});
  // Page 0 is covered by the two states above. The page number is captured by value because the
  // builder can run after this loop has ended.
  for (int page = 1; page <= 4; ++page) {
    states.append({QStringLiteral("guide_page%1").arg(page),
                   [page](TourContext& c) { return guide(c, page, false); },
                   {}});
  }
  states.append({"move_37", [](TourContext& c) { return movePage(c, true); }, {}});
  states.append({"move_resumed_37", [](TourContext& c) { return movePage(c, false); }, {}});
  states.append({"signing_out",
                 [](TourContext& c) -> QWidget* {
                   auto* w = c.own(new TourMain(c.config));
                   w->mask->myUnBindShow();
                   return w;
                 },
                 {}});
  auto userMenu = [](TourContext& c, double s) -> QWidget* {
    // The scale goes into the settings before the widgets are made, and the menu is also told it
    // directly below.
    c.setScale(s);
    auto* title = c.own(new TourMain(c.config));
    // The title widget serves to answer the menu's hover questions, and the menu alone is returned
    // as the state's widget.
    auto* menu = c.own(new UserMsgPopup(title, nullptr));
    menu->setDpiScale(s);
    menu->hostNameLabel()->setText(QStringLiteral("书房电脑"));
    menu->userNameLabel()->setText(QStringLiteral("owner@example"));
    return menu;
  };
  states.append({"user_menu", [userMenu](TourContext& c) { return userMenu(c, 1.0); }, {}});
  addScaled(states, "user_menu", userMenu);
  auto unbind = [](TourContext& c, double s) -> QWidget* {
    c.setScale(s);
    return c.own(new UnBindWidget(nullptr));
  };
  states.append({"unbind_dialog", [unbind](TourContext& c) { return unbind(c, 1.0); }, {}});
  addScaled(states, "unbind_dialog", unbind);
  states.append({"unbind_second_question",
                 [](TourContext& c) -> QWidget* {
                   auto* box = c.own(new SMessageBox(nullptr, c.config));
                   box->setTitle(QStringLiteral("再次确认"));
                   box->setText(QStringLiteral("您即将删除所有数据并初始化VarnekTessaly(服务端)"));
                   box->setButtons(SMessageBox::buttonTexts(1));
                   box->setIcon(QStringLiteral(":/common/Common/tip.png"));
                   // Comes after the title, text, buttons and icon, so the layout is worked out
                   // from the final contents.
                   box->layoutText();
                   return box;
                 },
                 {}});
  // One builder yields both popups. The flag picks the name, decides whether a code is delivered
  // and controls the click that follows.
  for (bool withCode : {true, false}) {
    states.append({withCode ? "client_popup" : "client_popup_no_qr",
                   [withCode](TourContext& c) -> QWidget* {
                     c.setScale(1.0);
                     auto* title = c.own(new TourMain(c.config));
                     auto* popup = new AppDownWidget(title, nullptr);
                     if (withCode) popup->getQrCode(tourCode());
                     return popup;
                   },
                   [withCode](QWidget* popup) {
                     // Without a code this step does nothing, so that popup is left as it was
                     // built.
                     if (withCode) static_cast<AppDownWidget*>(popup)->copyButton()->click();
                   }});
  }
  addScaled(
      states, "client_popup",
      [](TourContext& c, double s) -> QWidget* {
        c.setScale(s);
        auto* title = c.own(new TourMain(c.config));
        auto* popup = new AppDownWidget(title, nullptr);
        popup->setDpiScale(s);
        popup->getQrCode(tourCode());
        // A code is delivered at every scale here, so the step below can press the copy button
        // without a check.
        return popup;
      },
      [](QWidget* popup) { static_cast<AppDownWidget*>(popup)->copyButton()->click(); });
  return states;
}
