// The open-source notice window: a frameless modal dialog showing the notice resource, read
// once at construction. Window thread only.
#ifndef DESKTOP_SHELL_SETTINGS_CODE_WIDGET_H_
#define DESKTOP_SHELL_SETTINGS_CODE_WIDGET_H_

#include <QByteArray>
#include <functional>

#include "desktop/widgets/sdragable_shadow_widget.h"

class QLabel;
class QTextEdit;
class QWidget;
class SPushButton;
class SettingsStore;

// The notice text from the program's resource; empty when it cannot be read.
QByteArray readNoticeResource();

class CodeWidget : public SDragableShadowWidget {
  Q_OBJECT

 public:
  using NoticeReader = std::function<QByteArray()>;

  // `readNotice` gives the notice text, called once here.
  CodeWidget(QWidget* parent, SettingsStore* config, NoticeReader readNotice = readNoticeResource);

  void setDpiScale(double scale);
  QTextEdit* textEdit() const { return m_text; }
  SPushButton* closeButton() const { return m_close; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SettingsStore* m_config;
  QWidget* m_titleBar;
  QLabel* m_title;
  SPushButton* m_close;
  QTextEdit* m_text;
};

#endif  // DESKTOP_SHELL_SETTINGS_CODE_WIDGET_H_
