// The start scale of the windows from the screen's logical dots per inch.
#ifndef DESKTOP_SHELL_DPI_STEPS_H_
#define DESKTOP_SHELL_DPI_STEPS_H_

// 1.0, 1.25, 1.5, 1.75 or 2.0 by the mean of `x` and `y` over 96, compared in single
// precision (105 gives 1.0, 106 gives 1.25).
inline double startDpiStep(double x, double y) {
  const float ratio = static_cast<float>((x + y) * 0.5) / 96.0f;
  if (ratio < 1.1f) return 1.0;
  if (ratio < 1.4f) return 1.25;
  if (ratio < 1.6f) return 1.5;
  if (ratio < 1.8f) return 1.75;
  return 2.0;
}

#endif  // DESKTOP_SHELL_DPI_STEPS_H_
