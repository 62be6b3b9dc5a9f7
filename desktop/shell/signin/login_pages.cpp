// The window's states of its pages: first states, the agreement row, the dim overlay, the
// no-network notice, the reset after an unbinding and the DPI refresh. The widgets are made by
// the page builder (signin_page_builder.cpp).
#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/signin/login_widget.h"
#include "desktop/shell/signin/page_helpers.h"
#include "desktop/widgets/no_network_message_box.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/switch_button.h"

using namespace signin_pages;

// Puts the sign-in window's widgets into their starting state and moves them between states later.
// buildUi comes first, because the other methods reach their widgets through m_ui, which it has
// the page builder fill. It then applies the current scale once, and setDpiScale can be run again
// with another factor because it works from each widget's unscaled base size, not from its present
// size. The agreement row, its box and the login button change together, both in showAgreement and
// in resetLogin.
void LoginWidget::buildUi() {
  SigninPageBuilder(*this, m_config, m_ui).build();
  if (m_config->isfirstuse) {
    m_ui.agreeBox->setChecked(false);
  } else {
    showAgreement(false);
  }
  m_ui.pinPanel->hide();
  m_ui.pinReset->hide();
  m_ui.overlay->hide();
  setDpiScale(m_scale);
  m_ui.finishButton->setFocus();
}

// The box takes the opposite of shown: hiding the row counts as agreement, so showAgreement(false)
// leaves the box ticked and the login button enabled.
void LoginWidget::showAgreement(bool shown) {
  for (QWidget* w : m_ui.agreementRow) w->setVisible(shown);
  m_ui.agreeBox->setChecked(!shown);
  m_ui.loginButton->setEnabled(!shown);
}

void LoginWidget::showBusyOverlay(bool shown) {
  if (!shown) {
    m_ui.overlay->hide();
    return;
  }
  // The overlay stays one pixel inside the window's edge (658 x 448 in a 660 x 450 window).
  // raise() puts it above its siblings, which could otherwise cover it.
  m_ui.overlay->setGeometry(rect().adjusted(1, 1, -1, -1));
  m_ui.overlay->raise();
  m_ui.overlay->show();
}

void LoginWidget::showNoNetworkBox() {
  if (m_noNetwork == nullptr) {
    m_noNetwork = new NoNetworkMessageBox(this, m_config);
    m_noNetwork->setWindowModality(Qt::WindowModal);
  }
  // Centred again on every call, since the box is kept between calls and the window may have been
  // dragged meanwhile.
  m_noNetwork->moveToParentCenter();
  m_noNetwork->show();
}

void LoginWidget::resetLogin() {
  m_config->clearLogin();
  for (QWidget* w : m_ui.agreementRow) w->show();
  m_ui.agreeBox->setChecked(false);
  m_ui.stack->setCurrentIndex(0);
  m_ui.loginButton->setEnabled(false);
  // Silences the switch until the method returns, so that turning it off here reaches no connected
  // slot as if the owner had done it. The panel is therefore hidden by hand.
  const QSignalBlocker blocker(m_ui.pinSwitch);
  m_ui.pinSwitch->setChecked(false);
  m_ui.pinPanel->hide();
  show();
}

void LoginWidget::setDpiScale(double scale) {
  m_scale = scale;
  setFixedSize(int(660 * scale), int(450 * scale));
  setDragHeight(int(36 * scale));
  const QFont font = dpiFont(scale, 57);
  for (QWidget* w : findChildren<QWidget*>()) {
    const QSize base = w->property(kBaseSize).toSize();
    // A base with a negative width fixes the height alone: -1 x 30 at scale 1.5 gives height 45. A
    // widget without the property yields -1 x -1 and is left as it is.
    if (base.height() > 0 && base.width() < 0) w->setFixedHeight(int(base.height() * scale));
    if (base.width() > 0) w->setFixedSize(int(base.width() * scale), int(base.height() * scale));
    // The mapped CJK font runs wider than the one the sizes were drawn for: never cut a text.
    if (auto* label = qobject_cast<QLabel*>(w);
        label != nullptr && base.width() > 0 && !label->text().isEmpty()) {
      const int needed = QFontMetrics(dpiFont(scale, 57)).horizontalAdvance(label->text()) + 2;
      if (needed > label->width()) label->setFixedWidth(needed);
    }
  }
  for (QLabel* label : m_ui.texts) {
    QFont f = font;
    f.setUnderline(label->objectName() == QLatin1String("LinkLabel") ||
                   label->objectName() == QLatin1String("PrivacyLbl"));
    label->setFont(f);
    // A label without a base size is fitted to its text, so its font has to be settled first.
    if (label->property(kBaseSize).isNull()) {
      label->setFixedSize(QFontMetrics(f).horizontalAdvance(label->text()), int(20 * scale));
    }
  }
  for (QWidget* w :
       {static_cast<QWidget*>(m_ui.pinError), static_cast<QWidget*>(m_ui.pinReset),
        static_cast<QWidget*>(m_ui.pinConfirm), static_cast<QWidget*>(m_ui.folderEdit),
        static_cast<QWidget*>(m_ui.folderButton), static_cast<QWidget*>(m_ui.finishButton),
        static_cast<QWidget*>(m_ui.loginButton)}) {
    w->setFont(font);
  }
  m_ui.pinSwitch->setDpiScale(scale);
  if (m_ui.overlay->isVisible()) m_ui.overlay->resize(int(660 * scale), int(450 * scale));
  // Exactly 1.5 still takes the small pictures; scale 2 takes close_h_2x.png and
  // Minimize_h_2x.png.
  const bool big = scale > 1.5;
  SPushButton* closeButton = m_ui.closeButton;
  SPushButton* minButton = m_ui.minButton;
  const QString x = big ? QStringLiteral("_2x") : QString();
  closeButton->setNormalPixmap(":/login/Login/close" + x + ".png");
  closeButton->setHoverPixmap(":/login/Login/close_h" + x + ".png");
  closeButton->setPressedPixmap(":/login/Login/close_p" + x + ".png");
  const QString min = big ? QStringLiteral("Minimize") : QStringLiteral("min");
  minButton->setNormalPixmap(":/login/Login/" + min + x + ".png");
  minButton->setHoverPixmap(":/login/Login/" + min + "_h" + x + ".png");
  minButton->setPressedPixmap(":/login/Login/" + min + "_p" + x + ".png");
  m_ui.agreeBox->setFixedWidth(big ? 30 : 16);
  QFile qss(big ? QStringLiteral(":/qss/Qss/ChecekBox2x.qss")
                : QStringLiteral(":/qss/Qss/ChecekBox1x.qss"));
  // If the sheet cannot be opened, an empty one replaces whatever the box had from an earlier
  // scale.
  m_ui.agreeBox->setStyleSheet(qss.open(QIODevice::ReadOnly) ? QString::fromUtf8(qss.readAll())
                                                             : QString());
  m_ui.agreeBox->setProperty("qssName", qss.fileName());
}
