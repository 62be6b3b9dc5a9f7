// What the sign-out flow needs of the main window. The main window implements it. Window thread
// only.
#ifndef DESKTOP_SHELL_OVERLAYS_SIGN_OUT_HOST_H_
#define DESKTOP_SHELL_OVERLAYS_SIGN_OUT_HOST_H_

class QWidget;

class SignOutHost {
 public:
  virtual ~SignOutHost() = default;
  // Parent of the confirmation and of the message boxes.
  virtual QWidget* mainWindow() = 0;
  // The event channel's socket can deliver the server's "unbind" event; else reopen it.
  virtual bool isEventSocketValid() = 0;
  virtual void reopenEventSocket() = 0;
  // The overlay's signing-out page (myUnBindShow) and its hiding (myHide).
  virtual void showSigningOut() = 0;
  virtual void hideSigningOut() = 0;
  // The window side of returning to the signed-out state, after the flow reset the
  // configuration's run-time fields: hide the settings panel at once and the main window, leave
  // the timeline mode, show the browser page of the view mode, clear both history stacks (with
  // enableUndo(false) and enableRedo(false)), make the tray icon visible, reset the sign-in
  // window (which clears the stored sign-in and shows its first page).
  virtual void returnToSignedOut() = 0;
};

#endif  // DESKTOP_SHELL_OVERLAYS_SIGN_OUT_HOST_H_
