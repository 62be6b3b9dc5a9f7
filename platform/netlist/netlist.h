// Whether the PC reaches the Internet, and when that may have changed.
#ifndef PLATFORM_NETLIST_NETLIST_H_
#define PLATFORM_NETLIST_NETLIST_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::netlist {

enum class Change {
  kConnectivity,  // a link, address or route came, went or changed
  kProperty,      // any other routing message
};

// Where routing changes come from: by default the kernel's routing socket, read on a thread of
// its own. `Start` is called once; when it returns true, `report` may be called from the
// source's thread until `Stop` returns, and never after. `Stop` is called once, and only after
// a `Start` that returned true.
class ChangeSource {
 public:
  using Report = std::function<void(Change)>;
  virtual ~ChangeSource() = default;
  virtual bool Start(Report report) = 0;
  virtual void Stop() = 0;
};

struct Options {
  // Root under which "proc/net/route", "proc/net/ipv6_route" and "sys/class/net/<if>/flags"
  // are read; tests point it at a fixture.
  std::string root = "/";
  // Watch for changes; false: no events, only checks.
  bool listen = true;
  // What answers `Watcher::ConnectedToInternet`; empty: the tables under `root`.
  std::function<bool()> connected;
  // Where changes come from while listening; null: the kernel's routing socket.
  std::shared_ptr<ChangeSource> source;
};

// Connected to the Internet: a default route (IPv4 or IPv6) that is up, not a reject route, and
// leaves through an interface that is up and not the loopback. When neither table can be read
// the answer is true, so that a missing table never blocks signing in.
bool ConnectedToInternet(const std::string& root = "/");

// What one batch of routing messages (as read from the socket) stands for: connectivity when it
// holds any link, address or route message, a property change when it holds only others,
// nothing when it holds no whole message.
std::optional<Change> ClassifyBatch(const void* data, size_t size);

// Watches the options' change source (by default the kernel's routing socket, on a thread of its
// own) and calls `on_change` on the source's thread; the routing socket calls it at most once
// per batch of messages (connectivity when the batch held any link, address or route message).
// Without a source (not wanted, or refused) it calls nothing; `ConnectedToInternet` still
// answers.
class Watcher {
 public:
  using Callback = std::function<void(Change)>;

  Watcher(Options options, Callback on_change);
  // Stops the source: no callback runs once it returns.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Whether the change source started and is watched.
  bool Listening() const;
  // The options' `connected`, else the tables under the options' root.
  bool ConnectedToInternet() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::netlist

#endif  // PLATFORM_NETLIST_NETLIST_H_
