// The widget kit in its named states.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include "desktop/widgets/editor_box.h"
#include "desktop/widgets/my_relay_singleton.h"
#include "desktop/widgets/my_toast_widget.h"
#include "desktop/widgets/ppush_button.h"
#include "desktop/widgets/sdragable_shadow_widget.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/xpush_button.h"
#include "tests/desktop/tour/tour.h"

namespace {
// Builds the widgets of the kit one at a time, each in a fixed look, and lists them by name for
// the tour. A builder makes its widget, hands it or its host to the context and returns what is to
// be pictured. Small buttons go through panel, which gives them a dark background and a parent.
// Hover and press are not built in: the list pairs the same builder with a second function that
// sends the event to the finished widget.
const char kTip[] = ":/common/Common/tip.png";
// Chinese and English are mixed so that line breaking meets both scripts; the long toasts use the
// text twice over.
const QString kLongText = QString(
    "正在同步的文件夹中有尚未上传完成的文件。如果现在退出，未完成的上传任务将被取消，"
    "下次启动时需要重新开始。The unfinished uploads will be cancelled and must start again "
    "the next time the program runs. 确定要退出吗？");

// A dark strip that holds small widgets so that their states show in the picture.
QWidget* panel(TourContext& context, const QList<QWidget*>& children, const char* color) {
  // Only the host is handed to the context. The children become its Qt children below and are
  // deleted with it, so callers may pass plain new widgets.
  auto* host = context.own(new QWidget);
  QPalette palette = host->palette();
  palette.setColor(QPalette::Window, QColor(color));
  host->setPalette(palette);
  host->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(host);
  row->setContentsMargins(12, 12, 12, 12);
  for (QWidget* child : children) {
    child->setParent(host);
    row->addWidget(child);
  }
  return host;
}

// The hover look is reached without a real pointer: sendEvent delivers at once, so the event can
// live on the stack and the widget has handled it on return.
void sendEnter(QWidget* w) {
  QEvent event(QEvent::Enter);
  QApplication::sendEvent(w, &event);
}

// No release follows, so the button stays down while it is pictured. The point (2, 2) lies just
// inside the widget's corner, given both in its own and in screen coordinates.
void sendPress(QWidget* w) {
  QMouseEvent event(QEvent::MouseButtonPress, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

QWidget* shadowWindow(TourContext& context) {
  auto* w = context.own(new SDragableShadowWidget);
  // Pixels that the window leaves unpainted stay transparent, which lets a soft shadow edge show
  // as it is.
  w->setAttribute(Qt::WA_TranslucentBackground);
  w->setShadowWidth(8);
  w->resize(300, 200);
  return w;
}

SMessageBox* messageBox(TourContext& context, double scale, const QString& text, int set,
                        const QString& icon) {
  // The scale is set before the box is made, since the box is handed the same settings in its
  // constructor.
  context.setScale(scale);
  auto* box = context.own(new SMessageBox(nullptr, context.config));
  box->setTitle("提示");
  box->setIcon(icon);
  box->setText(text);
  box->layoutText();
  box->setButtons(SMessageBox::buttonTexts(set));
  return box;
}

QWidget* noteBox(TourContext& context) {
  SMessageBox* box = messageBox(context, 1.0, "备份已完成，部分文件被跳过。", 0, kTip);
  box->setNote("跳过的文件：3 个（权限不足）");
  // messageBox has already laid out the text, but without the note, so the layout is run again.
  box->layoutText();
  box->setCloseVisible(false);
  return box;
}

// The box is built and shown at 1.0 and only then moved to 1.5 through the relay, so the picture
// shows a box that followed a change, not one made at 1.5.
QWidget* boxAfterDpiChange(TourContext& context) {
  SMessageBox* box = messageBox(context, 1.0, "显示缩放已更改。", 1, kTip);
  box->show();
  context.setScale(1.5);
  MyRelaySingleton::instance()->OnDpiChangeSlot();
  return box;
}

QWidget* editor(TourContext& context, const QString& text) {
  auto* box = context.own(new EditorBox);
  box->setTitle("新建文件夹");
  box->setTipText("请输入新文件夹的名称：");
  box->lineEdit()->setText(text);
  return box;
}

// A host whose browser area is the whole window; the toast itself is photographed.
QWidget* toast(TourContext& context, double scale, const QString& text) {
  context.setScale(scale);
  auto* host = context.own(new QWidget);
  host->resize(1000, 600);
  // The host is owned by the context, while the toast made over it is what the state returns.
  return MyToastWidget::showToast(text, host);
}

QWidget* spush(TourContext& context) {
  auto* button = new SPushButton;
  button->setNormalPixmap(":/title/Title/close_2x.png");
  button->setHoverPixmap(":/title/Title/close_h_2x.png");
  button->setPressedPixmap(":/title/Title/close_p_2x.png");
  return panel(context, {button}, "#333134");
}

XPushButton* navButton(const TourContext& context, const QString& text) {
  auto* button = new XPushButton(context.config);
  button->setCheckable(true);
  // Every icon state gets the same image, so differences between the pictures come from the
  // button's own drawing. The loop works because all five setters share one signature.
  for (auto setter :
       {&XPushButton::setNormalIcon, &XPushButton::setHoverIcon, &XPushButton::setPressedIcon,
        &XPushButton::setDisabledIcon, &XPushButton::setCheckedIcon}) {
    (button->*setter)(kTip);
  }
  button->setButtonText(text);
  button->setDpiScale(1.5);
  // 330 x 60 is 220 x 40 at the scale of 1.5 set above.
  button->setFixedSize(330, 60);
  return button;
}

QWidget* xpush(TourContext& context, bool checked, bool enabled) {
  XPushButton* button = navButton(context, "备份设备");
  button->setArrowEnabled(true);
  button->setChecked(checked);
  // The arrow is refreshed after setChecked, so that it is chosen for the final checked state.
  button->updateArrowPixmap();
  button->setEnabled(enabled);
  return panel(context, {button}, "#1B1A1F");
}

QWidget* crumbs(TourContext& context) {
  QList<QWidget*> buttons;
  for (const char* text : {"全部文件", "照片", "2024 夏天"}) buttons << new PPushButton(text, 1.0);
  // One picture shows three looks: the first crumb plain, the second hovered and the last
  // disabled.
  buttons.last()->setEnabled(false);
  QWidget* bar = panel(context, buttons, "#333134");
  sendEnter(buttons[1]);
  return bar;
}

// The search goes through all descendants and gives null when there is no push button; panel's
// hosts here hold one.
QWidget* firstChild(QWidget* w) { return w->findChildren<QPushButton*>().value(0, nullptr); }
}  // namespace

QList<TourState> kitTourStates() {
  // Turns an event sender into a step that acts on the button inside the panel. The function
  // pointer is captured by value because the returned step outlives this call.
  auto over = [](void (*act)(QWidget*)) { return [act](QWidget* w) { act(firstChild(w)); }; };
  return {
      {"shadow-window", shadowWindow, {}},
      {"msgbox-set0-icon-1.0",
       [](TourContext& c) { return messageBox(c, 1.0, "确定要删除这个文件吗？", 0, kTip); },
       {}},
      {"msgbox-set3-1.75",
       [](TourContext& c) { return messageBox(c, 1.75, "是否保存对设置的更改？", 3, kTip); },
       {}},
      {"msgbox-note", noteBox, {}},
      {"msgbox-longtext",
       [](TourContext& c) { return messageBox(c, 1.0, kLongText, 1, kTip); },
       {}},
      {"msgbox-after-dpi-1.5", boxAfterDpiChange, {}},
      {"editor-empty", [](TourContext& c) { return editor(c, QString()); }, {}},
      {"editor-abc", [](TourContext& c) { return editor(c, "abc"); }, {}},
      {"toast-short", [](TourContext& c) { return toast(c, 1.0, "已复制"); }, {}},
      {"toast-long-1.5", [](TourContext& c) { return toast(c, 1.5, kLongText + kLongText); }, {}},
      {"toast_1.0", [](TourContext& c) { return toast(c, 1.0, "设置访问密码成功"); }, {}},
      {"toast_2.0", [](TourContext& c) { return toast(c, 2.0, "设置访问密码成功"); }, {}},
      {"toast-long-2.0", [](TourContext& c) { return toast(c, 2.0, kLongText + kLongText); }, {}},
      {"spush-normal", spush, {}},
      {"spush-hover", spush, over(sendEnter)},
      {"spush-pressed", spush, over(sendPress)},
      {"xpush-normal-1.5", [](TourContext& c) { return xpush(c, false, true); }, {}},
      {"xpush-hover-1.5", [](TourContext& c) { return xpush(c, false, true); }, over(sendEnter)},
      {"xpush-checked-arrow-1.5", [](TourContext& c) { return xpush(c, true, true); }, {}},
      {"xpush-disabled-1.5", [](TourContext& c) { return xpush(c, false, false); }, {}},
      {"ppush-crumb", crumbs, {}},
  };
}
