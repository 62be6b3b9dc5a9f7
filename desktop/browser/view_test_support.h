// Test support for the file views and their menus: a recording ViewActions, the visible
// entries of a menu as text, mouse and key helpers, and a menu runner that records or triggers.
// Header-only; included by tests alone.
#ifndef DESKTOP_BROWSER_VIEW_TEST_SUPPORT_H_
#define DESKTOP_BROWSER_VIEW_TEST_SUPPORT_H_

#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "desktop/browser/fake_host.h"
#include "desktop/browser/file_menu.h"
#include "desktop/browser/view_actions.h"

namespace view_testing {

// Records every call of the main window's view slots, in order.
struct RecordingActions : ViewActions {
  void onShowIcon() override { calls << "onShowIcon"; }
  void onShowList() override { calls << "onShowList"; }
  void onSortByName() override { calls << "onSortByName"; }
  void onSortByTime() override { calls << "onSortByTime"; }
  void onSortBySize() override { calls << "onSortBySize"; }
  void OnSortByDurationSlot() override { calls << "OnSortByDurationSlot"; }
  void onSortUp() override { calls << "onSortUp"; }
  void onSortDown() override { calls << "onSortDown"; }
  void restorePathButton() override { calls << "restorePathButton"; }
  void setClipboardFiles(const VarnekPC::FileInfoList& files, bool cut) override {
    QStringList names;
    for (const VarnekPC::FileInfo& info : files) names << info.name;
    calls << QStringLiteral("setClipboardFiles %1 %2").arg(names.join(',')).arg(cut);
  }
  QStringList calls;
};

// The visible entries of `menu` in order: a sub-menu by its title, "-" for a separator, "(d)"
// after a disabled entry and "*" after a checked one.
inline QString menuEntries(const QMenu* menu) {
  if (!menu) return QStringLiteral("none");
  QStringList entries;
  for (const QAction* action : menu->actions()) {
    if (!action->isVisible()) continue;
    QString text = action->isSeparator() ? QStringLiteral("-")
                   : action->menu()      ? action->menu()->title()
                                         : action->text();
    if (!action->isEnabled()) text += "(d)";
    if (action->isChecked()) text += "*";
    entries << text;
  }
  return entries.join(", ");
}

// Replaces `exec` of `host`'s menus for the life of the object (`runner` for a host that is no
// FakeHost): records the menus run, as their entries and those of the sort sub-menu, and
// triggers the visible entry named `trigger` when there is one.
struct MenuRecorder {
  explicit MenuRecorder(FakeHost* host = nullptr) : host(host) {
    if (host) host->seams.runMenu = runner();
  }
  ~MenuRecorder() {
    if (host) host->seams.runMenu = {};
  }
  MenuRecorder(const MenuRecorder&) = delete;
  MenuRecorder& operator=(const MenuRecorder&) = delete;

  std::function<void(QMenu*, const QPoint&)> runner() {
    return [this](QMenu* menu, const QPoint&) {
      auto* fileMenu = qobject_cast<FileMenu*>(menu);
      runs << menuEntries(menu);
      if (!fileMenu || trigger.isEmpty()) return;
      const QList<QAction*> all = fileMenu->findChildren<QAction*>();
      for (QAction* action : all) {
        if (action->text() == trigger && action->isEnabled()) {
          action->trigger();
          break;
        }
      }
    };
  }
  QStringList runs;
  QString trigger;
  FakeHost* host;
};

// Answers modal windows for the life of the object: every 10 ms, a modal widget that is showing
// is described into `seen` (its class name, then what `describe` adds) and closed.
class ModalCloser {
 public:
  explicit ModalCloser(std::function<QString(QWidget*)> describe = {})
      : m_describe(std::move(describe)) {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible() || modal == m_closing) return;
      m_closing = modal;
      QString text = QString::fromLatin1(modal->metaObject()->className());
      if (m_describe) text += m_describe(modal);
      seen << text;
      modal->close();
      // Closed: the next showing of the same dialog (one the program keeps) is read again.
      if (!modal->isVisible()) m_closing = nullptr;
    });
    m_timer.start();
  }
  QStringList seen;

 private:
  std::function<QString(QWidget*)> m_describe;
  QTimer m_timer;
  QPointer<QWidget> m_closing;
};

// A mouse event at `pos` in viewport coordinates with `buttons` held after it.
inline void sendMouse(QWidget* viewport, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QMouseEvent event(type, pos, viewport->mapTo(viewport->window(), pos), viewport->mapToGlobal(pos),
                    button, buttons, mods);
  QApplication::sendEvent(viewport, &event);
}

inline void click(QWidget* viewport, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers mods = Qt::NoModifier) {
  sendMouse(viewport, QEvent::MouseButtonPress, pos, button, button, mods);
  sendMouse(viewport, QEvent::MouseButtonRelease, pos, button, Qt::NoButton, mods);
}

}  // namespace view_testing

#endif  // DESKTOP_BROWSER_VIEW_TEST_SUPPORT_H_
