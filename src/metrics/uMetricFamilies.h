// The names, help texts and types of what /metrics serves, in the order served.
#pragma once

// Collect copies Name and Help from here but passes the prometheus-cpp type itself, so a changed
// Type needs the matching MetricType there.
struct TMetricFamilyInfo {
  const char* Name;
  const char* Help;
  const char* Type;  // as the text format's TYPE line names it
};

namespace MetricFamilies {
inline constexpr TMetricFamilyInfo kBuildInfo{"ostavel_build_info", "The monitor's version; always 1.", "gauge"};
// Collect leaves this family without a sample while the stored duration is negative, as it is at
// first.
inline constexpr TMetricFamilyInfo kRoundDuration{"ostavel_round_duration_seconds",
                                                  "How long the last round over every device took.", "gauge"};
inline constexpr TMetricFamilyInfo kUp{"ostavel_up", "The device's verdict: 1 up, 0 down; absent while unknown.",
                                       "gauge"};
inline constexpr TMetricFamilyInfo kRequests{"ostavel_requests_total", "Echo requests sent to the device.", "counter"};
// The text format derives _bucket, _sum and _count from this name. With 10 requests and a count of
// 8, 2 went unanswered.
inline constexpr TMetricFamilyInfo kDuration{"ostavel_response_duration_seconds",
                                             "Round trips of answered requests; loss is requests minus this count.",
                                             "histogram"};
inline constexpr TMetricFamilyInfo kTtl{"ostavel_response_ttl", "The TTL (IPv6: hop limit) of the last echo answer.",
                                        "gauge"};
inline constexpr TMetricFamilyInfo kStateChanges{"ostavel_state_changes_total", "Changes of the device's verdict.",
                                                 "counter"};
// The series holds milliseconds and Collect divides by 1000, so 1500 is served as 1.5.
inline constexpr TMetricFamilyInfo kLastChange{"ostavel_last_change_timestamp_seconds",
                                               "When the device's verdict last changed.", "gauge"};
}  // namespace MetricFamilies
