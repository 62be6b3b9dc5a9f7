#include "server/api/file/upload/spill_gate.h"

#include <gtest/gtest.h>

namespace api::file {
namespace {

TEST(SpillGateTest, PlacesPerAddressComeBackOnLeave) {
  SpillGate gate(2, 1000);
  EXPECT_TRUE(gate.Enter("10.0.0.1"));
  EXPECT_TRUE(gate.Enter("10.0.0.1"));
  EXPECT_FALSE(gate.Enter("10.0.0.1"));
  EXPECT_TRUE(gate.Enter("10.0.0.2"));  // another address has its own places
  gate.Leave("10.0.0.1", 0);
  EXPECT_TRUE(gate.Enter("10.0.0.1"));
}

TEST(SpillGateTest, TotalBoundsBytesOfEveryAddress) {
  SpillGate gate(4, 1000);
  ASSERT_TRUE(gate.Enter("a"));
  ASSERT_TRUE(gate.Enter("b"));
  EXPECT_TRUE(gate.Add(600));
  EXPECT_FALSE(gate.Add(401));  // refused whole: nothing of it is counted
  EXPECT_TRUE(gate.Add(400));
  EXPECT_EQ(gate.held(), 1000);
  gate.Leave("a", 600);
  EXPECT_EQ(gate.held(), 400);
  EXPECT_TRUE(gate.Add(600));
}

TEST(SpillGateTest, ZeroPlacesRefusesEverySpill) {
  SpillGate gate(0, 1000);
  EXPECT_FALSE(gate.Enter("a"));
}

}  // namespace
}  // namespace api::file
