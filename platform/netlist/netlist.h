// Whether the PC reaches the Internet, and when that may have changed.
#ifndef PLATFORM_NETLIST_NETLIST_H_
#define PLATFORM_NETLIST_NETLIST_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::netlist {

struct Options {
  // Root under which "proc/net/route", "proc/net/ipv6_route" and "sys/class/net/<if>/flags"
  // are read; tests point it at a fixture.
  std::string root = "/";
  // Open the kernel's routing socket and watch it; false: no events, only checks.
  bool listen = true;
};

// Connected to the Internet: a default route (IPv4 or IPv6) that is up, not a reject route, and
// leaves through an interface that is up and not the loopback. When neither table can be read
// the answer is true, so that a missing table never blocks signing in.
bool ConnectedToInternet(const std::string& root = "/");

enum class Change {
  kConnectivity,  // a link, address or route came, went or changed
  kProperty,      // any other routing message
};

// What one batch of routing messages (as read from the socket) stands for: connectivity when it
// holds any link, address or route message, a property change when it holds only others,
// nothing when it holds no whole message.
std::optional<Change> ClassifyBatch(const void* data, size_t size);

// Watches the kernel's routing socket on a thread of its own and calls `on_change` there, at
// most once per batch of messages (connectivity when the batch held any link, address or route
// message). Without a socket (not wanted, or refused) it calls nothing; `ConnectedToInternet`
// still reads the tables.
class Watcher {
 public:
  using Callback = std::function<void(Change)>;

  Watcher(Options options, Callback on_change);
  // Stops and joins the thread: no callback runs once it returns.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Whether the routing socket is open and watched.
  bool Listening() const;
  // The tables under the options' root, or the state a test set.
  bool ConnectedToInternet() const;

  // Test hook: answer `connected` from now on (nullopt: the tables again).
  void SetStateForTest(std::optional<bool> connected);
  // Test hook: reports `change` from a thread of its own, as the socket's thread would, and
  // returns once the callback returned.
  void FireForTest(Change change);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::netlist

#endif  // PLATFORM_NETLIST_NETLIST_H_
