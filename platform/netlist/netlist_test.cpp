/*
 * Checks the connectivity answer, the batch classifier and the watcher. The table tests write
 * small proc and sys trees under a temporary directory and ask ConnectedToInternet about each. The
 * classifier tests lay netlink headers into a buffer by hand, then cut or falsify them. Two
 * watcher tests use a ManualChangeSource, whose Fire returns only after the report has, so
 * counters can be checked straight away; the last opens the real routing socket.
 */
#include "platform/netlist/netlist.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/testing.h"
#include "platform/netlist/netlist_testing.h"

namespace platform::netlist {
namespace {

namespace fs = std::filesystem;

const char kV4Header[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// Destination and mask are both zero, which makes this a default route; flags 0003 are up (1) plus
// gateway (2).
const char kV4Default[] = "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
const char kV4Subnet[] = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
const char kV4LoopDefault[] = "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
// Flags 0002 keep the gateway bit without the up bit, on an otherwise good default.
const char kV4DownRoute[] = "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
const char kV6LoopReject[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
// The prefix length is hexadecimal: 80 is 128 bits, a single host, so this row is no default
// although its up bit is set.
const char kV6Local[] =
    "00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000000 00000002 00000000 80200001       lo\n";
const char kV6Default[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n";
// Flags 00200201 hold up (1) and reject (200), and the interface is eth0, so only the reject bit
// can rule this default out.
const char kV6EthReject[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200201     eth0\n";

struct TableCase {
  const char* name;
  const char* v4;  // nullptr: no file
  const char* v6;
  const char* eth0_flags;  // nullptr: no flags file
  bool expected;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class NetlistTest : public ::testing::TestWithParam<TableCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    fs::create_directories(root_ / "proc/net");
    for (const char* name : {"lo", "eth0"}) fs::create_directories(root_ / "sys/class/net" / name);
    std::ofstream(root_ / "sys/class/net/lo/flags") << "0x9\n";
  }

  // A null table leaves its file absent, while an empty string creates a file without routes: the
  // first can't be read, the second is a table with no default. Each temporary stream closes at
  // the end of its statement, so the text is written out before the test reads it.
  void Write(const char* v4, const char* v6, const char* eth0_flags) {
    if (v4 != nullptr) std::ofstream(root_ / "proc/net/route") << kV4Header << v4;
    if (v6 != nullptr) std::ofstream(root_ / "proc/net/ipv6_route") << v6;
    if (eth0_flags != nullptr) std::ofstream(root_ / "sys/class/net/eth0/flags") << eth0_flags;
  }

  common::testing::TempDir temp_{"netlist_test"};
  fs::path root_;
};

TEST_P(NetlistTest, DefaultRouteThroughAnUpInterfaceMeansConnected) {
  const TableCase& c = GetParam();
  Write(c.v4, c.v6, c.eth0_flags);
  EXPECT_EQ(ConnectedToInternet(root_.string()), c.expected) << c.name;
}

// These live at namespace scope because the cases keep only the c_str() pointers, which must stay
// valid until the tests have run.
const std::string kLoopOnly6 = std::string(kV6Local) + kV6LoopReject;
const std::string kSubnetAndDefault = std::string(kV4Subnet) + kV4Default;

// The eth0 flags differ in the up bit: 0x1003 has it, 0x1002 doesn't. Garbage lines give false
// because the files can be read, whereas no tables at all gives true. Tests are named by index,
// since GoogleTest doesn't accept the spaces and punctuation in the case names.
INSTANTIATE_TEST_SUITE_P(
    Tables, NetlistTest,
    ::testing::Values(
        TableCase{"loopback only", kV4LoopDefault, kLoopOnly6.c_str(), "0x1003\n", false},
        TableCase{"default via up eth0", kSubnetAndDefault.c_str(), kLoopOnly6.c_str(), "0x1003\n",
                  true},
        TableCase{"default via down eth0", kV4Default, kV6Default, "0x1002\n", false},
        TableCase{"default route not up", kV4DownRoute, "", "0x1003\n", false},
        TableCase{"local subnet only", kV4Subnet, kLoopOnly6.c_str(), "0x1003\n", false},
        TableCase{"IPv6 default only", kV4Subnet, kV6Default, "0x1003\n", true},
        TableCase{"IPv6 reject default", nullptr, kV6EthReject, "0x1003\n", false},
        TableCase{"no flags file: the route decides", kV4Default, nullptr, nullptr, true},
        TableCase{"garbage lines", "x\n\n\t\t\n", "zz\n", "0x1003\n", false},
        TableCase{"no tables at all", nullptr, nullptr, "0x1003\n", true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A batch of routing messages of the given types, 4 payload bytes each, as the socket gives them.
std::vector<uint32_t> Batch(std::initializer_list<uint16_t> types) {
  std::vector<uint32_t> words;
  for (const uint16_t type : types) {
    nlmsghdr h{};
    h.nlmsg_len = NLMSG_LENGTH(4);
    h.nlmsg_type = type;
    const size_t at = words.size();
    // NLMSG_SPACE(4) is the 16-byte header plus 4 payload bytes, 20 in all, so each message takes
    // 5 words; resize zeroes the payload.
    words.resize(at + NLMSG_SPACE(4) / 4);
    std::memcpy(&words[at], &h, sizeof h);
  }
  return words;
}

std::optional<Change> Classify(const std::vector<uint32_t>& words, size_t cut = 0) {
  return ClassifyBatch(words.data(), words.size() * 4 - cut);
}

TEST(ClassifyBatchTest, LinkAddressAndRouteMessagesAreConnectivityOthersProperties) {
  for (const uint16_t type :
       {RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR, RTM_DELADDR, RTM_NEWROUTE, RTM_DELROUTE}) {
    EXPECT_EQ(Classify(Batch({type})), Change::kConnectivity) << type;
  }
  EXPECT_EQ(Classify(Batch({RTM_NEWNEIGH})), Change::kProperty);
  EXPECT_EQ(Classify(Batch({RTM_NEWNEIGH, RTM_NEWRULE})), Change::kProperty);
  EXPECT_EQ(Classify(Batch({RTM_NEWNEIGH, RTM_DELROUTE})), Change::kConnectivity);
}

// With one 20-byte message, a cut of 4 leaves 16: a full header that still claims 20. With two
// messages 36 bytes remain, enough for the first and only 16 of the second.
TEST(ClassifyBatchTest, TruncatedOrLyingHeadersAreNotRead) {
  EXPECT_EQ(Classify({}), std::nullopt);
  // Cut inside the only message: nothing whole arrived.
  EXPECT_EQ(Classify(Batch({RTM_NEWLINK}), 4), std::nullopt);
  // The second message is cut: the first still counts, the second is never read.
  EXPECT_EQ(Classify(Batch({RTM_NEWNEIGH, RTM_NEWLINK}), 4), Change::kProperty);
  // A header claiming more than arrived, or less than itself.
  std::vector<uint32_t> lying = Batch({RTM_NEWLINK});
  reinterpret_cast<nlmsghdr*>(lying.data())->nlmsg_len = 4096;
  EXPECT_EQ(Classify(lying), std::nullopt);
  reinterpret_cast<nlmsghdr*>(lying.data())->nlmsg_len = 3;
  EXPECT_EQ(Classify(lying), std::nullopt);
}

// The state comes from the options' `connected` when given, else the tables; changes come from
// the source's own thread, and none once the watcher is gone.
TEST(WatcherTest, StateAndChangesComeFromTheSeamsGiven) {
  std::atomic<int> connectivity{0}, property{0};
  // Written on the source's thread without a lock; Fire joins that thread before returning, so the
  // read below comes after the write.
  std::thread::id caller;
  std::atomic<bool> online{false};
  auto source = std::make_shared<ManualChangeSource>();
  // The root doesn't exist, so the tables would answer true; the false expected below can only
  // come from `connected`.
  Options options{"/nonexistent-root", true, [&online] { return online.load(); }, source};
  {
    Watcher watcher(options, [&](Change change) {
      caller = std::this_thread::get_id();
      (change == Change::kConnectivity ? connectivity : property)++;
    });
    EXPECT_TRUE(watcher.Listening());
    EXPECT_FALSE(watcher.ConnectedToInternet());
    online = true;
    EXPECT_TRUE(watcher.ConnectedToInternet());

    source->Fire(Change::kConnectivity);
    EXPECT_NE(caller, std::this_thread::get_id());
    source->Fire(Change::kProperty);
    EXPECT_EQ(connectivity, 1);
    EXPECT_EQ(property, 1);
  }
  // Leaving the block destroyed the watcher and so stopped the source, which now holds no report
  // to call.
  source->Fire(Change::kConnectivity);
  EXPECT_EQ(connectivity, 1);

  // Without a state seam: no tables under the root, so never blocks.
  options.connected = nullptr;
  options.listen = false;
  online = false;
  Watcher tables(options, [](Change) {});
  EXPECT_TRUE(tables.ConnectedToInternet());
}

// Not listening: the source is never started.
TEST(WatcherTest, NotListeningStartsNoSource) {
  std::atomic<int> changes{0};
  auto source = std::make_shared<ManualChangeSource>();
  Watcher watcher({"/nonexistent-root", false, nullptr, source}, [&](Change) { changes++; });
  EXPECT_FALSE(watcher.Listening());
  source->Fire(Change::kConnectivity);
  EXPECT_EQ(changes, 0);
}

// Each round destroys its watcher before the next begins, so a destructor that never returned
// would hang the test. The callback does nothing, as real routing changes may arrive meanwhile.
TEST(WatcherTest, ListensOnTheRoutingSocketAndStopsPromptly) {
  for (int i = 0; i < 3; ++i) {
    Watcher watcher({}, [](Change) {});
    if (!watcher.Listening()) GTEST_SKIP() << "no routing socket in this sandbox";
  }
}

}  // namespace
}  // namespace platform::netlist
