// What the file views ask of the main window beyond BrowserHost: its view and sort slots (run by
// the blank-area menu), the path bar's crumb page and the clipboard. The main window implements
// it; tests record the calls. Window thread only.
#ifndef DESKTOP_BROWSER_VIEW_ACTIONS_H_
#define DESKTOP_BROWSER_VIEW_ACTIONS_H_

#include "desktop/foundation/records.h"

class ViewActions {
 public:
  virtual ~ViewActions() = default;

  virtual void onShowIcon() = 0;
  virtual void onShowList() = 0;
  virtual void onSortByName() = 0;
  virtual void onSortByTime() = 0;
  virtual void onSortBySize() = 0;
  virtual void OnSortByDurationSlot() = 0;
  virtual void onSortUp() = 0;
  virtual void onSortDown() = 0;
  // The path bar shows its crumbs again if its editor is showing.
  virtual void restorePathButton() = 0;
  virtual void setClipboardFiles(const VarnekPC::FileInfoList& files, bool cut) = 0;
};

#endif  // DESKTOP_BROWSER_VIEW_ACTIONS_H_
