#include "desktop/shell/display_choice.h"

#include <stdio.h>
#include <unistd.h>

#include <QList>
#include <QString>
#include <QtGlobal>

#include "desktop/shell/shell_entry.h"

namespace {

// Process-wide: Qt's message handler is a C callback without a context pointer; these hold
// what it says while the application object is being made (window thread only, then).
QtMessageHandler g_previousHandler = nullptr;
QByteArray g_tried;
struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};
QList<HeldMessage> g_held;

void sayNoDisplay(const char* why) {
  fprintf(stderr, "Tessaly: no display could be opened (%s; DISPLAY=%s, WAYLAND_DISPLAY=%s)\n", why,
          qgetenv("DISPLAY").constData(), qgetenv("WAYLAND_DISPLAY").constData());
  fflush(stderr);
}

void guardOpening(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    sayNoDisplay(("tried " + g_tried).constData());
    // Qt would abort next; nothing of the program has started yet.
    _exit(kExitNoDisplay);
  }
  // Held until the display is open: the lines of a platform that could not open one (Qt's and
  // its plugins') would stand beside the one line above.
  g_held.append({type, QByteArray(context.category ? context.category : "default"), message});
}

}  // namespace

QByteArray platformsToTry(const QByteArray& qpa, const QByteArray& display,
                          const QByteArray& wayland) {
  if (!qpa.isEmpty()) return qpa;
  QByteArrayList platforms;
  if (!display.isEmpty()) platforms << "xcb";
  if (!wayland.isEmpty()) platforms << "wayland";
  return platforms.join(';');
}

bool chooseDisplay() {
  g_tried =
      platformsToTry(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"));
  if (g_tried.isEmpty()) {
    sayNoDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
    return false;
  }
  qputenv("QT_QPA_PLATFORM", g_tried);
  g_previousHandler = qInstallMessageHandler(guardOpening);
  return true;
}

void displayOpened() {
  if (g_previousHandler == nullptr) return;
  qInstallMessageHandler(g_previousHandler);
  // A platform tried before the one that opened said why it could not: said now, as Qt would.
  for (const HeldMessage& held : g_held) {
    const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
    g_previousHandler(held.type, context, held.text);
  }
  g_held.clear();
  g_previousHandler = nullptr;
}
