// The uninstaller's build of the widget kit: its pictures, fonts, colours and the message box's
// look. Call `initUninstallerLook` once after the application exists, before the first window,
// with the kit its windows use (a kit without a store: the uninstaller scales nothing).
#ifndef UNINSTALLER_UNINSTALLER_LOOK_H_
#define UNINSTALLER_UNINSTALLER_LOOK_H_

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;
class SPushButton;
class WidgetKit;

void initUninstallerLook(WidgetKit* kit);

QFont uninstallerBoldFont();    // "微软雅黑" 10 pt, weight 75
QFont uninstallerNormalFont();  // "微软雅黑" 9 pt, weight 57
inline QColor uninstallerLight() { return QColor("#FBF9FD"); }
inline QColor uninstallerGrey() { return QColor("#838185"); }
// Window-text colour in every colour group.
void setLabelColor(QLabel* label, const QColor& color);
// The window's button rules, which also reach its child dialogs.
QString uninstallerStyleSheet();
// The title bar's close button: normal, hover and pressed pictures, no keyboard focus.
SPushButton* makeCloseButton();
// The dark body with a black edge and the title band of `band` px, 1 px inside the edge.
void paintUninstallerBody(QWidget* widget, int band);

#endif  // UNINSTALLER_UNINSTALLER_LOOK_H_
