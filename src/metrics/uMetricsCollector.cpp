/*
 * Keeps one set of atomics per label pair and gives scrapes a stable list of them. Results find
 * their series through the device id, then the label key; verdicts go by the key alone, and a
 * missing series is created on the spot. Values change in place, while a change of the list is
 * copied and published as a whole. Collect works from the published list alone. Ownership is
 * shared, so a series dropped by SetDevices lives on while a snapshot still holds it.
 */
#include "uMetricsCollector.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QtGlobal>

#include "uMetricFamilies.h"

namespace {

constexpr double kMicrosPerSecond = 1e6;

std::string LabelKey(const QString& AIP, const QString& AHost) {
  // A NUL cannot be typed into either field, so the pair is told apart unambiguously.
  std::string key = MetricIPLabel(AIP);
  key.push_back('\0');
  key += AHost.toStdString();
  return key;
}

// Bounds are inclusive, as Prometheus has them: 200 µs falls in bucket 1, 201 in bucket 2, and
// 4,000,000 in bucket 9, past the last bound.
std::size_t BucketOf(std::int64_t AMicros) {
  std::size_t i = 0;
  while (i < kMetricBucketCount && AMicros > kMetricBucketMicros[i]) ++i;
  return i;  // kMetricBucketCount: above the last bound, counted only by +Inf
}

prometheus::MetricFamily Family(const TMetricFamilyInfo& AInfo, prometheus::MetricType AType, std::size_t AReserve) {
  prometheus::MetricFamily family;
  family.name = AInfo.Name;
  family.help = AInfo.Help;
  family.type = AType;
  family.metric.reserve(AReserve);
  return family;
}

prometheus::ClientMetric Gauge(const std::vector<prometheus::ClientMetric::Label>& ALabels, double AValue) {
  prometheus::ClientMetric metric;
  metric.label = ALabels;
  metric.gauge.value = AValue;
  return metric;
}

prometheus::ClientMetric Counter(const std::vector<prometheus::ClientMetric::Label>& ALabels, std::uint64_t AValue) {
  prometheus::ClientMetric metric;
  metric.label = ALabels;
  metric.counter.value = static_cast<double>(AValue);
  return metric;
}

prometheus::ClientMetric Histogram(const std::vector<prometheus::ClientMetric::Label>& ALabels,
                                   const TMetricReading& AReading) {
  prometheus::ClientMetric metric;
  metric.label = ALabels;
  metric.histogram.bucket.resize(kMetricBucketCount + 1);
  for (std::size_t i = 0; i <= kMetricBucketCount; ++i) {
    metric.histogram.bucket[i].cumulative_count = AReading.Cumulative[i];
    metric.histogram.bucket[i].upper_bound = i < kMetricBucketCount
                                                 ? static_cast<double>(kMetricBucketMicros[i]) / kMicrosPerSecond
                                                 : std::numeric_limits<double>::infinity();
  }
  // The count is the last running total, so it always equals the +Inf bucket. The sum is loaded
  // separately and may already include an answer the buckets don't show yet.
  metric.histogram.sample_count = AReading.Cumulative[kMetricBucketCount];
  metric.histogram.sample_sum = static_cast<double>(AReading.SumMicros) / kMicrosPerSecond;
  return metric;
}

}  // namespace

// Publishing the empty list at once means Snapshot never returns null, even before the first
// SetDevices.
TMetricsCollector::TMetricsCollector(std::string AVersion) : fVersion(std::move(AVersion)) { Publish(); }

TMetricsCollector::~TMetricsCollector() = default;

// ACreated is set but never cleared, so a caller can pass one flag through a whole loop and
// publish once at the end. Until it publishes, scrapes don't see the new series.
TMetricsCollector::TSeries& TMetricsCollector::SeriesFor(const QString& AIP, const QString& AHost, bool& ACreated) {
  std::shared_ptr<TSeries>& slot = fByKey[LabelKey(AIP, AHost)];
  if (!slot) {
    slot = std::make_shared<TSeries>(AIP, AHost);
    fOrder.push_back(slot);
    ACreated = true;
  }
  return *slot;
}

