/*
 * Builds, runs and paints a fixed-size modal dialog with a title, a tip, one line edit and
 * confirm, cancel and close buttons. The constructor takes the size and style sheet from the Look,
 * then creates the child widgets before the layouts that place them. `getInputText` blocks in
 * exec() while button signals and an event filter on the line edit decide the outcome. Confirming
 * goes through `onConfirm`, which sets `m_result` to 1; dismissing leaves that field alone, and it
 * decides whether the typed text is returned.
 */
#include "desktop/widgets/editor_box.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"

namespace {
// Weights are on QFont's 0 to 99 scale: 57 is QFont::Medium, 75 is QFont::Bold.
QFont boxFont(int points, int weight) { return QFont(kitFontFamily(), points, weight); }

QPushButton* makeButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFixedSize(80, 30);
  // Clicking or tabbing must not move the keyboard focus away from the line edit.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}
}  // namespace

EditorBox::EditorBox(QWidget* parent) : EditorBox(parent, Look()) {}

EditorBox::EditorBox(QWidget* parent, Look boxLook)
    : SDragableShadowWidget(parent), m_look(std::move(boxLook)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setShadowWidth(1);
  setDragHeight(31);
  setFixedSize(look().size);
  setStyleSheet(kitStyleSheet(look().styleSheet));
  buildWidgets();
}

EditorBox::~EditorBox() = default;

void EditorBox::buildWidgets() {
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, QColor("#333333"));
  auto* logo = new QLabel(this);
  logo->setPixmap(QPixmap(look().logo));
  m_closeButton = new SPushButton(this);
  m_closeButton->setFocusPolicy(Qt::NoFocus);
  // value() gives an empty string past the end of the list, so a Look with fewer than three close
  // images does not assert here.
  m_closeButton->setNormalPixmap(look().closeImages.value(0));
  m_closeButton->setHoverPixmap(look().closeImages.value(1));
  m_closeButton->setPressedPixmap(look().closeImages.value(2));
  connect(m_closeButton, &QPushButton::clicked, this, &QDialog::close);
  m_titleLabel = new QLabel(this);
  m_titleLabel->setFixedHeight(20);
  m_titleLabel->setFont(boxFont(11, 75));
  m_tipLabel = new QLabel(this);
  m_tipLabel->setMargin(5);
  m_tipLabel->setWordWrap(true);
  m_tipLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_tipLabel->setFont(boxFont(10, 57));
  m_lineEdit = new QLineEdit(this);
  m_lineEdit->setFixedHeight(20);
  m_lineEdit->setFocusPolicy(Qt::WheelFocus);
  m_lineEdit->setFont(boxFont(10, 57));
  m_lineEdit->setContextMenuPolicy(Qt::NoContextMenu);
  // `eventFilter` sees each key before the line edit and swallows Return, so the returnPressed
  // connection below serves the keypad's Enter.
  m_lineEdit->installEventFilter(this);
  connect(m_lineEdit, &QLineEdit::returnPressed, this, &EditorBox::onConfirm);
  // The casts give the braced list one element type; three different pointer types would not
  // deduce.
  for (QWidget* w : {static_cast<QWidget*>(m_titleLabel), static_cast<QWidget*>(m_tipLabel),
                     static_cast<QWidget*>(m_lineEdit)}) {
    w->setPalette(palette);
  }
  m_confirmButton = makeButton(tr("确认"), this);
  m_confirmButton->setObjectName(QStringLiteral("confirm"));
  connect(m_confirmButton, &QPushButton::clicked, this, &EditorBox::onConfirm);
  m_cancelButton = makeButton(tr("取消"), this);
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::close);
  buildLayout(logo);
}

void EditorBox::buildLayout(QLabel* logo) {
  auto* titleBar = new QWidget(this);
  titleBar->setFixedHeight(60);
  auto* titleRow = new QHBoxLayout(titleBar);
  titleRow->setSpacing(20);
  titleRow->setContentsMargins(20, 0, 20, 0);
  titleRow->addWidget(logo, 0, Qt::AlignVCenter);
  titleRow->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
  titleRow->addStretch();
  titleRow->addWidget(m_closeButton, 0, Qt::AlignVCenter);

  auto* bodyColumn = new QVBoxLayout();
  bodyColumn->setSpacing(4);
  bodyColumn->setContentsMargins(5, 0, 5, 0);
  bodyColumn->addStretch();
  bodyColumn->addWidget(m_tipLabel);
  bodyColumn->addWidget(m_lineEdit);
  bodyColumn->addSpacing(10);
  bodyColumn->addStretch();
  auto* bodyRow = new QHBoxLayout();
  bodyRow->setSpacing(5);
  bodyRow->setContentsMargins(20, 5, 15, 5);
  bodyRow->addLayout(bodyColumn);

  auto* buttonBar = new QWidget(this);
  buttonBar->setFixedHeight(40);
  auto* buttonRow = new QHBoxLayout(buttonBar);
  buttonRow->setSpacing(10);
  buttonRow->setContentsMargins(10, 0, 10, 10);
  buttonRow->addStretch();
  buttonRow->addWidget(m_confirmButton, 0, Qt::AlignVCenter);
  buttonRow->addWidget(m_cancelButton, 0, Qt::AlignVCenter);

  // At the default height of 205 the body gets 83 pixels: 205 less 2 of margins, 60 for the title
  // bar, 40 for the buttons and two gaps of 10.
  auto* mainColumn = new QVBoxLayout(this);
  mainColumn->setSpacing(10);
  mainColumn->setContentsMargins(1, 1, 1, 1);
  mainColumn->addWidget(titleBar);
  mainColumn->addLayout(bodyRow);
  mainColumn->addWidget(buttonBar);
}

void EditorBox::setTitle(const QString& text) { m_titleLabel->setText(text); }
void EditorBox::setTipText(const QString& text) { m_tipLabel->setText(text); }

void EditorBox::setMaxLength(int n) {
  // A limit of 0 would leave a field that accepts no text.
  if (n > 0) m_lineEdit->setMaxLength(n);
}

void EditorBox::setValidator(const QValidator* validator) { m_lineEdit->setValidator(validator); }

QString EditorBox::getInputText() {
  exec();
  // Cancel, close and Escape leave `m_result` at -1, so typed text is dropped and a null QString
  // returned.
  return m_result == 1 ? m_lineEdit->text() : QString();
}

void EditorBox::onConfirm() {
  // Set before accept() ends the exec() loop, because `getInputText` reads it right after.
  m_result = 1;
  accept();
}

// The main keyboard's Return confirms only a non-empty field; the keypad's Enter is left to the
// line edit's own handling.
bool EditorBox::eventFilter(QObject* object, QEvent* event) {
  if (object == m_lineEdit && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return) {
    if (!m_lineEdit->text().isEmpty()) onConfirm();
    // Swallowed even when the field is empty: passed on, the key could emit returnPressed and
    // confirm the empty text.
    return true;
  }
  return SDragableShadowWidget::eventFilter(object, event);
}

void EditorBox::paintEvent(QPaintEvent* event) {
  SDragableShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor("#FFFFFF"));
  painter.drawRect(1, 1, width() - 2, height() - 2);
  painter.setPen(QPen(QColor("#D7D7D7"), 1));
  painter.setBrush(QColor("#EEEEEE"));
  // The one-pixel outline adds a row below the 30-pixel height, so the band covers rows 1 to 31.
  painter.drawRect(1, 1, width() - 2, 30);
}
