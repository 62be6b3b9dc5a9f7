#include "desktop/widgets/my_toast_widget.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include "desktop/foundation/display_name.h"
#include "desktop/foundation/utilities.h"

namespace {
const char kLabelStyle[] =
    "QLabel{background-color:rgba(0, 0, 0, 0.80);border-radius:20px;color:#FFFFFF;"
    "padding-left:25px;padding-right:25px; }";
constexpr int kMinWidth = 150;
constexpr int kMaxWidth = 960;
constexpr int kShownMs = 2000;
constexpr int kFadeMs = 1000;
}  // namespace

MyToastWidget::MyToastWidget(QWidget* parent) : MyToastWidget(parent, kitConfig(parent)) {}

MyToastWidget::MyToastWidget(QWidget* parent, SettingsStore* config)
    : QWidget(parent), m_label(new QLabel(this)) {
  const double scale = kitScale(config);
  m_label->setStyleSheet(QString::fromLatin1(kLabelStyle));
  m_label->setFont(dpiFont(scale, 57, kitFontFamily()));
  m_label->setAlignment(Qt::AlignCenter);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_label);
  const int height = static_cast<int>(52 * scale);
  setMinimumHeight(height);
  setMaximumHeight(height);
  setMinimumWidth(kMinWidth);
  setMaximumWidth(kMaxWidth);
  setWindowFlags(windowFlags() | Qt::Tool | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
}

MyToastWidget::~MyToastWidget() = default;

MyToastWidget* MyToastWidget::showToast(const QString& message, QWidget* mainWindow) {
  // A toast may quote a file name.
  const QString text = displayName(message);
  auto* host = dynamic_cast<BrowserStackHost*>(mainWindow);
  QWidget* area = host ? host->fileBrowserStack() : mainWindow;
  auto* toast = new MyToastWidget(area);
  // Tool plus tooltip gives the splash-screen window type: above the window, never focused.
  toast->setWindowFlags(toast->windowFlags() | Qt::ToolTip);
  toast->m_label->setText(text);
  // Not adjustSize(): for a window it also caps the width at two thirds of the screen.
  const int wanted = toast->sizeHint().width();
  toast->resize(qBound(kMinWidth, wanted, kMaxWidth), toast->minimumHeight());
  // A text too wide for the largest toast ends in an ellipsis, never in half a glyph.
  if (wanted > kMaxWidth) {
    const QFontMetrics metrics = toast->m_label->fontMetrics();
    // What the label adds around its text (the padding) stays; the text gets the rest.
    const int room = kMaxWidth - (wanted - metrics.horizontalAdvance(text)) - 2;
    toast->m_label->setText(metrics.elidedText(text, Qt::ElideRight, room));
  }
  if (area) {
    const QPoint centred((area->width() - toast->width()) / 2,
                         (area->height() - toast->height()) / 2);
    toast->move(area->mapToGlobal(centred));
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = toast->rect();
    frame.moveCenter(screen->availableGeometry().center());
    toast->move(frame.topLeft());
  }
  toast->startFade(0.0, 1.0);
  toast->show();
  QTimer::singleShot(kShownMs, toast, [toast] { toast->startFade(1.0, 0.0); });
  return toast;
}

void MyToastWidget::startFade(qreal from, qreal to) {
  auto* animation = new QPropertyAnimation(this, "MyToastAnimation", this);
  animation->setDuration(kFadeMs);
  animation->setStartValue(from);
  animation->setEndValue(to);
  if (to == 0.0) {
    connect(animation, &QPropertyAnimation::finished, this, [this] {
      close();
      deleteLater();
    });
  }
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MyToastWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.fillRect(rect(), Qt::transparent);
}
