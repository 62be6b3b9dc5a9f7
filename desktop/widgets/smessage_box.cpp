/*
 * Shows a modal box and hands back m_result, which a button click sets to that button's index. The
 * static calls go through run, which lets a MessageAsker found from the parent answer instead, or
 * else builds a box, fills it and blocks in exec. Order matters: the text is wrapped to the width
 * left beside the icon, so icon and text are set before layoutText. m_scale runs through sizes,
 * fonts and images, and a DPI change reads it anew and repeats the sizing steps on the existing
 * widgets.
 */
#include "desktop/widgets/smessage_box.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/foundation/display_name.h"
#include "desktop/foundation/utilities.h"
#include "desktop/widgets/my_relay_singleton.h"
#include "desktop/widgets/spush_button.h"

namespace {
SMessageBox::Look kitLook(const QWidget* parent) {
  const WidgetKit* kit = WidgetKit::of(parent);
  return kit ? kit->messageBoxLook() : SMessageBox::Look();
}

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

QFont titleFont() {
  QFont font(kitFontFamily(), 10);
  font.setWeight(75);
  return font;
}
}  // namespace

// The position in the list is the number a click hands back: in set 3, 0 is the first button and 2
// the last, so reordering changes what callers get. An unknown set gives an empty list, and the
// box then has no buttons.
QStringList SMessageBox::buttonTexts(int buttonSet) {
  switch (buttonSet) {
    case 0:
      return {tr("确认")};
    case 1:
      return {tr("确认"), tr("取消")};
    case 2:
      return {tr("是"), tr("否")};
    case 3:
      return {tr("是"), tr("否"), tr("取消")};
    default:
      return {};
  }
}

int SMessageBox::run(const MessageCall& call, bool withNote) {
  const WidgetKit* kit = WidgetKit::of(call.parent);
  if (MessageAsker* asker = kit ? kit->asker() : nullptr) return asker->ask(call);
  SMessageBox box(call.parent);
  box.setTitle(call.title);
  box.setIcon(call.iconPath);
  box.setText(call.text);
  box.setNote(call.note);
  box.layoutText();
  box.setButtons(buttonTexts(call.buttonSet));
  // Escape still closes a box whose close button is hidden.
  if (withNote) box.setCloseVisible(false);
  box.exec();
  return box.pressedIndex();
}

int SMessageBox::showMessage(QWidget* parent, const QString& title, const QString& text,
                             int buttonSet, const QString& iconPath, const QString& note) {
  return run({parent, title, text, note, buttonSet, iconPath}, false);
}

int SMessageBox::showMessageWithNote(QWidget* parent, const QString& title, const QString& text,
                                     const QString& note, int buttonSet, const QString& iconPath,
                                     const QString&) {
  return run({parent, title, text, note, buttonSet, iconPath}, true);
}

SMessageBox::SMessageBox(QWidget* parent) : SMessageBox(parent, kitConfig(parent)) {}

SMessageBox::SMessageBox(QWidget* parent, SettingsStore* config)
    : SDragableShadowWidget(parent),
      m_config(config),
      m_look(kitLook(parent)),
      m_baseWidth(m_look.baseWidth) {
  // Must come first because setCloseImages picks its pictures by m_scale. applyScaledSizes follows
  // buildWidgets since it uses the widgets and rows made there.
  readScale();
  setAttribute(Qt::WA_TranslucentBackground);
  // The base then draws no shadow, and paintEvent frames the box itself. With shadow 0 and drag
  // height 31, a press at y 1 to 30 can start a move; no resize border is set, so there are no
  // grips.
  setShadowWidth(0);
  setDragHeight(31);
  setFixedWidth(px(m_baseWidth));
  buildWidgets();
  applyScaledSizes();
  setStyleSheet(kitStyleSheet(m_look.styleSheet));
  connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
          &SMessageBox::OnDpiChangeSlots);
  // Until this fires, the Enter branch of keyReleaseEvent does nothing. Passing `this` as context
  // drops the call if the box is gone within the second.
  QTimer::singleShot(1000, this, &SMessageBox::enableEnter);
}

SMessageBox::~SMessageBox() = default;

void SMessageBox::readScale() { m_scale = m_look.dpiScaling ? kitScale(m_config) : 1.0; }

