/*
 * Shows the notice bytes, decoded as UTF-8, in a read-only text field below a title bar of its
 * own, and paints its own background and border. The constructor lays everything out at 1.0 apart
 * from the title's font, which already follows the settings; setDpiScale() brings the rest to the
 * caller's scale.
 */
#include "desktop/shell/settings/code_widget.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextEdit>
#include <QVBoxLayout>

#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/utilities.h"
#include "desktop/widgets/spush_button.h"

namespace {

void setCloseImages(SPushButton* button, bool large) {
  const QString suffix = large ? QStringLiteral("_2x.png") : QStringLiteral(".png");
  button->setNormalPixmap(":/title/Title/close" + suffix);
  button->setHoverPixmap(":/title/Title/close_h" + suffix);
  button->setPressedPixmap(":/title/Title/close_p" + suffix);
}

}  // namespace

// Q_INIT_RESOURCE must not be used inside a namespace, so this function is static instead of
// sitting in the anonymous one above. It registers the resource explicitly, which is needed when
// resources are linked from a static library.
static void initNoticeResources() { Q_INIT_RESOURCE(tessaly_notice); }

QByteArray readNoticeResource() {
  initNoticeResources();
  QFile notice(QStringLiteral(":/windows notice file2.txt"));
  return notice.open(QIODevice::ReadOnly) ? notice.readAll() : QByteArray();
}

CodeWidget::CodeWidget(QWidget* parent, SettingsStore* config, NoticeReader readNotice)
    : SDragableShadowWidget(parent), m_config(config) {
  // Makes unpainted pixels see-through, so paintEvent() has to fill the whole window.
  setAttribute(Qt::WA_TranslucentBackground);
  setShadowWidth(1);
  setDragHeight(31);
  setFixedSize(800, 600);
  m_titleBar = new QWidget(this);
  m_titleBar->setFixedHeight(30);
  m_title = new QLabel(tr("开源代码许可"), m_titleBar);
  m_title->setFont(dpiFont(m_config->dpiscale));
  // In the notice text's colour: #333333 would vanish on the window's #333134.
  m_title->setStyleSheet(QStringLiteral("color:#DFDCE1;"));
  m_title->setFixedHeight(20);
  m_close = new SPushButton(m_titleBar);
  m_close->setFocusPolicy(Qt::NoFocus);
  setCloseImages(m_close, false);
  connect(m_close, &SPushButton::clicked, this, &CodeWidget::close);
  auto* bar = new QHBoxLayout(m_titleBar);
  bar->setContentsMargins(10, 0, 5, 0);
  bar->addWidget(m_title);
  bar->addStretch();
  bar->addWidget(m_close);
  m_text = new QTextEdit(this);
  m_text->setReadOnly(true);
  QFont font(QStringLiteral("微软雅黑"), 12, 57);
  m_text->setFont(font);
  m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_text->setStyleSheet(QStringLiteral(
      "QTextEdit{border:none;background-color: rgb(51, 49, 52);color: rgb(223, 220, 225);}"));
  // `readNotice` must hold a callable, since an empty std::function throws here. Empty bytes leave
  // the field blank and the window still opens.
  const QByteArray notice = readNotice();
  if (!notice.isEmpty()) m_text->setPlainText(QString::fromUtf8(notice));
  auto* layout = new QVBoxLayout(this);
  // Leaves the outermost pixel free for the border.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  layout->addWidget(m_titleBar);
  layout->addWidget(m_text);
}

// Scales from the base sizes, so calls do not build on each other: 1.25 gives 1000 by 750. The
// large close pictures are used only above 1.5.
void CodeWidget::setDpiScale(double s) {
  m_titleBar->setFixedHeight(static_cast<int>(30 * s));
  setFixedSize(static_cast<int>(800 * s), static_cast<int>(600 * s));
  setDragHeight(static_cast<int>(30 * s));
  m_title->setFixedSize(static_cast<int>(100 * s), static_cast<int>(20 * s));
  m_title->setFont(dpiFont(s));
  setCloseImages(m_close, s > 1.5);
}

void CodeWidget::paintEvent(QPaintEvent* event) {
  // The base class paints first; the fill below then covers what it drew inside this rectangle.
  SDragableShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::black);
  painter.setBrush(QColor(0x33, 0x31, 0x34));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
