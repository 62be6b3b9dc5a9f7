#include "desktop/foundation/network_monitor.h"

NetworkMonitor::NetworkMonitor(platform::netlist::Options options) : QObject(nullptr) {
  m_watcher = std::make_unique<platform::netlist::Watcher>(
      std::move(options), [this](platform::netlist::Change change) {
        if (change == platform::netlist::Change::kConnectivity) checkStatus();
      });
}

// The watcher goes first: its thread is joined before the signal it emits is torn down.
NetworkMonitor::~NetworkMonitor() { m_watcher.reset(); }

void NetworkMonitor::checkStatus() {
  emit OnNetworkStatusChangeSignal(m_watcher->ConnectedToInternet());
}