void SMessageBox::buildWidgets() {
  const QColor labelColor = m_look.labelColor;
  m_titleLabel = new QLabel(this);
  m_titleLabel->setFont(titleFont());
  setTextColor(m_titleLabel, labelColor);
  m_closeButton = new SPushButton(this);
  m_closeButton->setFocusPolicy(Qt::NoFocus);
  connect(m_closeButton, &QPushButton::clicked, this, &QDialog::close);
  m_iconLabel = new QLabel(this);
  // layoutText takes an empty size to mean no icon, so the label must start at zero.
  m_iconLabel->setFixedSize(0, 0);
  m_iconLabel->hide();
  m_textLabel = new WrappedTextLabel(this);
  m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // What a box says (an address that could not be opened, for one) can be selected and copied.
  m_textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColor(m_textLabel, labelColor);
  m_noteContainer = new QWidget(this);
  m_noteLabel = new QLabel(m_noteContainer);
  m_noteLabel->setFont(QFont(kitFontFamily(), 8, 50));
  setTextColor(m_noteLabel, labelColor);
  m_noteRow = new QHBoxLayout(m_noteContainer);
  m_noteRow->setSpacing(0);
  m_noteRow->addWidget(m_noteLabel);
  m_noteContainer->hide();

  m_titleBar = new QWidget(this);
  m_titleRow = new QHBoxLayout(m_titleBar);
  m_titleRow->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
  m_titleRow->addStretch();
  m_titleRow->addWidget(m_closeButton, 0, Qt::AlignVCenter);

  auto* textColumn = new QVBoxLayout();
  textColumn->setSpacing(0);
  textColumn->setContentsMargins(0, 0, 0, 0);
  textColumn->addWidget(m_textLabel);
  textColumn->addWidget(m_noteContainer);
  textColumn->addStretch();
  m_bodyRow = new QHBoxLayout();
  m_bodyRow->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
  m_bodyRow->addLayout(textColumn);

  m_buttonBar = new QWidget(this);
  m_buttonRow = new QHBoxLayout(m_buttonBar);
  m_buttonRow->addStretch();

  m_mainColumn = new QVBoxLayout(this);
  // The one-pixel margin keeps the title bar and the rows off the outline that paintEvent draws.
  m_mainColumn->setContentsMargins(1, 1, 1, 1);
  m_mainColumn->addWidget(m_titleBar);
  m_mainColumn->addLayout(m_bodyRow);
  m_mainColumn->addWidget(m_buttonBar);
}

// Every size that follows the scale; shared by construction and DPI changes.
void SMessageBox::applyScaledSizes() {
  m_titleLabel->setFixedSize(px(m_look.titleWidth), px(20));
  m_titleBar->setFixedHeight(px(30));
  m_titleRow->setSpacing(px(20));
  m_titleRow->setContentsMargins(px(15), 0, px(15), 0);
  setCloseImages();
  m_textLabel->setMargin(px(5));
  m_noteRow->setContentsMargins(px(30), 0, 0, 0);
  m_bodyRow->setSpacing(px(15));
  m_bodyRow->setContentsMargins(px(20), px(5), px(20), px(5));
  m_buttonBar->setFixedHeight(px(50));
  m_buttonRow->setSpacing(px(10));
  m_buttonRow->setContentsMargins(px(20), 0, px(20), 0);
  m_mainColumn->setSpacing(px(15));
}

void SMessageBox::setCloseImages() {
  // A scale of exactly 1.5 still takes the normal set. value() yields an empty string for an index
  // that the list lacks, where operator[] would be out of range.
  const QStringList images = m_scale > 1.5 ? m_look.closeImages2x : m_look.closeImages;
  m_closeButton->setNormalPixmap(images.value(0));
  m_closeButton->setHoverPixmap(images.value(1));
  m_closeButton->setPressedPixmap(images.value(2));
}

void SMessageBox::setTitle(const QString& title) { m_titleLabel->setText(title); }

// A message may quote a file name.
void SMessageBox::setText(const QString& text) { m_text = displayName(text); }

void SMessageBox::setNote(const QString& note) {
  m_noteLabel->setText(displayName(note));
  m_noteContainer->setVisible(!note.isEmpty());
}

void SMessageBox::setCloseVisible(bool visible) { m_closeButton->setVisible(visible); }

void SMessageBox::setButtons(const QStringList& texts) {
  if (texts.isEmpty() || !m_buttons.isEmpty()) return;
  const QFont font = dpiFont(m_scale, 57, kitFontFamily());
  m_buttonCount = texts.size();
  for (int i = 0; i < texts.size(); ++i) {
    auto* button = new QPushButton(texts[i], m_buttonBar);
    button->setFont(font);
    // The object name carries the index, which onButtonClick turns back into the result, so it
    // must stay a plain number.
    button->setObjectName(QString::number(i));
    button->setFixedSize(px(80), px(30));
    button->setFocusPolicy(Qt::WheelFocus);
    m_buttonRow->addWidget(button, 0, Qt::AlignVCenter);
    m_buttons.append(button);
    connect(button, &QPushButton::clicked, this, &SMessageBox::onButtonClick);
  }
}

