#include "platform/netlist/netlist.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace platform::netlist {

namespace {

// An interface is up and not the loopback. Without its flags file only the name tells.
bool InterfaceUsable(const std::string& root, const std::string& name) {
  if (name.empty() || name == "lo" || name.find('/') != std::string::npos) return false;
  std::ifstream in(root + "/sys/class/net/" + name + "/flags");
  unsigned long flags = 0;
  if (!(in >> std::hex >> flags)) return true;
  return (flags & IFF_UP) != 0 && (flags & IFF_LOOPBACK) == 0;
}

bool RouteUsable(unsigned long flags) { return (flags & RTF_UP) != 0 && (flags & RTF_REJECT) == 0; }

// 1 when /proc/net/route holds a usable default route, 0 when not, -1 when unreadable.
int Ipv4Default(const std::string& root) {
  std::ifstream in(root + "/proc/net/route");
  if (!in) return -1;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, dest, gateway, mask;
    unsigned long flags = 0, refcnt = 0, use = 0, metric = 0;
    if (!(fields >> iface >> dest >> gateway >> std::hex >> flags >> refcnt >> use >> metric >>
          mask)) {
      continue;
    }
    if (dest == "00000000" && mask == "00000000" && RouteUsable(flags) &&
        InterfaceUsable(root, iface)) {
      return 1;
    }
  }
  return 0;
}

// The same for /proc/net/ipv6_route: destination ::/0.
int Ipv6Default(const std::string& root) {
  std::ifstream in(root + "/proc/net/ipv6_route");
  if (!in) return -1;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string dest, dest_len, src, src_len, next_hop, metric, refcnt, use, iface;
    unsigned long flags = 0;
    if (!(fields >> dest >> dest_len >> src >> src_len >> next_hop >> metric >> refcnt >> use >>
          std::hex >> flags >> iface)) {
      continue;
    }
    if (dest == std::string(32, '0') && dest_len == "00" && RouteUsable(flags) &&
        InterfaceUsable(root, iface)) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

std::optional<Change> ClassifyBatch(const void* data, size_t size) {
  std::optional<Change> change;
  // NLMSG_OK checks each header's length against what is left before it is read.
  int left = static_cast<int>(std::min<size_t>(size, 1 << 30));
  for (auto* h = static_cast<const nlmsghdr*>(data); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    switch (h->nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK:
      case RTM_NEWADDR:
      case RTM_DELADDR:
      case RTM_NEWROUTE:
      case RTM_DELROUTE:
        return Change::kConnectivity;
      default:
        change = Change::kProperty;
    }
  }
  return change;
}

bool ConnectedToInternet(const std::string& root) {
  const int v4 = Ipv4Default(root);
  const int v6 = Ipv6Default(root);
  if (v4 < 0 && v6 < 0) return true;
  return v4 > 0 || v6 > 0;
}

struct Watcher::Impl {
  Options options;
  Callback on_change;
  int socket_fd = -1;
  int stop_fd = -1;
  std::thread thread;
  mutable std::mutex mutex;
  std::optional<bool> state;  // guarded by mutex

  bool Open();
  void Run();
};

bool Watcher::Impl::Open() {
  socket_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (socket_fd < 0) return false;
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  stop_fd = eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0 || bind(socket_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(socket_fd);
    socket_fd = -1;
    return false;
  }
  return true;
}

void Watcher::Impl::Run() {
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{socket_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const ssize_t n = recv(socket_fd, buffer, sizeof buffer, 0);
    // ENOBUFS: messages were lost, so something changed.
    if (n < 0 && errno == ENOBUFS) {
      on_change(Change::kConnectivity);
      continue;
    }
    if (n <= 0) continue;
    if (const auto change = ClassifyBatch(buffer, size_t(n))) on_change(*change);
  }
}

Watcher::Watcher(Options options, Callback on_change) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->on_change = std::move(on_change);
  if (impl_->options.listen && impl_->Open()) {
    impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
  }
}

Watcher::~Watcher() {
  if (impl_->thread.joinable()) {
    const uint64_t one = 1;
    const ssize_t n = write(impl_->stop_fd, &one, sizeof one);
    (void)n;
    impl_->thread.join();
  }
  if (impl_->socket_fd >= 0) close(impl_->socket_fd);
  if (impl_->stop_fd >= 0) close(impl_->stop_fd);
}

bool Watcher::Listening() const { return impl_->thread.joinable(); }

bool Watcher::ConnectedToInternet() const {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->state) return *impl_->state;
  }
  return netlist::ConnectedToInternet(impl_->options.root);
}

void Watcher::SetStateForTest(std::optional<bool> connected) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->state = connected;
}

void Watcher::FireForTest(Change change) {
  std::thread([this, change] { impl_->on_change(change); }).join();
}

}  // namespace platform::netlist
