/*
 * Prepares the label text of a series and reads its atomics into plain values. The constructor
 * normalises the address and escapes both labels once; ReadSeries then turns the separate bucket
 * counts into the running totals a histogram needs. Its load order is one half of an agreement
 * with the writer, TMetricsCollector::AddResults.
 */
#include "uMetricSeries.h"

#include "uIPv6Text.h"

std::string MetricIPLabel(const QString& AIP) {
  // Longer than any address with a zone: a name, kept without a copy into the parser.
  constexpr qsizetype kLongestAddress = qsizetype(MaxIPv6TextLength) + 2 + 16;
  if (!AIP.contains(u':') || AIP.size() > kLongestAddress) return AIP.toStdString();
  const bool bracketed = AIP.startsWith(u'[') && AIP.endsWith(u']');
  const QString address = bracketed ? AIP.mid(1, AIP.size() - 2) : AIP;
  const std::string compressed = CompressedIPv6(address.toStdString());
  // An empty result falls back to the text as typed, brackets included.
  return compressed.empty() ? AIP.toStdString() : compressed;
}

// LabelText is built from Host and IP, so both must stay declared before it: members are
// initialised in declaration order.
TMetricSeries::TMetricSeries(const QString& AIP, const QString& AHost)
    : IPText(AIP),
      HostText(AHost),
      IP(MetricIPLabel(AIP)),
      Host(AHost.toStdString()),
      LabelText("host=\"" + EscapeLabelValue(Host) + "\",ip=\"" + EscapeLabelValue(IP) + "\"") {}

TMetricReading ReadSeries(const TMetricSeries& ASeries) {
  TMetricReading reading;
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i <= kMetricBucketCount; ++i) {
    // The acquire pairs with the release in AddResults: whoever sees an answer here also sees its
    // request below. Counts of 3, 0, 2 become 3, 3, 5.
    cumulative += ASeries.Buckets[i].load(std::memory_order_acquire);
    reading.Cumulative[i] = cumulative;
  }
  reading.SumMicros = ASeries.SumMicros.load(std::memory_order_relaxed);
  reading.Requests = ASeries.Requests.load(std::memory_order_relaxed);
  reading.Up = ASeries.Up.load(std::memory_order_relaxed);
  reading.Ttl = ASeries.Ttl.load(std::memory_order_relaxed);
  reading.StateChanges = ASeries.StateChanges.load(std::memory_order_relaxed);
  reading.LastChangeMs = ASeries.LastChangeMs.load(std::memory_order_relaxed);
  return reading;
}

std::string EscapeLabelValue(const std::string& AValue) {
  std::string escaped;
  escaped.reserve(AValue.size());
  // Going byte by byte is fine for UTF-8, where the bytes of a multi-byte character are never
  // ASCII.
  for (const char c : AValue) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '"': escaped += "\\\""; break;
      case '\n': escaped += "\\n"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}
