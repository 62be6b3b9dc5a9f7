/*
 * Decides whether the machine has a way to the internet and reports when that may have changed.
 * The answer comes from the kernel's IPv4 and IPv6 route tables, read afresh on each query under a
 * root folder that can be replaced. Changes come from a source that by default is a netlink socket
 * read on its own thread; each batch of messages is reduced to one kind of change and passed to
 * the Watcher's callback. The two sides are independent, so the query works without listening.
 */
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
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

namespace platform::netlist {

namespace {

// An interface is up and not the loopback. Without its flags file only the name tells.
bool InterfaceUsable(const std::string& root, const std::string& name) {
  // A name with a slash is refused because it goes into the path below and could lead out of the
  // interface folder.
  if (name.empty() || name == "lo" || name.find('/') != std::string::npos) return false;
  std::ifstream in(root + "/sys/class/net/" + name + "/flags");
  unsigned long flags = 0;
  if (!(in >> std::hex >> flags)) return true;
  // A flags value of 0x1003 has the up bit (0x1) set and the loopback bit (0x8) clear, so it
  // passes; 0x9 has both set and does not.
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
    // Flags are written in hexadecimal. The three numbers after them are read only to reach the
    // mask.
    if (!(fields >> iface >> dest >> gateway >> std::hex >> flags >> refcnt >> use >> metric >>
          mask)) {
      continue;
    }
    // Destination and mask must both be zero. With flags 0003 the up bit (0x1) is set and the
    // reject bit (0x200) is not, so the interface decides.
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
    // The address is 32 hex digits without colons. A default entry with flags 00200200 is passed
    // over: its reject bit (0x200) is set and its up bit is not.
    if (dest == std::string(32, '0') && dest_len == "00" && RouteUsable(flags) &&
        InterfaceUsable(root, iface)) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Link, address and route messages outrank everything else, so the first one ends the scan, even
// after others had set kProperty. A batch without a complete message gives no value.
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
  // With neither table readable nothing is known, and the answer is yes. One readable table
  // without a default route is enough for no.
  if (v4 < 0 && v6 < 0) return true;
  return v4 > 0 || v6 > 0;
}

namespace {

// The kernel's routing socket, read on a thread of its own.
class RoutingSocket : public ChangeSource {
 public:
  // Closes descriptors only. A running thread must have been joined through Stop first, since
  // destroying a joinable std::thread ends the process.
  ~RoutingSocket() override { Close(); }
  bool Start(Report report) override;
  void Stop() override;

 private:
  void Run();
  void Close();

  Report report_;
  int socket_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

bool RoutingSocket::Start(Report report) {
  report_ = std::move(report);
  socket_fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (socket_fd_ < 0) return false;
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  // These groups match the message types that ClassifyBatch treats as connectivity; a new type
  // there needs its group here.
  addr.nl_groups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0 || bind(socket_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void RoutingSocket::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // Makes stop_fd_ readable, which ends the endless poll in Run. An eventfd takes exactly eight
    // bytes. The descriptors are closed only after the join, while Run no longer uses them.
    const ssize_t n = write(stop_fd_, &one, sizeof one);
    (void)n;
    thread_.join();
  }
  Close();
}

void RoutingSocket::Close() {
  if (socket_fd_ >= 0) close(socket_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
  // Resetting to -1 makes a second Close, as from Stop and then the destructor, do nothing.
  socket_fd_ = stop_fd_ = -1;
}

void RoutingSocket::Run() {
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{socket_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the socket, so a stop is not delayed by waiting messages.
    if (fds[1].revents != 0) return;
    const ssize_t n = recv(socket_fd_, buffer, sizeof buffer, 0);
    // ENOBUFS: messages were lost, so something changed.
    if (n < 0 && errno == ENOBUFS) {
      report_(Change::kConnectivity);
      continue;
    }
    // The socket does not block, so a wake-up without data returns here and the loop polls again.
    if (n <= 0) continue;
    if (const auto change = ClassifyBatch(buffer, size_t(n))) report_(*change);
  }
}

}  // namespace

struct Watcher::Impl {
  Options options;
  Callback on_change;
  bool listening = false;
};

Watcher::Watcher(Options options, Callback on_change) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->on_change = std::move(on_change);
  if (!impl_->options.listen) return;
  if (!impl_->options.source) impl_->options.source = std::make_shared<RoutingSocket>();
  // Runs after on_change is stored, because a report may arrive on the source's thread before this
  // constructor returns. The lambda holds the Impl's own address, which stays the same for the
  // Watcher's lifetime.
  impl_->listening = impl_->options.source->Start(
      [impl = impl_.get()](Change change) { impl->on_change(change); });
}

Watcher::~Watcher() {
  // Stops the source while Impl still exists, since reports use it. A source whose Start failed is
  // not stopped.
  if (impl_->listening) impl_->options.source->Stop();
}

bool Watcher::Listening() const { return impl_->listening; }

bool Watcher::ConnectedToInternet() const {
  if (impl_->options.connected) return impl_->options.connected();
  // The qualifier is needed: the plain name would find this member function instead of the free
  // one.
  return netlist::ConnectedToInternet(impl_->options.root);
}

}  // namespace platform::netlist
