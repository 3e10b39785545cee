// Round trips from the kernel's stamps, and what a wall-clock step during a ping leaves of them.
#include <gtest/gtest.h>

#include "ProbeClock.h"

namespace {

using ProbeClock::RoundTripMicros;
using ProbeClock::TSendStamp;

constexpr std::int64_t kMs = 1000000;  // nanoseconds

TEST(ProbeClock, RoundTripComesFromTheKernelStampUnlessTheWallClockStepped) {
  // Sent at wall time 5000 s, monotonic 100 s.
  const TSendStamp sent{5000'000 * kMs, 100'000 * kMs};
  const struct {
    const char* what;
    std::int64_t stampedNs;   // the kernel's receive stamp, wall clock; 0 for none
    std::int64_t readAtNs;    // monotonic, when the answer was read
    std::int64_t micros;
  } cases[] = {
      {"stamped 250 us after the send, read 2 ms after", sent.RealtimeNs + 250'000, sent.MonotonicNs + 2 * kMs, 250},
      {"stamped at the send itself", sent.RealtimeNs, sent.MonotonicNs + 1 * kMs, 0},
      {"no stamp: the monotonic time to the read", 0, sent.MonotonicNs + 3'456'789, 3456},
      {"clock stepped back an hour", sent.RealtimeNs - 3600'000 * kMs, sent.MonotonicNs + 5 * kMs, 5000},
      {"clock stepped forward an hour", sent.RealtimeNs + 3600'000 * kMs, sent.MonotonicNs + 5 * kMs, 5000},
      {"stamp a little past the read (within the leeway)", sent.RealtimeNs + 5'500'000, sent.MonotonicNs + 5 * kMs,
       5500},
      {"stamp 2 ms past the read", sent.RealtimeNs + 7 * kMs, sent.MonotonicNs + 5 * kMs, 5000},
      {"read before the send (never: counts as 0)", 0, sent.MonotonicNs - kMs, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundTripMicros(sent, c.stampedNs, c.readAtNs), c.micros) << c.what;
}

TEST(ProbeClock, ClocksMoveForward) {
  const std::int64_t monotonic = ProbeClock::MonotonicNs();
  const std::int64_t realtime = ProbeClock::RealtimeNs();
  EXPECT_GT(monotonic, 0);
  EXPECT_GT(realtime, std::int64_t(1'600'000'000) * 1000 * kMs);  // after 2020
  EXPECT_GE(ProbeClock::MonotonicNs(), monotonic);
}

}  // namespace
