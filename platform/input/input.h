// Pointer input the desktop program makes itself: the one-pixel nudge that keeps a remote
// session from idling. Window thread only.
#ifndef PLATFORM_INPUT_INPUT_H_
#define PLATFORM_INPUT_INPUT_H_

namespace platform::input {

// Moves the pointer `dx` pixels along the x axis from where it is. Only on X11; elsewhere
// (Wayland, offscreen) the pointer cannot be moved by a program and nothing happens.
void nudgePointer(int dx);

}  // namespace platform::input

#endif  // PLATFORM_INPUT_INPUT_H_
