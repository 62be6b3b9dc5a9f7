/*
 * Shows a line of status text and a small loading animation on a dark strip. Both text setters go
 * through showStatus, which shortens the text and decides whether the single-shot timer will clear
 * it again. The animation runs on a timer of its own and is independent of the text.
 */
#include "desktop/widgets/status_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include "desktop/foundation/utilities.h"
#include "desktop/widgets/detail/scaled_size.h"
#include "desktop/widgets/widget_kit.h"

using widgets_detail::scaledSize;

namespace {
constexpr int kPushTimeoutMs = 3000;
constexpr int kFrameMs = 100;
constexpr int kFrames = 16;
// Room kept free at the bar's right end for the views' own controls.
constexpr int kTextReserve = 150;
}  // namespace

SLoadingWidget::SLoadingWidget(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
  setFixedSize(24, 24);
  connect(m_timer, &QTimer::timeout, this, &SLoadingWidget::myupdate);
}

SLoadingWidget::~SLoadingWidget() = default;

// Starting again while it runs goes back to the first frame and restarts the interval.
void SLoadingWidget::start() {
  show();
  m_frame = 0;
  m_timer->start(kFrameMs);
  update();
}

void SLoadingWidget::stop() {
  hide();
  m_timer->stop();
}

void SLoadingWidget::myupdate() {
  ++m_frame;
  update();
}

void SLoadingWidget::paintEvent(QPaintEvent*) {
  const int n = m_frame % kFrames;
  // Rises from 0 to 10.5 over frames 0 to 7, then falls from 12 at frame 8 to 1.5 at frame 15, so
  // one round takes 16 * 100 ms. Frame 3 gives 4.5, hence radii 4 and 8.
  const double a = n < 8 ? 1.5 * n : 12 - 1.5 * (n - 8);
  const int r = int(a);
  const int q = 12 - r;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(77, 214, 251, 150));
  const QPointF centre(12, 12);
  // The two ellipses swap their radii and so cross at right angles; at frame 4 both radii are 6
  // and they meet in one circle.
  painter.drawEllipse(centre, r, q);
  painter.drawEllipse(centre, q, r);
}

StatusBar::StatusBar(QWidget* parent)
    : QWidget(parent),
      m_label(new QLabel(this)),
      m_loading(new SLoadingWidget(this)),
      m_timer(new QTimer(this)) {
  QPalette palette = m_label->palette();
  palette.setColor(QPalette::All, QPalette::WindowText, QColor("#7F7F7F"));
  m_label->setPalette(palette);
  m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_label->setFixedHeight(25);
  m_loading->hide();

  auto* row = new QHBoxLayout(this);
  row->setSpacing(2);
  row->setContentsMargins(3, 1, 3, 1);
  row->addSpacing(18);
  row->addWidget(m_loading, 0, Qt::AlignVCenter);
  row->addWidget(m_label, 0, Qt::AlignVCenter);
  row->addStretch();
  row->addSpacing(20);

  setFixedHeight(30);
  setFocusPolicy(Qt::ClickFocus);
  m_timer->setSingleShot(true);
  connect(m_timer, &QTimer::timeout, this, &StatusBar::timeOut);
}

StatusBar::~StatusBar() = default;

void StatusBar::showStatus(const QString& text, int timeoutMs) {
  const QFontMetrics metrics(m_label->font());
  // Shortened for the width at this moment and not again on a resize: a bar 800 wide leaves 650
  // for the text. qMax keeps the room from going negative in a bar narrower than the reserve.
  m_label->setText(metrics.elidedText(text, Qt::ElideRight, qMax(0, width() - kTextReserve)));
  if (timeoutMs > 0) {
    // Starting a running timer restarts it, so a new text gets its full time.
    m_timer->start(timeoutMs);
  } else {
    // Without this, the timer of an earlier timed text would clear the lasting one.
    m_timer->stop();
  }
}

void StatusBar::setStatusText(const QString& text) { showStatus(text, 0); }

void StatusBar::setStatusPushText(const QString& text) { showStatus(text, kPushTimeoutMs); }

void StatusBar::timeOut() { m_label->setText(QString()); }

void StatusBar::loadingBegin() { m_loading->start(); }

void StatusBar::loadingEnd() { m_loading->stop(); }

void StatusBar::setDpiScale(double scale) {
  setFixedHeight(scaledSize(30, scale));
  m_label->setFixedHeight(scaledSize(25, scale));
  m_label->setFont(dpiFont(scale, 57, kitFontFamily()));
}

void StatusBar::enterEvent(QEvent* event) {
  setCursor(Qt::ArrowCursor);
  event->ignore();
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor("#272629"));
  painter.drawRect(rect());
}
