// One series of the metrics: the values of the devices sharing one label pair {ip, host}. The
// scan's thread writes the atomics; a scrape reads them on the web server's threads.
#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Upper bounds of the round-trip buckets in microseconds: 50 µs × 4ⁿ, the last ~3.2 s (above
// the longest ping time-out).
inline constexpr std::array<std::int64_t, 9> kMetricBucketMicros{50, 200, 800, 3'200, 12'800, 51'200,
                                                                 204'800, 819'200, 3'276'800};
inline constexpr std::size_t kMetricBucketCount = kMetricBucketMicros.size();

// The ip label of a device address: an IPv6 address in its compressed form with its zone as
// typed (fe80::1%eth0 on two links is two hosts), brackets dropped, so that one host typed
// FD77:0:0::11, [fd77::11] or fd77::11 is one series; an IPv4 address or a host name as it is.
std::string MetricIPLabel(const QString& AIP);

struct TMetricSeries {
  TMetricSeries(const QString& AIP, const QString& AHost);

  const QString IPText;  // the scan thread's, to match devices without building keys
  const QString HostText;
  const std::string IP;  // MetricIPLabel of IPText
  const std::string Host;
  // host="…",ip="…" escaped for the text format: written once, copied into every line.
  const std::string LabelText;
  // Requests are counted before the answer's bucket, and a scrape reads the buckets before
  // the requests, so requests - count (the loss) is never negative.
  std::atomic<std::uint64_t> Requests{0};
  std::array<std::atomic<std::uint64_t>, kMetricBucketCount + 1> Buckets{};  // the last: above every bound
  std::atomic<std::int64_t> SumMicros{0};
  std::atomic<std::int32_t> Up{-1};   // -1 while the verdict is unknown
  std::atomic<std::int32_t> Ttl{-1};  // -1 before the first echo answer
  std::atomic<std::uint64_t> StateChanges{0};
  std::atomic<std::int64_t> LastChangeMs{-1};
};

using TMetricSeriesList = std::vector<std::shared_ptr<TMetricSeries>>;

// What a scrape reads of one series, in the order that keeps the loss from going negative.
struct TMetricReading {
  std::array<std::uint64_t, kMetricBucketCount + 1> Cumulative{};  // the last: +Inf, the count
  std::int64_t SumMicros = 0;
  std::uint64_t Requests = 0;
  std::int32_t Up = -1;
  std::int32_t Ttl = -1;
  std::uint64_t StateChanges = 0;
  std::int64_t LastChangeMs = -1;
};

TMetricReading ReadSeries(const TMetricSeries& ASeries);

// A label value in the text format: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& AValue);