void SMessageBox::setIcon(const QString& path) {
  m_iconPath = path;
  QPixmap image;
  // Above 1.5 the picture's "_2x" form, where there is one, so that the icon grows with the box.
  QString large = path;
  if (m_scale > 1.5 && large.endsWith(QLatin1String(".png")))
    large.insert(large.size() - 4, QLatin1String("_2x"));
  // At scale 2, "info.png" is tried as "info_2x.png" first and then as itself; a path without the
  // .png ending is tried just as given. The icon is hidden when nothing loads.
  if (path.isEmpty() || (!(large != path && image.load(large)) && !image.load(path))) {
    m_iconLabel->hide();
    return;
  }
  const int largest = px(m_look.largestIcon);
  if (image.width() >= largest || image.height() >= largest) {
    // The longer side is brought to the limit and the ratio kept: with a limit of 40, 80 x 60
    // becomes 40 x 30.
    image = image.width() >= image.height() ? image.scaledToWidth(largest, Qt::FastTransformation)
                                            : image.scaledToHeight(largest, Qt::FastTransformation);
  }
  m_iconLabel->setFixedSize(image.size());
  m_iconLabel->setPixmap(image);
  m_iconLabel->show();
}

void SMessageBox::layoutText() {
  const QFont font = dpiFont(m_scale, 57, kitFontFamily());
  const int lineHeight = QFontMetrics(font).height();
  m_textLabel->setFont(font);
  // Needs the box width and icon size already set. At width 402 and scale 1 the text gets 402 - 2
  // - 88 = 312, or 312 + 5 - 40 = 277 beside a 40-pixel icon; the label is then 277 + 10 = 287
  // wide.
  int freeWidth = static_cast<int>(width() - 2 - 88 * m_scale);
  if (!m_iconLabel->size().isEmpty()) freeWidth += 5 - m_iconLabel->width();
  int lines = 1;
  m_textLabel->setWrappedText(m_text, wrapText(m_text, font, freeWidth, lines, -1));
  m_textLabel->setFixedSize(static_cast<int>(freeWidth + 10 * m_scale),
                            static_cast<int>(lines * lineHeight + 10 * m_scale));
}

void SMessageBox::OnDpiChangeSlots() {
  // The new scale comes first, since the steps below size with it. The box's own width must be set
  // before layoutText, which reads width(), and the icon is reloaded before it because its width
  // is subtracted there.
  readScale();
  const QSize fixed(px(m_baseWidth), px(m_look.baseHeight));
  setFixedSize(fixed);
  applyScaledSizes();
  const QFont font = dpiFont(m_scale, 57, kitFontFamily());
  for (QPushButton* button : m_buttons) {
    button->setFixedSize(px(80), px(30));
    button->setFont(font);
  }
  setIcon(m_iconPath);
  layoutText();
  setFixedSize(fixed);
  update();
}

void SMessageBox::enableEnter() { m_enterEnabled = true; }

void SMessageBox::onButtonClick() {
  if (auto* button = qobject_cast<QPushButton*>(sender())) {
    // sender() is the clicked button; if the slot is called directly it is null and m_result stays
    // as it was.
    m_result = button->objectName().toInt();
  }
  accept();
}

// Escape and Enter act on release only; the dialog's own press handling is replaced.
void SMessageBox::keyPressEvent(QKeyEvent*) {}

void SMessageBox::keyReleaseEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      close();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // With two or more buttons this branch leaves Enter alone, so it does not pick one of
      // several answers.
      if (m_enterEnabled && m_buttonCount < 2) {
        m_result = m_enterResult;
        accept();
      }
      break;
    default:
      break;
  }
}

void SMessageBox::paintEvent(QPaintEvent* event) {
  SDragableShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(QPen(m_look.outlineColor, 1));
  painter.setBrush(m_look.bodyColor);
  // A one-pixel pen adds a pixel to the right and bottom, so width() - 1 makes the outline end on
  // the last column.
  painter.drawRect(0, 0, width() - 1, height() - 1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_look.titleColor);
  // Filled over the body without a pen and one pixel in, so the outline stays visible around the
  // title.
  painter.drawRect(1, 1, width() - 2, px(30));
}
