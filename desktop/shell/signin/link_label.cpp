/*
 * Emits clicked() for a left release inside the label, so dragging off before releasing cancels
 * the click.
 */
#include "desktop/shell/signin/link_label.h"

#include <QMouseEvent>

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->pos())) emit clicked();
  QLabel::mouseReleaseEvent(event);
}
