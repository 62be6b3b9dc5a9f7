/*
 * Paints a navigation entry entirely by itself and tracks the pointer in m_state: 0 idle, 1
 * hovered, 2 pressed, 3 just clicked while checkable. The mouse handlers set that value, then hand
 * the event to QPushButton, which still does the checking and signalling. paintEvent combines the
 * value with isEnabled() and isChecked() to pick the icon, pen and fill. Positions and font follow
 * m_scale, and setDpiScale rebuilds icons, font and arrow together.
 */
#include "desktop/widgets/xpush_button.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "desktop/foundation/utilities.h"
#include "desktop/widgets/widget_kit.h"

namespace {
const QColor kTextColor("#FBF9FD");
const QColor kCheckedFill("#4A81FD");
const QColor kHoverFill("#28324D");
}  // namespace

XPushButton::XPushButton(SettingsStore* config, QWidget* parent)
    : QPushButton(parent), m_config(config), m_scale(kitScale(config)) {
  m_font = dpiFont(m_scale + 0.25, 57, kitFontFamily());
  m_firstPen = QPen(kTextColor);
  m_secondPen = QPen(kTextColor);
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QPushButton::toggled, this, &XPushButton::onToggled);
}

XPushButton::~XPushButton() = default;

// The path is kept so that setDpiScale can reload the picture at full size; scaling an already
// scaled pixmap again would lose detail with each change.
void XPushButton::loadIcon(Icon which, const QString& path) {
  m_iconPaths[which] = path;
  m_icons[which] = QPixmap(path);
}

void XPushButton::setNormalIcon(const QString& path) {
  loadIcon(Normal, path);
  update();
}
void XPushButton::setHoverIcon(const QString& path) { loadIcon(Hover, path); }
void XPushButton::setPressedIcon(const QString& path) { loadIcon(Pressed, path); }
void XPushButton::setDisabledIcon(const QString& path) { loadIcon(Disabled, path); }
void XPushButton::setCheckedIcon(const QString& path) { loadIcon(Checked, path); }
void XPushButton::setButtonText(const QString& text) { m_text = text; }

void XPushButton::setDpiScale(double scale) {
  m_scale = scale;
  const int side = static_cast<int>(30 * scale);
  for (int i = 0; i < IconCount; ++i) {
    m_icons[i] = QPixmap(m_iconPaths[i]);
    if (!m_icons[i].isNull()) {
      m_icons[i] = m_icons[i].scaled(side, side, Qt::KeepAspectRatio, Qt::FastTransformation);
    }
  }
  m_font = dpiFont(scale + 0.25, 57, kitFontFamily());
  // Must follow the assignment to m_scale above, which sizes the arrow: at 1.5 its side is 27.
  updateArrowPixmap();
  update();
}

void XPushButton::setArrowEnabled(bool enabled) {
  m_arrowEnabled = enabled;
  if (enabled) {
    m_upArrowPath = QStringLiteral(":/path/Path/up_2x.png");
    m_downArrowPath = QStringLiteral(":/path/Path/down_2x.png");
  }
  updateArrowPixmap();
}

void XPushButton::updateArrowPixmap() {
  // The paths are empty until the arrow is first enabled. Disabling it later keeps them and the
  // pixmap; paintEvent goes by m_arrowEnabled.
  if (m_upArrowPath.isEmpty()) return;
  if (m_arrowEnabled) {
    const int side = static_cast<int>(18 * m_scale);
    m_arrow = QPixmap(isChecked() ? m_upArrowPath : m_downArrowPath);
    if (!m_arrow.isNull()) {
      m_arrow = m_arrow.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
  }
  update();
}

void XPushButton::onToggled(bool) { update(); }

void XPushButton::mousePressEvent(QMouseEvent* event) {
  m_state = 2;
  if (event->button() == Qt::LeftButton) {
    m_pressed = true;
    update();
  }
  QPushButton::mousePressEvent(event);
}

void XPushButton::mouseReleaseEvent(QMouseEvent* event) {
  if (m_pressed && rect().contains(event->pos())) {
    // Set before the base class call below, which emits toggled and clicked, so slots already read
    // the new state. With 3, an entry that its own click has just unchecked paints as normal, not
    // hovered, until the pointer next enters or presses.
    m_state = isCheckable() ? 3 : 1;
    m_pressed = false;
    update();
  }
  m_pressed = false;
  QPushButton::mouseReleaseEvent(event);
}

void XPushButton::enterEvent(QEvent* event) {
  m_state = 1;
  update();
  QPushButton::enterEvent(event);
}

void XPushButton::leaveEvent(QEvent* event) {
  m_state = 0;
  update();
  QPushButton::leaveEvent(event);
}

void XPushButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(m_font);
  const QPoint iconAt(static_cast<int>(20 * m_scale), static_cast<int>(3 * m_scale));
  const QPoint baseline(static_cast<int>(60 * m_scale), static_cast<int>(23 * m_scale));
  auto draw = [&](const QPixmap& icon, const QPen& pen) {
    if (!icon.isNull()) painter.drawPixmap(iconAt, icon);
    painter.setPen(pen);
    painter.drawText(baseline, m_text);
  };
  // Disabled comes first and returns early, so such an entry gets no fill and no arrow, even when
  // checked.
  if (!isEnabled()) {
    draw(m_icons[Disabled], m_firstPen);
    return;
  }
  if (isChecked()) {
    painter.fillRect(rect(), kCheckedFill);
    draw(m_icons[Checked], m_secondPen);
  } else if (m_state == 1) {
    painter.fillRect(rect(), kHoverFill);
    draw(m_icons[Hover], m_secondPen);
  } else if (m_state == 2) {
    draw(m_icons[Pressed], m_secondPen);
  } else {
    // State 3 included: an entry unchecked by a click elsewhere (the column moved it from under
    // the pointer, so no leave came) still shows what it is.
    draw(m_icons[Normal], m_firstPen);
  }
  if (m_arrowEnabled && !m_arrow.isNull()) {
    // Starts where the text ends: at scale 1.5 a text 80 pixels wide begins at 90, so the arrow
    // goes to 170.
    const int x = static_cast<int>(60 * m_scale + painter.fontMetrics().horizontalAdvance(m_text));
    painter.drawPixmap(x, (height() - m_arrow.height()) / 2, m_arrow);
  }
}
