// Start-up of the widget kit and the few things every kit window shares.
#ifndef DESKTOP_WIDGETS_WIDGET_KIT_H_
#define DESKTOP_WIDGETS_WIDGET_KIT_H_

#include <QString>

class QWidget;
class SettingsStore;
struct MessageCall;

// Registers the kit's compiled-in pictures and style sheets and maps the font family the windows
// name ("微软雅黑") to the CJK font installed here. Call once after the QApplication exists and
// before the first kit window. `config` is the program's one store; the kit's static entry
// points (`SMessageBox::showMessage`, `MyToastWidget::showToast`) read `dpiscale` from it. It must
// outlive every kit window; null means scale 1.
void initWidgetKit(SettingsStore* config);
// Puts the kit's questions (`SMessageBox::showMessage`, `showMessageWithNote`) to the user in
// place of the modal box, answering with the index a pressed button would give. Window thread.
class MessageAsker {
 public:
  virtual ~MessageAsker() = default;
  virtual int ask(const MessageCall& call) = 0;
};
// Makes `asker` answer the kit's questions (null: the modal box again) and gives the one it
// replaces. It must outlive its time in place.
MessageAsker* setKitAsker(MessageAsker* asker);
// The asker in place, or null.
MessageAsker* kitAsker();
// The store given to `initWidgetKit`, or null.
SettingsStore* widgetKitConfig();
// `dpiscale` of `config`, 1.0 when there is no store.
double kitScale(const SettingsStore* config);

// Implemented by the main window: the widget that holds the browser pages, over which toasts
// appear. Lives as long as the main window.
class BrowserStackHost {
 public:
  virtual ~BrowserStackHost() = default;
  virtual QWidget* fileBrowserStack() const = 0;
};

// The text of a style sheet resource; empty when it cannot be read.
QString kitStyleSheet(const QString& path);

// The family every kit font names.
inline QString kitFontFamily() { return QStringLiteral("微软雅黑"); }

#endif  // DESKTOP_WIDGETS_WIDGET_KIT_H_
