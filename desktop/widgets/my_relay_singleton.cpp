#include "desktop/widgets/my_relay_singleton.h"

#include <QWidget>

MyRelaySingleton* MyRelaySingleton::instance() {
  // The relay is a singleton by its own contract. A function-local static: thread-safe first use
  // and destroyed at exit.
  static MyRelaySingleton relay;
  return &relay;
}

void MyRelaySingleton::OnDpiChangeSlot() { emit OnDpiChangeSignal(); }

void MyRelaySingleton::OnQuitSlot() { emit OnQuitSignal(); }

MyLongSpacerItem::MyLongSpacerItem(int width, int height, QSizePolicy::Policy policy)
    : QSpacerItem(width, height, policy, policy) {}

QSize MyLongSpacerItem::maximumSize() const { return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); }
