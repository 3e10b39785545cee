/*
 * Reads two kernel clocks as nanosecond counts and turns a send stamp and the answer's two times
 * into a round trip, checking the wall-clock difference against the monotonic one.
 */
#include "ProbeClock.h"

#include <time.h>

namespace ProbeClock {

namespace {

std::int64_t Read(clockid_t AClock) {
  timespec now{};
  ::clock_gettime(AClock, &now);
  return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Leeway for the kernel's stamp against our reads of the clocks.
constexpr std::int64_t kSlackNs = 1000000;

}  // namespace

std::int64_t MonotonicNs() { return Read(CLOCK_MONOTONIC); }
std::int64_t RealtimeNs() { return Read(CLOCK_REALTIME); }

std::int64_t RoundTripMicros(const TSendStamp& ASend, std::int64_t AReceivedRealtimeNs, std::int64_t AReadMonotonicNs) {
  const std::int64_t monotonic = AReadMonotonicNs > ASend.MonotonicNs ? AReadMonotonicNs - ASend.MonotonicNs : 0;
  if (AReceivedRealtimeNs == 0) return monotonic / 1000;
  const std::int64_t stamped = AReceivedRealtimeNs - ASend.RealtimeNs;
  // With 5 ms monotonic, a stamped difference of 5.8 ms is kept, while 6.2 ms yields 5000.
  if (stamped < 0 || stamped > monotonic + kSlackNs) return monotonic / 1000;
  return stamped / 1000;
}

}  // namespace ProbeClock
