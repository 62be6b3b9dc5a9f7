// What the title bar's two hover pop-ups (the user menu and the client download popup) read of
// the title bar that owns them. The title bar implements it. Window thread only.
#ifndef DESKTOP_SHELL_OVERLAYS_TITLE_BAR_HOVER_H_
#define DESKTOP_SHELL_OVERLAYS_TITLE_BAR_HOVER_H_

class QWidget;

class TitleBarHover {
 public:
  virtual ~TitleBarHover() = default;
  // The title bar itself (parent of the client download popup).
  virtual QWidget* titleBarWidget() = 0;
  // Set on a click on the avatar / the download button, cleared 200 ms after the pointer left it.
  virtual bool isAvatarHovered() const = 0;
  virtual bool isDownloadHovered() const = 0;
};

#endif  // DESKTOP_SHELL_OVERLAYS_TITLE_BAR_HOVER_H_
