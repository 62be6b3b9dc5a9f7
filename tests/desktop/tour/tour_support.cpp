/*
 * Builds the widgets that states of several areas start from. tipBox sets the context's scale
 * itself, while mainSheetHolder and PanelWindow leave that to their caller, as the update states
 * do before building either.
 */
#include "tests/desktop/tour/tour_support.h"

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/widget_kit.h"

void addScaled(QList<TourState>& states, const QString& name,
               std::function<QWidget*(TourContext&, double)> build,
               std::function<void(QWidget*)> afterShow) {
  for (double scale : {1.0, 2.0}) {
    // The lambda keeps its own copy of `build` and the scale, because it is called after this
    // function has returned. "update_error" gives "update_error_1.0" and "update_error_2.0".
    states.append({name + (scale == 1.0 ? "_1.0" : "_2.0"),
                   [build, scale](TourContext& c) { return build(c, scale); }, afterShow});
  }
}

SMessageBox* tipBox(TourContext& context, const QString& title, const QString& text, int buttonSet,
                    double scale) {
  context.setScale(scale);
  auto* box = context.own(new SMessageBox(nullptr, context.config));
  box->setTitle(title);
  box->setIcon(":/common/Common/tip.png");
  box->setText(text);
  box->layoutText();
  box->setButtons(SMessageBox::buttonTexts(buttonSet));
  return box;
}

QWidget* mainSheetHolder(TourContext& context) {
  auto* holder = context.own(new QWidget);
  holder->setStyleSheet(kitStyleSheet(QStringLiteral(":/qss/Qss/VarnekPC.qss")));
  return holder;
}

PanelWindow::PanelWindow(SettingsStore* config, double scale) {
  // The main window's style sheet reaches the panel and every dialog it opens.
  setStyleSheet(kitStyleSheet(QStringLiteral(":/qss/Qss/VarnekPC.qss")));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor("#2A292C"));
  setPalette(palette);
  setAutoFillBackground(true);
  resize(static_cast<int>(900 * scale), static_cast<int>(640 * scale));
  frame = new QWidget(this);
  // Taken after the resize: at scale 2.0 the frame covers 1800 x 1280. No layout ties it to the
  // window, so a later resize would leave it behind.
  frame->setGeometry(rect());
  errors = new ErrorHandle(this);
  panel = new SetWidget(frame, this, &requests, config, errors,
                        SettingsLinks{"web.example", "privacy.example", "p"});
  panel->setDpiScale(scale);
}
