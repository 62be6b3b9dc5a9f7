// Small building helpers shared by the sign-in window's page files.
#ifndef DESKTOP_SHELL_SIGNIN_PAGE_HELPERS_H_
#define DESKTOP_SHELL_SIGNIN_PAGE_HELPERS_H_

#include <QColor>
#include <QPalette>
#include <QSize>
#include <QWidget>

namespace signin_pages {

// The property that holds the base size setDpiScale multiplies.
inline constexpr char kBaseSize[] = "baseSize";

inline const QColor kLight(0xFB, 0xF9, 0xFD);
inline const QColor kGrey(0x83, 0x81, 0x85);
inline const QColor kLink(0x4A, 0x81, 0xFD);

// Remembers the base size that setDpiScale multiplies.
template <typename W>
W* sized(W* widget, int w, int h) {
  widget->setProperty(kBaseSize, QSize(w, h));
  return widget;
}

inline void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

}  // namespace signin_pages

#endif  // DESKTOP_SHELL_SIGNIN_PAGE_HELPERS_H_
