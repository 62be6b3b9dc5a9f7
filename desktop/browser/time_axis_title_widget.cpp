/*
 * Builds one header row from two labels and a one-pixel strip, and relays its mouse events to the
 * parent widget. Construction and later scale changes share the same two helpers, which set the
 * caption's font and the arrow's image together with their fixed sizes. A press may first emit the
 * click signal, then takes the same relay as moves and releases.
 */
#include "desktop/browser/time_axis_title_widget.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "desktop/browser/browser_resources.h"
#include "desktop/foundation/utilities.h"

TimeAxisTitleWidget::TimeAxisTitleWidget(const QString& text, QWidget* parent, double scale)
    : QWidget(parent),
      m_text(new QLabel(text, this)),
      m_arrow(new QLabel(this)),
      m_line(new QWidget(this)) {
  initBrowserResources();
  setStyleSheet(QStringLiteral("background-color: #272629;"));
  QPalette pal = m_text->palette();
  pal.setColor(QPalette::WindowText, QColor("#DFDCE1"));
  m_text->setPalette(pal);
  m_text->setStyleSheet(QStringLiteral("color: #DFDCE1;"));
  applyFont(scale);
  applyArrow(scale);
  m_line->setStyleSheet(QStringLiteral("background-color: #1F1E21;"));
  m_line->setFixedHeight(1);
  auto* row = new QHBoxLayout(this);
  row->setSpacing(5);
  row->setContentsMargins(20, 0, 20, 0);
  row->addWidget(m_text);
  row->addWidget(m_arrow);
  row->addSpacing(5);
  row->addWidget(m_line);
}

void TimeAxisTitleWidget::applyFont(double factor) {
  const QFont font = dpiFont(factor, 57);
  m_text->setFont(font);
  // Pinned to the text's exact advance, so the caption takes no spare width in the row.
  m_text->setFixedWidth(QFontMetrics(font).horizontalAdvance(m_text->text()));
}

void TimeAxisTitleWidget::applyArrow(double factor) {
  // A factor of exactly 1.5 still takes the small image; 1.75 takes the larger.
  m_arrowImage = factor <= 1.5 ? QStringLiteral(":/path/Path/down.png")
                               : QStringLiteral(":/path/Path/down_2x.png");
  const QPixmap image(m_arrowImage);
  m_arrow->setPixmap(image);
  m_arrow->setFixedSize(image.size());
}

void TimeAxisTitleWidget::setDpiScale(double factor) {
  const int before = m_text->width();
  applyFont(factor);
  applyArrow(factor);
  const int narrower = before - m_text->width();
  if (narrower > 0) m_line->resize(m_line->width() + narrower, m_line->height());
}

// The page's rubber band also starts and runs over titles.
void TimeAxisTitleWidget::forward(QMouseEvent* event) {
  if (!parentWidget()) return;
  // Shifts y into the parent's coordinates: 5 in a title at 300 becomes 305.
  QMouseEvent copy(event->type(), QPointF(event->x(), event->y() + y()), event->button(),
                   event->buttons(), event->modifiers());
  QApplication::sendEvent(parentWidget(), &copy);
}

void TimeAxisTitleWidget::mousePressEvent(QMouseEvent* event) {
  if (!(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
    emit OnClickedSignal(objectName(), false);
  forward(event);
}

void TimeAxisTitleWidget::mouseMoveEvent(QMouseEvent* event) { forward(event); }
void TimeAxisTitleWidget::mouseReleaseEvent(QMouseEvent* event) { forward(event); }
