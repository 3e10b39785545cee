// The prober's clocks: deadlines and spacing on CLOCK_MONOTONIC; round trips from the kernel's
// receive stamps, which are CLOCK_REALTIME, against a send stamp taken on the same clock.
#pragma once

#include <cstdint>

namespace ProbeClock {

std::int64_t MonotonicNs();
std::int64_t RealtimeNs();

// Both clocks read around a send.
struct TSendStamp {
  std::int64_t RealtimeNs = 0;
  std::int64_t MonotonicNs = 0;
};

// The round trip in microseconds of a request sent at ASend whose answer the kernel stamped at
// AReceivedRealtimeNs (0: no stamp) and that was read at AReadMonotonicNs. A wall-clock step
// between send and answer shows as a time below zero or beyond the monotonic time from send
// to read (the kernel stamps before we read); then the monotonic time is taken instead.
std::int64_t RoundTripMicros(const TSendStamp& ASend, std::int64_t AReceivedRealtimeNs, std::int64_t AReadMonotonicNs);

}  // namespace ProbeClock
