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

// Claims of any route share one gate: a sender the form names spills freely, the others count
// every byte, and all of it comes back when their claims go.
TEST(SpillGateTest, ClaimsOfEveryRouteShareTheRoom) {
  SpillGate gate(2, 1000);
  const auto named = [](const http::Form& form) { return form.Value("session") == "member"; };
  http::Form anonymous, member;
  member.values["session"] = {"member"};
  {
    SpillClaim upload(gate, "a", named), avatar(gate, "a", named), third(gate, "a", named);
    SpillClaim signed_in(gate, "a", named);
    EXPECT_TRUE(upload.OnSpill(anonymous, 600));
    EXPECT_TRUE(avatar.OnSpill(anonymous, 400));
    EXPECT_FALSE(avatar.OnSpill(anonymous, 1));  // the total, whichever route asks
    EXPECT_FALSE(third.OnSpill(anonymous, 1));   // the address's places are taken
    EXPECT_TRUE(signed_in.OnSpill(member, 5000));
    EXPECT_EQ(gate.held(), 1000);
  }
  EXPECT_EQ(gate.held(), 0);
  SpillClaim again(gate, "a", named);
  EXPECT_TRUE(again.OnSpill(anonymous, 1000));
}

}  // namespace
}  // namespace api::file
