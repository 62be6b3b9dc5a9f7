// What the overlay needs of the main window. The main window implements it. Window thread only.
#ifndef DESKTOP_SHELL_OVERLAYS_MASK_HOST_H_
#define DESKTOP_SHELL_OVERLAYS_MASK_HOST_H_

#include <QPoint>
#include <QRect>

class MaskHost {
 public:
  virtual ~MaskHost() = default;
  // The main window's resize grips (0 while the overlay covers it, 1 afterwards).
  virtual void setResizeBorder(int left, int top, int right, int bottom) = 0;
  // The title bar's client-download button, top-left in main-window coordinates.
  virtual QPoint appDownButtonPos() const = 0;
  // The left column's entries the guide pages 1 to 4 cut out, in main-window coordinates.
  virtual QRect pcBackupEntryRect() const = 0;
  virtual QRect mobileBackupEntryRect() const = 0;
  virtual QRect safeboxEntryRect() const = 0;
  virtual QRect shareEntryRect() const = 0;
};

#endif  // DESKTOP_SHELL_OVERLAYS_MASK_HOST_H_
