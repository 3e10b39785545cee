/*
 * Checks how many addresses a sweep may have waiting for neighbour resolution, and the system
 * readings behind that number. TNeighbourBudget is given the time with each call, so its tests
 * step through invented times without waiting. The limits and attached networks come from the
 * running machine, so those tests check bounds and relations instead of fixed values.
 */
#include <gtest/gtest.h>

#include "uAttachedNetworks.h"
#include "uNeighbourBudget.h"

namespace {

TEST(NeighbourBudget, CountsAnAddressUntilItAnswersOrTheKernelGivesUp) {
  TNeighbourBudget budget(3, 1000);
  EXPECT_EQ(budget.Free(0), 3);
  EXPECT_EQ(budget.NextFreeAt(), -1);
  budget.Take(1, 0);
  budget.Take(2, 10);
  budget.Take(3, 20);
  EXPECT_EQ(budget.Free(20), 0);
  EXPECT_EQ(budget.NextFreeAt(), 1000);
  budget.Release(2);  // answered: resolved
  EXPECT_EQ(budget.Free(20), 1);
  EXPECT_EQ(budget.Free(999), 1);
  EXPECT_EQ(budget.Free(1000), 2);  // address 1 given up on
  // Address 2 was released and address 1 has run out, so address 3 is next: taken at 20, it is
  // counted until 1020.
  EXPECT_EQ(budget.NextFreeAt(), 1020);
  EXPECT_EQ(budget.Free(1020), 3);
}

TEST(NeighbourBudget, TakingAnAddressAgainCountsItOnce) {
  TNeighbourBudget budget(2, 100);
  budget.Take(7, 0);
  // The second Take moves the end from 100 to 150, which is why one place is still used at 120.
  budget.Take(7, 50);
  EXPECT_EQ(budget.Free(60), 1);
  EXPECT_EQ(budget.Free(120), 1);  // from its second request
  EXPECT_EQ(budget.Free(150), 2);
}

TEST(NeighbourLimits, AreReadFromTheKernel) {
  // Whatever this machine says; the kernel refuses values below these.
  EXPECT_GE(NeighbourTableLimit(), 2);
  // Half the table, but at least 1, so that a sweep can move on even with a tiny table.
  EXPECT_EQ(SweepNeighbourCapacity(), std::max(1, NeighbourTableLimit() / 2));
  EXPECT_GE(NeighbourResolutionMs(), 1000);
}

struct TOnLinkCase {
  std::uint32_t Address;
  bool OnLink;
};

class OnLink : public ::testing::TestWithParam<TOnLinkCase> {};

TEST_P(OnLink, IsWithinAnAttachedNetwork) {
  const std::vector<TAttachedNetwork> networks = {{0x0A4D0000u, 0xFFFFFF00u},   // 10.77.0.0/24
                                                  {0xC0A80100u, 0xFFFFFFFCu}};  // 192.168.1.0/30
  EXPECT_EQ(IsOnLink(GetParam().Address, networks), GetParam().OnLink);
}

INSTANTIATE_TEST_SUITE_P(Addresses, OnLink,
                         ::testing::Values(TOnLinkCase{0x0A4D0001u, true}, TOnLinkCase{0x0A4D00FFu, true},
                                           TOnLinkCase{0x0A4D0100u, false}, TOnLinkCase{0xC0A80103u, true},
                                           TOnLinkCase{0xC0A80104u, false}, TOnLinkCase{0x7F000001u, false}));

TEST(AttachedNetworks, LeaveLoopbackOut) {
  for (const TAttachedNetwork& network : AttachedNetworks()) {
    EXPECT_FALSE(IsOnLink(0x7F000001u, {network}));
    // The network must have no host bits set, or no masked address could equal it.
    EXPECT_EQ(network.Network & ~network.Mask, 0u);
  }
}

}  // namespace
