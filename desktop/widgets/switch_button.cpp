/*
 * Paints the switch and moves its knob. A press flips `m_checked` and fixes `m_step` and
 * `m_target`; the timer then calls `OnTimerRun` until the knob reaches the target, and only then
 * is the signal sent. `m_animating` marks that span and blocks further presses. `setChecked` goes
 * round this path.
 */
#include "desktop/widgets/switch_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/widgets/detail/scaled_size.h"
#include "desktop/widgets/widget_kit.h"

using widgets_detail::scaledSize;

namespace {
constexpr int kTickMs = 10;
}  // namespace

SwitchButton::SwitchButton(SettingsStore* config, QWidget* parent)
    : QWidget(parent),
      m_config(config),
      m_timer(new QTimer(this)),
      m_onText(tr("开启")),
      m_offText(tr("关闭")) {
  const double d = scale();
  setFixedSize(scaledSize(80, d), scaledSize(18, d));
  connect(m_timer, &QTimer::timeout, this, &SwitchButton::OnTimerRun);
}

SwitchButton::~SwitchButton() = default;

double SwitchButton::scale() const { return kitScale(m_config); }

void SwitchButton::setChecked(bool checked) {
  // `m_checked` flips at the press, so setting the state a running slide is heading for returns
  // here, and the slide goes on to its signal.
  if (checked == m_checked) return;
  // A click animation still running would otherwise carry the knob to the old end.
  m_timer->stop();
  m_animating = false;
  m_checked = checked;
  m_knobPos = checked ? m_trackWidth / 2 : 2;
  update();
}

void SwitchButton::setDpiScale(double scale) {
  const double d = this->scale();
  setFixedSize(scaledSize(80, d), scaledSize(18, d));
  m_trackWidth = scaledSize(38, scale);
  m_textGap = scaledSize(5, scale);
  m_knobMargin = scaledSize(4, scale);
  m_knobPos = m_checked ? m_trackWidth / 2 : scaledSize(2, scale);
  update();
}

void SwitchButton::mousePressEvent(QMouseEvent* event) {
  // Dropping presses in mid-slide keeps direction, step and target fixed until the knob arrives.
  if (event->button() != Qt::LeftButton || m_animating) return;
  m_checked = !m_checked;
  m_step = m_trackWidth / 10;
  // With a track of 38 and a height of 18 the step is 3 and the "on" target 38 - 18 - 2 = 18.
  m_target = m_checked ? m_trackWidth - height() - 2 : 2;
  m_animating = true;
  m_timer->start(kTickMs);
}

void SwitchButton::OnTimerRun() {
  m_knobPos += m_checked ? m_step : -m_step;
  const bool short_of_target = m_checked ? m_knobPos < m_target : m_knobPos > m_target;
  if (short_of_target) {
    update();
    return;
  }
  // The last step may overshoot: from 17 it goes to 20 and is set back to 18.
  m_knobPos = m_target;
  m_timer->stop();
  // Cleared before the signal, so a connected slot finds the switch at rest.
  m_animating = false;
  emit statusChanged(m_checked);
  update();
}

void SwitchButton::paintEvent(QPaintEvent*) {
  const double d = scale();
  const int h = height();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_checked) {
    painter.setPen(QColor("#4A81FD"));
    painter.setBrush(QColor("#4A81FD"));
    painter.drawRoundedRect(QRect(0, 0, m_trackWidth, h), 10 * d, 10 * d);
  } else {
    painter.setPen(QPen(Qt::white, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(QColor("#1F1E21"));
    // Inset so that the white outline has room inside the widget.
    painter.drawRoundedRect(QRect(1, 1, m_trackWidth - 1, h - 2), 9 * d, 9 * d);
  }

  painter.setFont(dpiFont(d, 57, kitFontFamily()));
  painter.setPen(QColor(m_checked ? "#4A81FD" : "#DEDCE1"));
  const int textLeft = m_trackWidth + m_textGap;
  painter.drawText(QRect(textLeft, 0, width() - textLeft, h), Qt::AlignCenter,
                   m_checked ? m_onText : m_offText);

  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  // 18 - 2 * 4 = 10 px across; at position 18 the knob is drawn from x = 22.
  const int side = h - 2 * m_knobMargin;
  painter.drawEllipse(QRect(m_knobPos + m_knobMargin, m_knobMargin, side, side));
}
