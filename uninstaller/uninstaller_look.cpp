/*
 * Gives the uninstaller's windows one common appearance. initUninstallerLook() comes first: it
 * registers the pictures and hands the kit the message box settings. The windows then take their
 * fonts, label colours, close button and style sheet from the helpers here, and call
 * paintUninstallerBody() from their paint events.
 */
#include "uninstaller/uninstaller_look.h"

#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include "desktop/widgets/sdragable_shadow_widget.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"

// Outside any namespace: Q_INIT_RESOURCE declares the rcc function at the enclosing scope.
static void initUninstallerResources() { Q_INIT_RESOURCE(uninstaller); }
// The uninstaller ships only its own pictures: a kit path such as ":/common/Common/tip.png"
// must show no icon here.
static void dropKitResources() { Q_CLEANUP_RESOURCE(tessaly_widgets); }

// Call it before building widgets that load pictures. The kit's resources are dropped after
// initWidgetKit(), because anything it registered later would bring them back.
void initUninstallerLook(WidgetKit* kit) {
  initUninstallerResources();
  initWidgetKit();
  dropKitResources();
  MessageBoxLook look;
  look.baseWidth = 450;
  look.dpiScaling = false;
  look.labelColor = uninstallerLight();
  const QStringList close = {":/pic/close.png", ":/pic/close_h.png", ":/pic/close_p.png"};
  look.closeImages = close;
  // The same pictures serve as the 2x set, since this look doesn't scale.
  look.closeImages2x = close;
  look.largestIcon = 96;
  // "VarnekTessaly(服务端) 卸载" does not fit the kit's 120 pixels.
  look.titleWidth = 300;
  // No sheet of its own: the parent window's rules reach its buttons.
  look.styleSheet.clear();
  kit->setMessageBoxLook(look);
}

QFont uninstallerBoldFont() {
  QFont font(kitFontFamily(), 10);
  // On QFont's 0 to 99 scale 75 is Bold; the normal font's 57 lies between Normal (50) and
  // DemiBold (63).
  font.setWeight(75);
  return font;
}

QFont uninstallerNormalFont() {
  QFont font(kitFontFamily(), 9);
  font.setWeight(57);
  return font;
}

// Changes only the text colour, in all colour groups, so a label looks the same in an inactive or
// disabled window. The style sheet below has no label rules that would override it.
void setLabelColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::All, QPalette::WindowText, color);
  label->setPalette(palette);
}

// The `#0` rules outrank the plain ones because an object name is more specific than a state such
// as `:hover`. A button named "0" therefore needs its own rule for each state.
QString uninstallerStyleSheet() {
  return QStringLiteral(
      "QPushButton{padding: -2;color: #DFDCE1;border: 1px solid #BEBEBE;background: #242326;}"
      "QPushButton:hover{padding: -2;color: #959595;border: 1px solid #959595;background: "
      "#212023;}"
      "QPushButton:pressed{padding: -2;color: #FFFFFF;border: 1px solid #959595;background: "
      "#242326;}"
      "QPushButton:disabled{padding: -2;color: #1F1E21;border: none;background: #403E42;}"
      "QPushButton#0{padding: -2;color: #FFFFFF;border: none;background: #4A81FD;}"
      "QPushButton#0:hover{padding: -2;color: #FFFFFF;border: none;background: #496DE8;}"
      "QPushButton#0:pressed{padding: -2;color: #FFFFFF;border: none;background: #478FFF;}"
      "QPushButton#0:disabled{padding: -2;color: #1F1E21;border: none;background: #403E42;}");
}

// Returned without a parent; the layout it is added to takes it over. NoFocus keeps Tab and the
// initial focus off it.
SPushButton* makeCloseButton() {
  auto* button = new SPushButton;
  button->setFocusPolicy(Qt::NoFocus);
  button->setNormalPixmap(":/pic/close.png");
  button->setHoverPixmap(":/pic/close_h.png");
  button->setPressedPixmap(":/pic/close_p.png");
  return button;
}

// Opens its own painter, so call it only from the widget's paintEvent() and after any other
// painter on it has ended.
void paintUninstallerBody(QWidget* widget, int band) {
  QPainter painter(widget);
  const QRect r = widget->rect();
  painter.setPen(QColor("#000000"));
  painter.setBrush(QColor("#333134"));
  painter.drawRect(r.x() + 1, r.y() + 1, r.width() - 2, r.height() - 2);
  painter.setClipping(true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor("#050505"));
  // Drawn after the body, so it covers it. For a 500 by 200 widget with band 30 it fills columns 1
  // to 498 and rows 1 to 30; with no pen it adds no outline.
  painter.drawRect(r.x() + 1, r.y() + 1, r.width() - 2, band);
}
