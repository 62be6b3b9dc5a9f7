/*
 * Looks up Qt style sheets by name and provides a widget style without the focus frame.
 * browserStyleSheet() asks kitStyleSheet() for a resource first and turns to builtInSheet() when
 * the result is empty. The built-in table joins the constant texts with the output of two
 * builders, which fill in pixel sizes and an image suffix for the 1x and 2x variants. The style
 * class takes no part in this lookup.
 */
#include "desktop/browser/view_styles.h"

#include <QHash>

#include "desktop/widgets/widget_kit.h"

namespace {

// Appended to both view sheets. Margins run top, right, bottom, left, so the 2px insets lie beside
// the vertical handle and above and below the horizontal one. The 20px minimum keeps the handle
// easy to grab in a long list.
const char kScrollBars[] = R"(
QScrollBar:vertical { width: 12px; background: #1F1E21; margin: 0px; }
QScrollBar::handle:vertical { width: 7px; margin: 0px 2px 0px 2px; border-radius: 4px;
  background: #4d4c4d; min-height: 20px; }
QScrollBar::handle:vertical:hover { background: #313131; }
QScrollBar::handle:vertical:pressed { background: #5b5b5b; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
QScrollBar:horizontal { height: 12px; background: transparent; margin: 0px; }
QScrollBar::handle:horizontal { height: 7px; margin: 2px 0px 2px 0px; border-radius: 4px;
  background: #4d4c4d; min-width: 20px; }
QScrollBar::handle:horizontal:hover { background: #313131; }
QScrollBar::handle:horizontal:pressed { background: #5b5b5b; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; border: none; }
QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }
)";

// A plain item already has a 1px transparent border, so the coloured ones of hover and selection
// do not shift its text. Both states are equally specific and the later rule wins: keep selected
// last, or a selected item under the pointer loses its selection colours.
const char kFileView[] = R"(
QListView { border: none; background: transparent; show-decoration-selected: 1; }
QListView::item { padding: 12px 6px 10px 6px; border: 1px solid transparent; color: #DFDCE1; }
QListView::item:hover { border-radius: 4px; border: 1px solid #2B2F3F; background: #2B2F3F;
  color: #FFFFFF; }
QListView::item:selected { border: 1px solid #3C5389; background: #2C3449; color: #FFFFFF; }
)";

// The rows' light texts need the browser's dark ground, which the view paints itself.
const char kTreeView[] = R"(
QTreeView { padding: 0px; margin: 0px; border: none; background: #272629; }
QTreeView::item { border: none; padding-left: 10px; show-decoration-selected: 0;
  color: #DFDCE1; }
QTreeView::item:hover { background: #2B2F3F; color: #FFFFFF; }
QTreeView::item:selected { background: #2C3449; color: #FFFFFF; }
QTreeView::branch { image: none; }
QHeaderView { background: transparent; padding-top: -1px; padding-bottom: -1px; }
QHeaderView::section { height: 40px; background: transparent; border: 1px solid white;
  padding-left: 10px; }
QHeaderView::down-arrow { image: url(:/path/Path/down.png); subcontrol-position: center right;
  padding-right: 8px; }
QHeaderView::up-arrow { image: url(:/path/Path/up.png); subcontrol-position: center right;
  padding-right: 8px; }
)";

// An empty suffix picks down.png and up.png, "_2x" picks down_2x.png and up_2x.png.
QString headerSheet(int height, const QString& suffix) {
  return QStringLiteral(
             "QHeaderView { background: transparent; padding-top: -1px; padding-bottom: -1px; }\n"
             "QHeaderView::section { background: transparent; border: none; padding-left: 10px;"
             " height: %1px; }\n"
             "QHeaderView::down-arrow { image: url(:/path/Path/down%2.png);"
             " subcontrol-position: center right; padding-right: 8px; }\n"
             "QHeaderView::up-arrow { image: url(:/path/Path/up%2.png);"
             " subcontrol-position: center right; padding-right: 8px; }\n")
      .arg(height)
      .arg(suffix);
}

// Sizes of the 2x sheet are twice the 1x ones, the items' padding too: at 2.0 the text is twice
// as wide and high, and the sub-menu arrow, which keeps `arrowGap` px from the menu's right
// border, would touch the text.
QString menuSheet(int itemHeight, int tick, int arrowGap, int k, const QString& suffix) {
  // The order is top, right, bottom, left: k = 1 gives 43px right and 30px left, k = 2 gives 86px
  // and 60px.
  const QString padding = QStringLiteral("padding: 0px %1px 0px %2px;").arg(43 * k).arg(30 * k);
  // Each arg() fills the lowest markers left, so the calls below must keep the order height, tick,
  // suffix with padding, arrow gap. Swapping two of them would still compile.
  return QStringLiteral(
             "QMenu { background-color: #1F1E21; border: 1px solid #131214; }\n"
             "QMenu::item { color: #DFDCE1; %4 height: %1px; }\n"
             "QMenu::item:hover { color: #FFFFFF; background-color: #000000;"
             " %4 height: %1px; }\n"
             "QMenu::item:selected:enabled { color: #FFFFFF; background-color: #000000; }\n"
             "QMenu::item:disabled { color: #959595; background-color: transparent; }\n"
             "QMenu::separator { height: 1px; background-color: #000000; margin-top: 5px;"
             " margin-bottom: 5px; }\n"
             "QMenu::indicator { padding-left: 15px; width: %2px; height: %2px; }\n"
             "QMenu::indicator:exclusive:checked { image: url(:/common/Common/icon_tick%3.png); }\n"
             "QMenu::icon { padding: 3px 10px 3px 10px; }\n"
             "QMenu::right-arrow { image: url(:/path/Path/icon_right%3.png);"
             " margin-right: %5px; }\n"
             "QMenu::right-arrow:hover { image: url(:/path/Path/icon_right_f%3.png); }\n"
             "QMenu::right-arrow:pressed { image: url(:/path/Path/icon_right_p%3.png); }\n")
      .arg(itemHeight)
      .arg(tick)
      .arg(suffix, padding)
      .arg(arrowGap);
}

QString builtInSheet(const QString& name) {
  // Built on the first call and kept for the life of the program. Not every size doubles for 2x:
  // the header goes from 40 to 60, menu items from 30 to 50 and the tick from 14 to 24.
  static const QHash<QString, QString> sheets = {
      {"FileView", QString::fromUtf8(kFileView) + kScrollBars},
      {"TreeView", QString::fromUtf8(kTreeView) + kScrollBars},
      {"TreeViewHeader", headerSheet(40, QString())},
      {"TreeViewHeader2x", headerSheet(60, "_2x")},
      {"FileMenu", menuSheet(30, 14, 10, 1, QString())},
      {"FileMenu2x", menuSheet(50, 24, 20, 2, "_2x")},
  };
  return sheets.value(name);
}

}  // namespace

QString browserStyleSheet(const QString& name) {
  // A resource replaces the built-in sheet whole, nothing is merged: one for FileView must bring
  // its own scroll bar rules.
  const QString fromResource = kitStyleSheet(":/qss/Qss/" + name + ".qss");
  return fromResource.isEmpty() ? builtInSheet(name) : fromResource;
}

NoFocusRectangleStyle::NoFocusRectangleStyle() : QProxyStyle() {}

void NoFocusRectangleStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                          QPainter* painter, const QWidget* widget) const {
  // Returning without forwarding leaves the frame unpainted; keyboard focus itself is unchanged.
  // Other elements must reach the base class, or they would vanish too.
  if (element == PE_FrameFocusRect) return;
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}
