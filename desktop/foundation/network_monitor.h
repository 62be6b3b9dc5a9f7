// Tells the main window whether the PC reaches the Internet.
#ifndef DESKTOP_FOUNDATION_NETWORK_MONITOR_H_
#define DESKTOP_FOUNDATION_NETWORK_MONITOR_H_

#include <QObject>
#include <memory>

#include "platform/netlist/netlist.h"

// Emits `OnNetworkStatusChangeSignal` once per `checkStatus` call: on every connectivity change
// the routing watcher reports (from the watcher's own thread, so receivers in the window thread
// get it queued) and when the main window asks. Property changes emit nothing. Without a
// routing socket the monitor still answers `checkStatus`; it never fails to construct.
class NetworkMonitor : public QObject {
  Q_OBJECT

 public:
  explicit NetworkMonitor(platform::netlist::Options options = {});
  ~NetworkMonitor() override;

  // The routing watcher.
  platform::netlist::Watcher& watcher() { return *m_watcher; }

 public slots:
  // Emits the current state; keeps no state, so two checks may run at once.
  void checkStatus();

 signals:
  void OnNetworkStatusChangeSignal(bool state);

 private:
  std::unique_ptr<platform::netlist::Watcher> m_watcher;
};

#endif  // DESKTOP_FOUNDATION_NETWORK_MONITOR_H_
