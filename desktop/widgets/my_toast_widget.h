// The short notice that confirms an action: one line of white text on a rounded dark pill,
// centred over the main window's browser area, shown for 3000 ms in all (a 1000-ms fade in, then
// after 2000 ms a 1000-ms fade out), then closed and deleted. Window thread only.
#ifndef DESKTOP_WIDGETS_MY_TOAST_WIDGET_H_
#define DESKTOP_WIDGETS_MY_TOAST_WIDGET_H_

#include <QWidget>

#include "desktop/widgets/widget_kit.h"

class QLabel;

class MyToastWidget : public QWidget {
  Q_OBJECT
  // Driven by the two animations: the window's opacity.
  Q_PROPERTY(qreal MyToastAnimation READ windowOpacity WRITE setWindowOpacity)

 public:
  // The height follows `config`'s `dpiscale` when the toast is built (the store of `parent`'s
  // kit when not given).
  explicit MyToastWidget(QWidget* parent);
  MyToastWidget(QWidget* parent, SettingsStore* config);
  ~MyToastWidget() override;

  // Shows `text` over `mainWindow`'s browser area (its `fileBrowserStack`() when it is a
  // `BrowserStackHost`, else over `mainWindow` itself) and returns at once. The toast is a child
  // of that area and deletes itself. Returns the toast, for tests to watch.
  static MyToastWidget* showToast(const QString& text, QWidget* mainWindow);

  QLabel* label() const { return m_label; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void startFade(qreal from, qreal to);

  QLabel* m_label;
};

#endif  // DESKTOP_WIDGETS_MY_TOAST_WIDGET_H_
