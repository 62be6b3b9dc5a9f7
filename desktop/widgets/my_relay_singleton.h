// The one relay through which the main window tells every open window that the DPI scale
// changed, and the spacer a layout may stretch without limit. Window thread only.
#ifndef DESKTOP_WIDGETS_MY_RELAY_SINGLETON_H_
#define DESKTOP_WIDGETS_MY_RELAY_SINGLETON_H_

#include <QObject>
#include <QSpacerItem>

class MyRelaySingleton : public QObject {
  Q_OBJECT

 public:
  // Made on first use, never parented, destroyed at process exit.
  static MyRelaySingleton* instance();

 signals:
  void OnDpiChangeSignal();
  void OnQuitSignal();

 public slots:
  void OnDpiChangeSlot();
  void OnQuitSlot();

 private:
  MyRelaySingleton() = default;
};

class MyLongSpacerItem : public QSpacerItem {
 public:
  MyLongSpacerItem(int width, int height, QSizePolicy::Policy policy);
  QSize maximumSize() const override;
};

#endif  // DESKTOP_WIDGETS_MY_RELAY_SINGLETON_H_