TMetricsCollector::TSeries& TMetricsCollector::SeriesOf(const TPingOutcome& AOutcome, bool& ACreated) {
  // A new id gets an empty slot here, filled below. A device sharing a series that was created
  // from another spelling of its address fails the text comparison each time and finds the same
  // series by key again.
  std::shared_ptr<TSeries>& cached = fByDevice[AOutcome.DeviceId];
  // A device renamed or readdressed since has another series.
  if (!cached || cached->IPText != AOutcome.IP || cached->HostText != AOutcome.Name)
    cached = fByKey[LabelKey(AOutcome.IP, AOutcome.Name)];
  if (!cached) {
    // The lookup above may have left a null entry in fByKey; SeriesFor fills that entry and
    // appends the series to fOrder, so the second lookup finds it.
    SeriesFor(AOutcome.IP, AOutcome.Name, ACreated);
    cached = fByKey[LabelKey(AOutcome.IP, AOutcome.Name)];
  }
  return *cached;
}

// Whether the series are those of ADevices already, in their order: each round's check costs
// comparisons only.
bool TMetricsCollector::ListedAsIs(const std::vector<TMetricLabels>& ADevices) const {
  // Equal sizes also keep the index into fOrder in range. Devices sharing labels make the sizes
  // differ, so such a list is rebuilt on each call, with its series kept.
  if (ADevices.size() != fOrder.size()) return false;
  for (std::size_t i = 0; i < ADevices.size(); ++i)
    if (ADevices[i].IP != fOrder[i]->IPText || ADevices[i].Host != fOrder[i]->HostText) return false;
  return true;
}

void TMetricsCollector::SetDevices(const std::vector<TMetricLabels>& ADevices) {
  if (ListedAsIs(ADevices)) return;
  // A stale entry would still match by text, and results would be counted into a series no longer
  // listed.
  fByDevice.clear();  // may name series that go now
  std::unordered_map<std::string, std::shared_ptr<TSeries>> kept;
  TSeriesList order;
  kept.reserve(ADevices.size());
  order.reserve(ADevices.size());
  for (const TMetricLabels& device : ADevices) {
    std::string key = LabelKey(device.IP, device.Host);
    if (kept.count(key)) continue;  // shares the series listed before it
    std::shared_ptr<TSeries> series;
    // Taking over the existing object carries its counters across the change, so a scraper sees no
    // reset for devices that stay.
    if (const auto it = fByKey.find(key); it != fByKey.end()) {
      series = it->second;
    } else {
      series = std::make_shared<TSeries>(device.IP, device.Host);
    }
    // Goes before the emplace, which moves the series away.
    order.push_back(series);
    kept.emplace(std::move(key), std::move(series));
  }
  fByKey = std::move(kept);
  fOrder = std::move(order);
  Publish();
}

void TMetricsCollector::AddResults(const TPingOutcomes& AOutcomes) {
  bool created = false;
  for (const TPingOutcome& outcome : AOutcomes) {
    TSeries& series = SeriesOf(outcome, created);
    // Counted before the bucket's release increment below, and whether answered or not: a scrape
    // that sees the answer then sees its request too.
    series.Requests.fetch_add(1, std::memory_order_relaxed);
    if (!outcome.Online) continue;
    // A negative time counts as 0, so the histogram's sum never falls.
    const std::int64_t micros = std::max<std::int64_t>(outcome.RoundTripMicros, 0);
    series.SumMicros.fetch_add(micros, std::memory_order_relaxed);
    series.Buckets[BucketOf(micros)].fetch_add(1, std::memory_order_release);
    // An answer without a TTL leaves the last known one in place.
    if (outcome.TimeToLive >= 0) series.Ttl.store(outcome.TimeToLive, std::memory_order_relaxed);
  }
  if (created) Publish();
}

