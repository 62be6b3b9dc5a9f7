#include "desktop/widgets/my_relay_singleton.h"

#include <QWidget>

MyRelaySingleton* MyRelaySingleton::instance() {
  // A function-local static: thread-safe first use and destroyed at exit.
  static MyRelaySingleton relay;
  return &relay;
}

void MyRelaySingleton::OnDpiChangeSlot() { emit OnDpiChangeSignal(); }

void MyRelaySingleton::OnQuitSlot() { emit OnQuitSignal(); }

MyLongSpacerItem::MyLongSpacerItem(int width, int height, QSizePolicy::Policy policy)
    : QSpacerItem(width, height, policy, policy) {}

QSize MyLongSpacerItem::maximumSize() const { return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); }
