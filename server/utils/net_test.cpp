// Choosing the PC's LAN and hardware addresses from interface lists.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "server/utils/utils.h"

namespace utils {
namespace {

NetInterface Ifc(const std::string& name, std::vector<uint8_t> mac,
                 std::vector<IpAddr> addrs = {}) {
  return NetInterface{name, std::move(mac), std::move(addrs)};
}

IpAddr V4(const char* text) {
  IpAddr a{AF_INET, {}};
  // Writes the bytes in network order at the front of the array, the layout ListInterfaces
  // produces.
  inet_pton(AF_INET, text, a.bytes.data());
  return a;
}

IpAddr V6(const char* text) {
  IpAddr a{AF_INET6, {}};
  inet_pton(AF_INET6, text, a.bytes.data());
  return a;
}

const std::vector<uint8_t> kA = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0x01};
const std::vector<uint8_t> kB = {0xbb, 0xbb, 0xbb, 0xbb, 0xbb, 0x02};

// The cases pin down the rule: the first name containing lowercase "eth" wins, so "Ethernet" and
// "ETH0" do not match and the last interface is taken instead.
TEST(MacAddressTest, ChoosesEthByNameElseTheLastInterface) {
  const std::vector<uint8_t> v1 = {0x02, 0, 0, 0, 0, 0x01};
  const std::vector<uint8_t> v2 = {0x02, 0, 0, 0, 0, 0x02};
  const struct {
    const char* name;
    std::vector<NetInterface> list;
    const char* want;
  } cases[] = {
      {"no eth: the last",
       {Ifc("lo", {}), Ifc("Ethernet", kA), Ifc("Wi-Fi", kB)},
       "bb:bb:bb:bb:bb:02"},
      {"substring", {Ifc("lo", {}), Ifc("veth1", v1), Ifc("eth0", v2)}, "02:00:00:00:00:01"},
      {"case-sensitive", {Ifc("ETH0", kA), Ifc("wlan0", kB)}, "bb:bb:bb:bb:bb:02"},
      {"eth without address", {Ifc("eth0", {}), Ifc("wlan0", kB)}, ""},
      {"only lo", {Ifc("lo", {})}, ""},
      {"none", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseMacAddress(c.list), c.want) << c.name;
}

TEST(IPAddressTest, FirstNonLoopbackIPv4) {
  std::string ip;
  ASSERT_TRUE(ChooseIPAddress({Ifc("lo", {}, {V4("127.0.0.1"), V6("::1")}),
                               Ifc("eth0", kA, {V6("fe80::1"), V4("192.168.1.7"), V4("10.0.0.1")}),
                               Ifc("eth1", kB, {V4("172.16.0.1")})},
                              &ip)
                  .ok());
  EXPECT_EQ(ip, "192.168.1.7");

  ASSERT_TRUE(ChooseIPAddress({Ifc("eth0", kA, {V6("::ffff:10.1.2.3")})}, &ip).ok());
  EXPECT_EQ(ip, "10.1.2.3");

  // No interfaces, loopback addresses only, and IPv6 without a usable mapped address all end in
  // the same error.
  const std::vector<NetInterface> no_lan[] = {
      {},
      {Ifc("lo", {}, {V4("127.0.0.1"), V4("127.5.5.5"), V6("::1")})},
      {Ifc("eth0", kA, {V6("fe80::1"), V6("2001:db8::1"), V6("::ffff:127.0.0.1")})},
  };
  for (const auto& list : no_lan) {
    model::Error err = ChooseIPAddress(list, &ip);
    EXPECT_EQ(err.msg(), "Get lan ip failure");
  }
}

TEST(IPAddressTest, ListsTheMachinesInterfaces) {
  std::vector<NetInterface> list;
  ASSERT_TRUE(ListInterfaces(&list).ok());
  ASSERT_FALSE(list.empty());
  bool has_lo = false;
  for (const auto& ifc : list) {
    if (ifc.name == "lo") {
      has_lo = true;
      EXPECT_TRUE(ifc.mac.empty());  // all zero counts as none
    }
    // Labels such as "eth0:1" must have been folded into their interface.
    EXPECT_EQ(ifc.name.find(':'), std::string::npos);
  }
  EXPECT_TRUE(has_lo);
  // MacAddress lists the interfaces again, so this relies on them not changing in between.
  EXPECT_EQ(MacAddress(), ChooseMacAddress(list));
}

// In a network namespace of its own the PC has only a loopback interface.
TEST(IPAddressTest, FailsWithOnlyLoopback) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // unshare changes the process that calls it, so a child moves to the new namespace and reports
  // through the pipe.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    std::string report;
    if (unshare(CLONE_NEWNET) != 0) {
      report = "refused";
    } else {
      std::string ip;
      model::Error err = IPAddress(&ip);
      // Joins both results with a bar. A failed address lookup and an empty hardware address give
      // "Get lan ip failure|".
      report = (err ? err.msg() : "ok " + ip) + "|" + MacAddress();
    }
    (void)!write(fds[1], report.data(), report.size());
    // Ends the child at once, without running the remaining tests or the exit handlers copied from
    // the parent.
    _exit(0);
  }
  // While the parent held a write end open, the read loop below would never see the end of the
  // pipe.
  close(fds[1]);
  std::string report;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  // Creating a network namespace takes a privilege the test may lack, so a refusal skips the test
  // instead of failing it.
  if (report == "refused") GTEST_SKIP() << "no permission for a network namespace";
  EXPECT_EQ(report, "Get lan ip failure|");
}

}  // namespace
}  // namespace utils