void TMetricsCollector::AddVerdictChange(const THistoryEvent& AEvent) {
  bool created = false;
  // Labels not listed get a series here; the next SetDevices without them drops it again.
  TSeries& series = SeriesFor(AEvent.Target, AEvent.Name, created);
  // Any state other than these two becomes -1, which takes the device out of the up family.
  const std::int32_t up = AEvent.NewState == VerdictName(TVerdict::Up)     ? 1
                          : AEvent.NewState == VerdictName(TVerdict::Down) ? 0
                                                                           : -1;
  series.Up.store(up, std::memory_order_relaxed);
  series.StateChanges.fetch_add(1, std::memory_order_relaxed);
  series.LastChangeMs.store(AEvent.At, std::memory_order_relaxed);
  if (created) Publish();
}

void TMetricsCollector::RestoreVerdict(const THistoryEvent& AEvent) {
  bool created = false;
  TSeries& series = SeriesFor(AEvent.Target, AEvent.Name, created);
  series.Up.store(AEvent.NewState == VerdictName(TVerdict::Up) ? 1 : 0, std::memory_order_relaxed);
  series.LastChangeMs.store(AEvent.At, std::memory_order_relaxed);
  if (created) Publish();
}

void TMetricsCollector::SetRoundDuration(std::int64_t AMicroseconds) {
  fRoundMicros.store(AMicroseconds, std::memory_order_relaxed);
}

void TMetricsCollector::Publish() {
  // Copies pointers, not series, and does so before the lock, so that a scrape is not held up by
  // the copying. A published list is never altered, only replaced.
  auto snapshot = std::make_shared<const TSeriesList>(fOrder);
  const std::lock_guard lock(fPublishLock);
  fPublished = std::move(snapshot);
}

std::shared_ptr<const TMetricSeriesList> TMetricsCollector::Snapshot() const {
  const std::lock_guard lock(fPublishLock);
  return fPublished;
}

std::vector<prometheus::MetricFamily> TMetricsCollector::Collect() const {
  namespace F = MetricFamilies;
  using prometheus::MetricType;
  // Holding the list keeps its series alive to the end, even if SetDevices drops them meanwhile.
  const std::shared_ptr<const TSeriesList> series = Snapshot();
  const std::size_t n = series->size();
  auto info = Family(F::kBuildInfo, MetricType::Gauge, 1);
  auto round = Family(F::kRoundDuration, MetricType::Gauge, 1);
  auto up = Family(F::kUp, MetricType::Gauge, n);
  auto requests = Family(F::kRequests, MetricType::Counter, n);
  auto duration = Family(F::kDuration, MetricType::Histogram, n);
  auto ttl = Family(F::kTtl, MetricType::Gauge, n);
  auto changes = Family(F::kStateChanges, MetricType::Counter, n);
  auto lastChange = Family(F::kLastChange, MetricType::Gauge, n);

  info.metric.push_back(Gauge({{"version", fVersion}, {"qt", qVersion()}}, 1));
  if (const std::int64_t micros = RoundMicros(); micros >= 0)
    round.metric.push_back(Gauge({}, static_cast<double>(micros) / kMicrosPerSecond));
  for (const std::shared_ptr<TSeries>& s : *series) {
    // One reading serves all the families, so a device's requests and its histogram belong
    // together.
    const TMetricReading reading = ReadSeries(*s);
    const std::vector<prometheus::ClientMetric::Label> labels{{"host", s->Host}, {"ip", s->IP}};
    duration.metric.push_back(Histogram(labels, reading));
    requests.metric.push_back(Counter(labels, reading.Requests));
    // An unknown value is left out, as a served -1 would be taken for a measurement.
    if (reading.Up >= 0) up.metric.push_back(Gauge(labels, reading.Up));
    if (reading.Ttl >= 0) ttl.metric.push_back(Gauge(labels, reading.Ttl));
    changes.metric.push_back(Counter(labels, reading.StateChanges));
    if (reading.LastChangeMs >= 0)
      lastChange.metric.push_back(Gauge(labels, static_cast<double>(reading.LastChangeMs) / 1000.0));
  }

  std::vector<prometheus::MetricFamily> families;
  families.reserve(8);
  // The order is that of uMetricFamilies.h. Pointers are listed because the elements of an
  // initializer list are const: families put there directly would be copied, not moved.
  for (auto* family : {&info, &round, &up, &requests, &duration, &ttl, &changes, &lastChange})
    families.push_back(std::move(*family));
  return families;
}
