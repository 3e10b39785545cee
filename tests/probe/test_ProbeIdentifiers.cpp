// The probers' identifiers and the requests' tokens: what keeps one prober's answers from being
// credited to another prober's request, or to another request of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bitset>
#include <memory>
#include <set>
#include <vector>

#include "IdException.h"
#include "ProbeIdentifiers.h"
#include "ProbeTokens.h"
#include "TProber.h"

namespace {

std::uint16_t EchoClients() { return std::uint16_t(::getpid() & 0xFFFF); }

TEST(ProbeIdentifiers, ProbersAliveAtOnceNeverShareOneNorTakeTheEchoClients) {
  TProber scan([](const TProbeResult&) {});
  TProber sweep([](const TProbeResult&) {});
  EXPECT_NE(scan.RequestIdentifier(), sweep.RequestIdentifier());
  EXPECT_NE(scan.RequestIdentifier(), EchoClients());
  EXPECT_NE(sweep.RequestIdentifier(), EchoClients());
}

// Every identifier but the echo client's, held at once: all different; one more is refused with
// a message; one given back is taken again only after the others given back before it.
TEST(ProbeIdentifiers, TheWholeSpaceIsHandedOutOnceAndGivenBackInTurn) {
  std::vector<std::unique_ptr<TProbeIdentifier>> held;
  std::bitset<65536> seen;
  for (int i = 0; i < 65535; ++i) {
    held.push_back(std::make_unique<TProbeIdentifier>());
    const std::uint16_t value = held.back()->Value();
    ASSERT_FALSE(seen[value]) << "twice: " << value;
    seen[value] = true;
  }
  EXPECT_FALSE(seen[EchoClients()]);
  EXPECT_THROW(TProbeIdentifier(), EIdException);
  const std::uint16_t first = held[100]->Value();
  const std::uint16_t second = held[200]->Value();
  held[200].reset();
  held[100].reset();
  // Given back: the search goes on round the space from where it stopped, past both.
  const TProbeIdentifier next;
  const TProbeIdentifier after;
  EXPECT_TRUE((next.Value() == first && after.Value() == second) ||
              (next.Value() == second && after.Value() == first))
      << next.Value() << " " << after.Value();
}

TEST(ProbeTokens, TokensNeitherRepeatNorFollowFromOneAnother) {
  TProbeTokens tokens;
  TProbeTokens other;
  std::set<std::uint64_t> drawn;
  std::uint64_t ones = 0;
  std::uint64_t zeros = 0;
  std::size_t steps = 0;  // a token one above the one before: a counter, not a random draw
  std::uint64_t last = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t token = tokens.Next();
    EXPECT_TRUE(drawn.insert(token).second) << "drawn twice: " << token;
    EXPECT_TRUE(drawn.insert(other.Next()).second) << "two generators alike";
    ones |= token;
    zeros |= ~token;
    if (i > 0 && token == last + 1) ++steps;
    last = token;
  }
  EXPECT_EQ(ones, ~std::uint64_t(0)) << "a bit never set";
  EXPECT_EQ(zeros, ~std::uint64_t(0)) << "a bit never clear";
  EXPECT_EQ(steps, 0u);
}

}  // namespace
