/*
 * Builds a small fixed-size progress window and ends it along one of two paths. While a job runs,
 * OnValueChange() fills the bar and the byte text. OnOtherClose() ends it from the job's side,
 * storing the result and path before closing; the close button and the application's quit signal
 * go through OnMyColse(), which emits stopdownload() and leaves the result as it is, kClosedByUser
 * from the start. Sizes, fonts and button images are set in OnDpiChangeSlots(), both at
 * construction and on each DPI signal.
 */
#include "desktop/shell/download_temp_tip.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/widgets/my_relay_singleton.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"

namespace {

// Truncates toward zero: 30 at a scale of 1.25 is 37.5 and gives 37.
int scaled(double value, double scale) { return static_cast<int>(value * scale); }

QLabel* textLabel(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet("QLabel{color:#FBF9FD;}");
  return label;
}

}  // namespace

DownloadTempTip::DownloadTempTip(QWidget* parent, SettingsStore* config)
    : SDragableShadowWidget(parent), m_config(config) {
  // With a translucent background nothing is filled in behind the children, so paintEvent() has to
  // draw the body itself.
  setAttribute(Qt::WA_TranslucentBackground);
  setShadowWidth(1);
  setDragHeight(31);

  m_titleBar = new QWidget(this);
  m_title = textLabel(m_titleBar, QString());
  m_closeBtn = new SPushButton(m_titleBar);
  // The button is given pixmaps and no text, so this name is what assistive tools can read out.
  m_closeBtn->setAccessibleName("关闭");
  m_closeBtn->setFlat(true);
  m_closeBtn->setFocusPolicy(Qt::NoFocus);
  connect(m_closeBtn, &SPushButton::clicked, this, &DownloadTempTip::OnMyColse);
  auto* titleRow = new QHBoxLayout(m_titleBar);
  titleRow->addWidget(m_title);
  titleRow->addStretch();
  titleRow->addWidget(m_closeBtn);

  m_bar = new QProgressBar(this);
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  m_bar->setTextVisible(false);
  m_bar->setStyleSheet(
      "QProgressBar{border-radius:5px; border: none; background-color: #616161;} "
      "QProgressBar::chunk{border-radius:5px; background-color: #4A81FD;}");
  auto* barRow = new QHBoxLayout;
  barRow->addWidget(m_bar);

  m_status = textLabel(this, "加载中...");
  m_size = textLabel(this, QString());
  m_size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* labelRow = new QHBoxLayout;
  labelRow->addWidget(m_status);
  labelRow->addStretch();
  labelRow->addWidget(m_size);

  auto* column = new QVBoxLayout(this);
  // One pixel on each side keeps the children off the border drawn in paintEvent().
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  column->addWidget(m_titleBar);
  column->addStretch();
  column->addLayout(barRow);
  column->addLayout(labelRow);
  column->addStretch();
  // OnDpiChangeSlots() picks these rows by position: 0 the title, 1 the bar, 2 the labels. Keep
  // the order when adding a row.
  m_marginRows = {titleRow, barRow, labelRow};

  connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
          &DownloadTempTip::OnDpiChangeSlots);
  connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this,
          &DownloadTempTip::OnMyColse);
  // Must come after the widgets and m_marginRows are set, because it uses them without checking.
  OnDpiChangeSlots();
}

DownloadTempTip::~DownloadTempTip() = default;

int DownloadTempTip::progressValue() const { return m_bar->value(); }

QString DownloadTempTip::sizeText() const { return m_size->text(); }

void DownloadTempTip::OnValueChange(qint64 send, qint64 all) {
  // Nothing is known of the size yet: show an empty bar rather than divide by zero.
  const qint64 percent = all > 0 ? send * 100 / all : 0;
  // Clamped so that a count beyond the total still shows a full bar: 150 of 100 gives 150 percent
  // and is shown as 100, while 512 of 2048 gives 25.
  m_bar->setValue(static_cast<int>(qBound<qint64>(0, percent, 100)));
  // Negative counts become 0 before the cast, since -1 as an unsigned value would read as an
  // enormous size.
  m_size->setText(
      QString("%1/%2").arg(formatByteSize(static_cast<quint64>(qMax<qint64>(0, send)), 1),
                           formatByteSize(static_cast<quint64>(qMax<qint64>(0, all)), 1)));
}

void DownloadTempTip::OnOtherClose(int ret, QString topath) {
  // A local event loop does the waiting, so the tip still repaints and handles input for those 200
  // ms. The result and path are stored only after it, and before close(), so that they are in
  // place when a modal run returns.
  QEventLoop loop;
  QTimer::singleShot(200, &loop, &QEventLoop::quit);
  loop.exec();
  m_result = ret;
  m_targetPath = topath;
  close();
}

// Does not touch m_result, so a run ended here before the job's own end reports kClosedByUser.
void DownloadTempTip::OnMyColse() {
  emit stopdownload();
  close();
}

void DownloadTempTip::OnDpiChangeSlots() {
  // Without a settings store the tip is laid out at 1.0.
  const double s = m_config ? m_config->dpiscale : 1.0;
  setFixedSize(scaled(400, s), scaled(100, s));
  m_titleBar->setFixedHeight(scaled(30, s));
  m_marginRows[0]->setContentsMargins(scaled(10, s), 0, scaled(10, s), 0);
  m_marginRows[0]->setSpacing(scaled(20, s));
  m_marginRows[1]->setContentsMargins(scaled(30, s), 0, scaled(30, s), 0);
  m_marginRows[2]->setContentsMargins(scaled(30, s), 0, scaled(30, s), 0);
  m_title->setFixedSize(scaled(120, s), scaled(20, s));
  m_bar->setFixedHeight(scaled(10, s));
  m_status->setFixedSize(scaled(100, s), scaled(20, s));
  m_size->setFixedSize(scaled(200, s), scaled(20, s));
  const QFont font = dpiFont(s, QFont::Normal, kitFontFamily());
  for (QLabel* label : {m_title, m_status, m_size}) label->setFont(font);
  // The larger images start above 1.5: a scale of 1.5 still takes ".png", 1.75 takes "_2x.png".
  const QString suffix = s > 1.5 ? "_2x.png" : ".png";
  m_closeBtn->setNormalPixmap(":/title/Title/close" + suffix);
  m_closeBtn->setHoverPixmap(":/title/Title/close_h" + suffix);
  m_closeBtn->setPressedPixmap(":/title/Title/close_p" + suffix);
  update();
}

void DownloadTempTip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Qt::black);
  painter.setBrush(QColor("#333134"));
  // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle, so it is
  // shrunk to keep them inside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
