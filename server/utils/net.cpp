// The PC's LAN address and hardware address.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/utils/utils.h"

namespace utils {

namespace {

// getifaddrs names an address label "eth0:1"; the interface is "eth0".
std::string BaseName(const char* label) {
  // Without a colon, find gives npos and substr returns the whole name.
  std::string name(label);
  return name.substr(0, name.find(':'));
}

}  // namespace

// getifaddrs gives an entry per address, so entries are merged by interface name and then ordered
// by interface index. On failure the list stays empty.
model::Error ListInterfaces(std::vector<NetInterface>* out) {
  out->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return model::Error::Plain(std::string("getifaddrs: ") + std::strerror(errno));
  }
  std::vector<std::pair<unsigned, NetInterface>> found;
  // The reference points into the vector and holds only until the next interface is added, so the
  // loop below fetches it anew for each entry.
  auto entry_for = [&found](const std::string& name) -> NetInterface& {
    for (auto& [index, ifc] : found) {
      if (ifc.name == name) return ifc;
    }
    found.push_back({if_nametoindex(name.c_str()), NetInterface{name, {}, {}}});
    return found.back().second;
  };
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    // Done before the address check, so an interface without any address is still listed.
    NetInterface& ifc = entry_for(BaseName(a->ifa_name));
    if (!a->ifa_addr) continue;
    const int family = a->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      // The length comes from the entry, so it is held to the size of the array that is read.
      const size_t len = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
      // An all-zero address, as the loopback has, counts as none. So does a length of 0, for which
      // all_of is true.
      const bool zero = std::all_of(ll->sll_addr, ll->sll_addr + len, [](uint8_t b) { return !b; });
      if (!zero) ifc.mac.assign(ll->sll_addr, ll->sll_addr + len);
    } else if (family == AF_INET && a->ifa_netmask) {
      IpAddr ip{AF_INET, {}};
      std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
      ifc.addrs.push_back(ip);
    } else if (family == AF_INET6 && a->ifa_netmask) {
      IpAddr ip{AF_INET6, {}};
      std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr,
                  16);
      ifc.addrs.push_back(ip);
    }
  }
  freeifaddrs(list);
  // Compares the index alone; interfaces with equal indices keep the order in which they were
  // found.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [index, ifc] : found) out->push_back(std::move(ifc));
  return {};
}

model::Error ChooseIPAddress(const std::vector<NetInterface>& interfaces, std::string* ip) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  for (const NetInterface& ifc : interfaces) {
    for (const IpAddr& addr : ifc.addrs) {
      const uint8_t* v4 = nullptr;
      if (addr.family == AF_INET) {
        v4 = addr.bytes.data();
      } else if (addr.family == AF_INET6 &&
                 std::memcmp(addr.bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
        v4 = addr.bytes.data() + 12;
      }
      if (!v4 || v4[0] == 127) continue;
      char text[INET_ADDRSTRLEN];
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", v4[0], v4[1], v4[2], v4[3]);
      *ip = text;
      return {};
    }
  }
  // *ip keeps its earlier value here.
  return model::Error::Plain("Get lan ip failure");
}

model::Error IPAddress(std::string* ip) {
  std::vector<NetInterface> interfaces;
  if (model::Error err = ListInterfaces(&interfaces); err) return err;
  return ChooseIPAddress(interfaces, ip);
}

std::string ChooseMacAddress(const std::vector<NetInterface>& interfaces) {
  if (interfaces.empty()) return "";
  // The fallback when no name contains "eth" is the last interface in the list.
  const NetInterface* chosen = &interfaces.back();
  for (const NetInterface& ifc : interfaces) {
    // A substring is enough, so "veth1" listed before "eth0" wins. The choice stands even if that
    // interface has no hardware address, and the result is then empty.
    if (ifc.name.find("eth") != std::string::npos) {
      chosen = &ifc;
      break;
    }
  }
  std::string out;
  for (uint8_t b : chosen->mac) {
    // Room for a colon, two hex digits and the terminator.
    char part[4];
    std::snprintf(part, sizeof part, out.empty() ? "%02x" : ":%02x", b);
    out += part;
  }
  return out;
}

std::string MacAddress() {
  std::vector<NetInterface> interfaces;
  // A failed listing gives the same empty string as a missing address.
  if (ListInterfaces(&interfaces)) return "";
  return ChooseMacAddress(interfaces);
}

}  // namespace utils
