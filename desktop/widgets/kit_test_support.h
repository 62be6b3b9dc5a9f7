// Shared by the kit's Qt Test programs (header only; never part of the program): the main that
// sets up the kit like the program does, and mouse and key events with explicit global
// positions, which the offscreen platform needs (it has no cursor).
#ifndef DESKTOP_WIDGETS_KIT_TEST_SUPPORT_H_
#define DESKTOP_WIDGETS_KIT_TEST_SUPPORT_H_

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QString>
#include <QTest>

#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/widget_kit.h"

namespace kit_test {

inline SettingsStore*& store() {
  static SettingsStore* current = nullptr;
  return current;
}

inline void setScale(double scale) { store()->dpiscale = scale; }

inline void mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button,
                  Qt::MouseButtons buttons) {
  QMouseEvent event(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}
inline void press(QWidget* w, QPoint local, Qt::MouseButton button = Qt::LeftButton) {
  mouse(w, QEvent::MouseButtonPress, local, button, button);
}
inline void release(QWidget* w, QPoint local, Qt::MouseButton button = Qt::LeftButton) {
  mouse(w, QEvent::MouseButtonRelease, local, button, Qt::NoButton);
}
// A move to a global position while `buttons` are held.
inline void moveTo(QWidget* w, QPoint global, Qt::MouseButtons buttons = Qt::LeftButton) {
  QMouseEvent event(QEvent::MouseMove, w->mapFromGlobal(global), global, Qt::NoButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}
inline void hover(QWidget* w, QPoint local) {
  mouse(w, QEvent::MouseMove, local, Qt::NoButton, Qt::NoButton);
}
inline void enter(QWidget* w) {
  QEvent event(QEvent::Enter);
  QApplication::sendEvent(w, &event);
}
inline void leave(QWidget* w) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(w, &event);
}
// Press and release as two events, as a keyboard sends them.
inline void key(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::sendKeyEvent(QTest::Press, w, Qt::Key(key), QString(), modifiers);
  QTest::sendKeyEvent(QTest::Release, w, Qt::Key(key), QString(), modifiers);
}

// When a widget hid, measured at the hide itself: a test loop that runs late on a busy machine
// does not count. The clock starts with the object.
// The earliest a coarse timer (a QTimer's default type) of `ms` may fire: Qt lets it fire up to
// 5 % early. A measured delay is checked against this, not against `ms`.
constexpr qint64 coarseTimerEarliest(qint64 ms) { return ms - ms / 20; }

class HideClock : public QObject {
 public:
  explicit HideClock(QWidget* w) {
    m_clock.start();
    w->installEventFilter(this);
  }
  qint64 hiddenAfterMs = -1;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide && hiddenAfterMs < 0) hiddenAfterMs = m_clock.elapsed();
    return false;
  }

 private:
  QElapsedTimer m_clock;
};

// A file image of one colour, for pictures whose placement tests can see.
inline QString writeImage(const QString& folder, const QString& name, QSize size, QColor color) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  const QString path = folder + '/' + name;
  image.save(path, "PNG");
  return path;
}

}  // namespace kit_test

#define KIT_TEST_MAIN(TestClass)                              \
  int main(int argc, char** argv) {                           \
    QApplication::setAttribute(Qt::AA_DisableHighDpiScaling); \
    QApplication app(argc, argv);                             \
    SettingsStore config;                                     \
    kit_test::store() = &config;                              \
    initWidgetKit();                                          \
    WidgetKit kit(&config);                                   \
    TestClass test;                                           \
    return QTest::qExec(&test, argc, argv);                   \
  }

#endif  // DESKTOP_WIDGETS_KIT_TEST_SUPPORT_H_
