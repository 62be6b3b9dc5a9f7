/*
 * Builds and runs the modal question that precedes a removal. The constructor stacks title bar,
 * message row and button row in one column, and the handlers record the answer in `confirmed` and
 * `cancelled` before closing. The fields start as a refusal, so a way out that writes nothing
 * counts as one. Dragging comes from the base class, while the body and title band are painted by
 * the helper shared through uninstaller_look.
 */
#include "uninstaller/un_bind_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/widgets/spush_button.h"
#include "uninstaller/uninstaller_look.h"

namespace {

// The label has no parent until a layout adopts it. Its size is fixed and it doesn't wrap, so a
// translation wider than `width` is cut off.
QLabel* textLabel(const QString& text, int width, const QColor& color) {
  auto* label = new QLabel(text);
  label->setFixedSize(width, 20);
  label->setFont(uninstallerNormalFont());
  setLabelColor(label, color);
  return label;
}

}  // namespace

UnBindWidget::UnBindWidget(QWidget* parent) : SDragableShadowWidget(parent) {
  // 9 is Qt::Popup, which is the Window bit 1 plus 8. As a popup the dialog also receives presses
  // outside itself, which mousePressEvent() relies on.
  setWindowFlags(windowFlags() | Qt::WindowFlags(9));
  setAttribute(Qt::WA_TranslucentBackground);
  setShadowWidth(0);
  setFixedSize(500, 200);
  setAttribute(Qt::WA_MouseTracking);
  // Keep this equal to the title bar's height in buildTitleBar() and the band in paintEvent(): all
  // three are 30, so the dark strip is also the part that drags.
  setDragHeight(30);

  auto* column = new QVBoxLayout(this);
  column->setSpacing(10);
  column->setContentsMargins(1, 1, 1, 1);
  column->addWidget(buildTitleBar());
  column->addLayout(buildContentRow());

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->setContentsMargins(0, 0, 30, 0);
  m_confirmButton = new QPushButton(tr("确认"));
  // The name selects the `QPushButton#0` rules of uninstallerStyleSheet(), which give this button
  // its blue fill. No sheet is set here, so the rules have to come from the parent.
  m_confirmButton->setObjectName("0");
  m_confirmButton->setFixedSize(85, 25);
  m_cancelButton = new QPushButton(tr("取消"));
  m_cancelButton->setFixedSize(85, 25);
  buttons->addStretch();
  buttons->addWidget(m_confirmButton);
  buttons->addWidget(m_cancelButton);
  column->addLayout(buttons);
  column->addStretch();

  // Both fields are set before close(), because closing ends exec() and the caller reads them
  // next. Neither handler calls accept(), so the answer is in the fields and not in exec()'s
  // return value.
  connect(m_confirmButton, &QPushButton::clicked, this, [this] {
    confirmed = 1;
    cancelled = 0;
    close();
  });
  connect(m_cancelButton, &QPushButton::clicked, this, [this] {
    cancelled = 1;
    close();
  });
  confirmed = 0;
  cancelled = 1;
}

QWidget* UnBindWidget::buildTitleBar() {
  auto* bar = new QWidget;
  bar->setFixedHeight(30);
  auto* row = new QHBoxLayout(bar);
  row->setSpacing(20);
  row->setContentsMargins(15, 0, 15, 0);
  auto* title = new QLabel(tr("VarnekTessaly(服务端) 卸载"));
  title->setFixedHeight(20);
  title->setFont(uninstallerBoldFont());
  setLabelColor(title, uninstallerLight());
  m_closeButton = makeCloseButton();
  connect(m_closeButton, &SPushButton::clicked, this, &UnBindWidget::close);
  row->addWidget(title, 0, Qt::AlignVCenter);
  row->addStretch();
  row->addWidget(m_closeButton, 0, Qt::AlignVCenter);
  return bar;
}

// The layout and its labels have no parent yet; addLayout() in the constructor hands them to the
// dialog.
QLayout* UnBindWidget::buildContentRow() {
  auto* row = new QHBoxLayout;
  row->setSpacing(20);
  row->setContentsMargins(30, 0, 30, 0);
  auto* icon = new QLabel;
  icon->setFixedSize(44, 44);
  icon->setPixmap(QPixmap(":/pic/tip.png"));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->setContentsMargins(0, 0, 0, 0);
  texts->addWidget(textLabel(tr("您确定完全删除VarnekTessaly(服务端)及其所有组件吗？"), 400,
                             uninstallerLight()));
  texts->addSpacing(5);
  texts->addWidget(textLabel(tr("注：卸载不会删除备份数据"), 400, uninstallerGrey()));
  texts->addWidget(
      textLabel(tr("1，如需查看历史备份数据，请重新安装服务端并登录；"), 350, uninstallerGrey()));
  texts->addWidget(
      textLabel(tr("2，如需删除备份数据，请到您的备份目录手动删除。"), 350, uninstallerGrey()));
  texts->addSpacing(10);
  row->addWidget(icon);
  row->addLayout(texts);
  return row;
}

void UnBindWidget::enterEvent(QEvent* event) {
  setCursor(Qt::ArrowCursor);
  SDragableShadowWidget::enterEvent(event);
}

void UnBindWidget::mousePressEvent(QMouseEvent* event) {
  // The rectangle covers x 0 to 499 and y 0 to 199, so a press at (500, 20) closes the dialog with
  // its fields untouched. Returning early keeps the base from starting a drag.
  if (!rect().contains(event->pos())) {
    close();
    return;
  }
  SDragableShadowWidget::mousePressEvent(event);
}

void UnBindWidget::paintEvent(QPaintEvent* event) {
  SDragableShadowWidget::paintEvent(event);
  paintUninstallerBody(this, 30);
}
