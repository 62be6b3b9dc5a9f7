// Style sheets of the file views and their menus, and the style that hides the focus frame.
#ifndef DESKTOP_BROWSER_VIEW_STYLES_H_
#define DESKTOP_BROWSER_VIEW_STYLES_H_

#include <QProxyStyle>
#include <QString>

// The sheet ":/qss/Qss/<name>.qss" when a resource provides it, else the built-in copy of it;
// empty for an unknown name. Names: FileView, TreeView, TreeViewHeader, TreeViewHeader2x,
// FileMenu, FileMenu2x.
QString browserStyleSheet(const QString& name);

// Draws no focus frame around the current item; everything else as the application style.
class NoFocusRectangleStyle : public QProxyStyle {
 public:
  NoFocusRectangleStyle();
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

#endif  // DESKTOP_BROWSER_VIEW_STYLES_H_
