// Sizes of the kit's second half: a value times the DPI scale, cut to whole pixels and never
// negative, so that a scale of 0 or below cannot hand Qt a negative size.
#ifndef DESKTOP_WIDGETS_DETAIL_SCALED_SIZE_H_
#define DESKTOP_WIDGETS_DETAIL_SCALED_SIZE_H_

namespace widgets_detail {

inline int scaledSize(double value, double scale) {
  const int size = int(value * scale);
  return size > 0 ? size : 0;
}

}  // namespace widgets_detail

#endif  // DESKTOP_WIDGETS_DETAIL_SCALED_SIZE_H_
