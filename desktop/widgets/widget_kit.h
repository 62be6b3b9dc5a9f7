// Start-up of the widget kit and the few things every kit window shares.
#ifndef DESKTOP_WIDGETS_WIDGET_KIT_H_
#define DESKTOP_WIDGETS_WIDGET_KIT_H_

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;
class SettingsStore;
struct MessageCall;

// Registers the kit's compiled-in pictures and style sheets and maps the font family the windows
// name ("微软雅黑") to the CJK font installed here. Call once after the QApplication exists and
// before the first kit window; a later call does nothing new.
void initWidgetKit();

// Qt's own texts (the file dialog's labels and buttons) in Chinese, as the windows show them,
// for the rest of the application's life. Call once after the QApplication exists.
void installQtChinese();

// Puts the kit's questions (`SMessageBox::showMessage`, `showMessageWithNote`) to the user in
// place of the modal box, answering with the index a pressed button would give. Window thread.
class MessageAsker {
 public:
  virtual ~MessageAsker() = default;
  virtual int ask(const MessageCall& call) = 0;
};

// Look of the message box; another program on this kit gives its kit its own.
struct MessageBoxLook {
  int baseWidth = 440;
  int baseHeight = 205;
  bool dpiScaling = true;
  QColor bodyColor = QColor("#333134");
  QColor outlineColor = QColor("#000000");
  QColor titleColor = QColor("#050505");
  QColor labelColor = QColor("#DFDCE1");
  QStringList closeImages = {":/title/Title/close.png", ":/title/Title/close_h.png",
                             ":/title/Title/close_p.png"};
  QStringList closeImages2x = {":/title/Title/close_2x.png", ":/title/Title/close_h_2x.png",
                               ":/title/Title/close_p_2x.png"};
  int largestIcon = 48;
  // Room for the title at scale 1; a program with a longer product name widens it.
  int titleWidth = 120;
  QString styleSheet = QStringLiteral(":/qss/Qss/VarnekPC.qss");
};

// What the kit's windows under one owner share: the store they scale by (`dpiscale`), the
// message box's look and the asker that answers the kit's questions. The entry makes one for the
// application; a test may make its own, for the application or for one window. The kit's static
// entry points (`SMessageBox::showMessage`, `MyToastWidget::showToast`) and the windows built
// without a store find it through the widget they are given (`of`). Window thread only.
class WidgetKit : public QObject {
  Q_OBJECT

 public:
  // Serves the widgets under `owner` (null: every window, through the application). `config`
  // must outlive the kit; null means scale 1.
  explicit WidgetKit(SettingsStore* config, QObject* owner = nullptr);
  ~WidgetKit() override;

  SettingsStore* config() const { return m_config; }
  const MessageBoxLook& messageBoxLook() const { return m_look; }
  void setMessageBoxLook(const MessageBoxLook& look) { m_look = look; }
  // Makes `asker` answer the kit's questions (null: the modal box again) and gives the one it
  // replaces. It must outlive its time in place.
  MessageAsker* setAsker(MessageAsker* asker);
  MessageAsker* asker() const { return m_asker; }

  // The kit of `from` or its nearest ancestor that has one, else the application's (the last
  // made); null when there is none.
  static WidgetKit* of(const QObject* from);

 private:
  SettingsStore* m_config;
  MessageBoxLook m_look;
  MessageAsker* m_asker = nullptr;
};

// The store of `from`'s kit, or null.
SettingsStore* kitConfig(const QObject* from);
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
