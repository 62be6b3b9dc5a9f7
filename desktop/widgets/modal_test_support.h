// Shared by the Qt Test programs that answer modal windows (header only; never part of the
// program). A test that runs a modal window and answers it from inside its loop would wait for
// ever when the answer no longer closes it; these fail the running test instead and close the
// window, so its loop returns and the tests after it run.
#ifndef DESKTOP_WIDGETS_MODAL_TEST_SUPPORT_H_
#define DESKTOP_WIDGETS_MODAL_TEST_SUPPORT_H_

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace modal_test {

// How long a modal window may stay open after the input that ends it. The input ends it at
// once; a loaded two-core machine under the sanitizers still needs far less.
inline constexpr int kCloseWithinMs = 5000;

// The same for a window that a request thread's answer closes (key derivation, a thread's start
// and its answer on a loaded machine).
inline constexpr int kAnswerCloseWithinMs = 20000;

// How long a window may take to come up modally after the test asks for it.
inline constexpr int kShowWithinMs = 20000;

// Calls `tick` every 10 ms until it returns false; the clock starts with the call.
inline void poll(std::function<bool(const QElapsedTimer&)> tick) {
  auto* timer = new QTimer;
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, tick] {
    if (tick(*clock)) return;
    timer->stop();
    timer->deleteLater();
  });
  timer->start(10);
}

namespace detail {

inline void failAndClose(QWidget* window, const char* what) {
  const QByteArray text = QByteArray(window->metaObject()->className()) + ' ' + what;
  QTest::qFail(text.constData(), __FILE__, __LINE__);
  if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->done(QDialog::Rejected);
  if (window->isVisible()) window->hide();  // ends a dialog's loop whatever its own slots do
}

}  // namespace detail

// Guards the wait on `window` after the input that should end it: still open `withinMs` later,
// it fails the running test and is closed. Nothing once it has closed or is gone.
inline void expectClosed(QWidget* window, int withinMs = kCloseWithinMs) {
  QPointer<QWidget> watched(window);
  poll([watched, withinMs](const QElapsedTimer& clock) {
    if (!watched || !watched->isVisible()) return false;
    if (clock.elapsed() < withinMs) return true;
    detail::failAndClose(watched, "still open after the input that should have closed it");
    return false;
  });
}

// Runs `act` once `window` runs modally (the active modal window; any modal window when null),
// then guards it as `expectClosed` does with `closeWithinMs`. A window that never comes up
// within kShowWithinMs fails the test; one gone before it came up (its test ended without it)
// is left alone.
inline void answerModal(QWidget* window, std::function<void(QWidget*)> act,
                        int closeWithinMs = kCloseWithinMs) {
  QPointer<QWidget> expected(window);
  const bool anyWindow = window == nullptr;
  poll([expected, anyWindow, act, closeWithinMs](const QElapsedTimer& clock) {
    if (!anyWindow && !expected) return false;
    QWidget* modal = QApplication::activeModalWidget();
    const bool up = modal && modal->isVisible() && (anyWindow || modal == expected);
    if (!up) {
      if (clock.elapsed() < kShowWithinMs) return true;
      QTest::qFail("no modal window came up", __FILE__, __LINE__);
      return false;
    }
    QPointer<QWidget> shown(modal);
    act(modal);
    if (shown) expectClosed(shown, closeWithinMs);
    return false;
  });
}

}  // namespace modal_test

#endif  // DESKTOP_WIDGETS_MODAL_TEST_SUPPORT_H_
