#include "uMetricsCollector.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QtGlobal>

namespace {

constexpr std::size_t kBucketCount = TMetricsCollector::kBucketMicros.size();
constexpr double kMicrosPerSecond = 1e6;

std::string LabelKey(const QString& AIP, const QString& AHost) {
  // A NUL cannot be typed into either field, so the pair is told apart unambiguously.
  std::string key = AIP.toStdString();
  key.push_back('\0');
  key += AHost.toStdString();
  return key;
}

std::size_t BucketOf(std::int64_t AMicros) {
  std::size_t i = 0;
  while (i < kBucketCount && AMicros > TMetricsCollector::kBucketMicros[i]) ++i;
  return i;  // kBucketCount: above the last bound, counted only by +Inf
}

prometheus::MetricFamily Family(const char* AName, const char* AHelp, prometheus::MetricType AType,
                                std::size_t AReserve) {
  prometheus::MetricFamily family;
  family.name = AName;
  family.help = AHelp;
  family.type = AType;
  family.metric.reserve(AReserve);
  return family;
}

}  // namespace

struct TMetricsCollector::TSeries {
  QString IPText;  // the scan thread's, to match devices without building keys
  QString HostText;
  std::string IP;
  std::string Host;
  // Requests are counted before the answer's bucket, and a scrape reads the buckets before
  // the requests, so requests - count (the loss) is never negative.
  std::atomic<std::uint64_t> Requests{0};
  std::array<std::atomic<std::uint64_t>, kBucketCount + 1> Buckets{};
  std::atomic<std::int64_t> SumMicros{0};
  std::atomic<std::int32_t> Up{-1};   // -1 while the verdict is unknown
  std::atomic<std::int32_t> Ttl{-1};  // -1 before the first echo answer
  std::atomic<std::uint64_t> StateChanges{0};
  std::atomic<std::int64_t> LastChangeMs{-1};

  std::vector<prometheus::ClientMetric::Label> Labels() const { return {{"host", Host}, {"ip", IP}}; }
};

TMetricsCollector::TMetricsCollector(std::string AVersion) : fVersion(std::move(AVersion)) { Publish(); }

TMetricsCollector::~TMetricsCollector() = default;

TMetricsCollector::TSeries& TMetricsCollector::SeriesFor(const QString& AIP, const QString& AHost, bool& ACreated) {
  std::shared_ptr<TSeries>& slot = fByKey[LabelKey(AIP, AHost)];
  if (!slot) {
    slot = std::make_shared<TSeries>();
    slot->IPText = AIP;
    slot->HostText = AHost;
    slot->IP = AIP.toStdString();
    slot->Host = AHost.toStdString();
    fOrder.push_back(slot);
    ACreated = true;
  }
  return *slot;
}

TMetricsCollector::TSeries& TMetricsCollector::SeriesOf(const TPingOutcome& AOutcome, bool& ACreated) {
  std::shared_ptr<TSeries>& cached = fByDevice[AOutcome.DeviceId];
  // A device renamed or readdressed since has another series.
  if (!cached || cached->IPText != AOutcome.IP || cached->HostText != AOutcome.Name)
    cached = fByKey[LabelKey(AOutcome.IP, AOutcome.Name)];
  if (!cached) {
    SeriesFor(AOutcome.IP, AOutcome.Name, ACreated);
    cached = fByKey[LabelKey(AOutcome.IP, AOutcome.Name)];
  }
  return *cached;
}

// Whether the series are those of ADevices already, in their order: each round's check costs
// comparisons only.
bool TMetricsCollector::ListedAsIs(const std::vector<TMetricLabels>& ADevices) const {
  if (ADevices.size() != fOrder.size()) return false;
  for (std::size_t i = 0; i < ADevices.size(); ++i)
    if (ADevices[i].IP != fOrder[i]->IPText || ADevices[i].Host != fOrder[i]->HostText) return false;
  return true;
}

void TMetricsCollector::SetDevices(const std::vector<TMetricLabels>& ADevices) {
  if (ListedAsIs(ADevices)) return;
  fByDevice.clear();  // may name series that go now
  std::unordered_map<std::string, std::shared_ptr<TSeries>> kept;
  TSeriesList order;
  kept.reserve(ADevices.size());
  order.reserve(ADevices.size());
  for (const TMetricLabels& device : ADevices) {
    std::string key = LabelKey(device.IP, device.Host);
    if (kept.count(key)) continue;  // shares the series listed before it
    std::shared_ptr<TSeries> series;
    if (const auto it = fByKey.find(key); it != fByKey.end()) {
      series = it->second;
    } else {
      series = std::make_shared<TSeries>();
      series->IPText = device.IP;
      series->HostText = device.Host;
      series->IP = device.IP.toStdString();
      series->Host = device.Host.toStdString();
    }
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
    series.Requests.fetch_add(1, std::memory_order_relaxed);
    if (!outcome.Online) continue;
    const std::int64_t micros = std::max<std::int64_t>(outcome.RoundTripMicros, 0);
    series.SumMicros.fetch_add(micros, std::memory_order_relaxed);
    series.Buckets[BucketOf(micros)].fetch_add(1, std::memory_order_release);
    if (outcome.TimeToLive >= 0) series.Ttl.store(outcome.TimeToLive, std::memory_order_relaxed);
  }
  if (created) Publish();
}

void TMetricsCollector::AddVerdictChange(const THistoryEvent& AEvent) {
  bool created = false;
  TSeries& series = SeriesFor(AEvent.Target, AEvent.Name, created);
  const std::int32_t up = AEvent.NewState == VerdictName(TVerdict::Up)     ? 1
                          : AEvent.NewState == VerdictName(TVerdict::Down) ? 0
                                                                           : -1;
  series.Up.store(up, std::memory_order_relaxed);
  series.StateChanges.fetch_add(1, std::memory_order_relaxed);
  series.LastChangeMs.store(AEvent.At, std::memory_order_relaxed);
  if (created) Publish();
}

void TMetricsCollector::SetRoundDuration(std::int64_t AMicroseconds) {
  fRoundMicros.store(AMicroseconds, std::memory_order_relaxed);
}

void TMetricsCollector::Publish() {
  auto snapshot = std::make_shared<const TSeriesList>(fOrder);
  const std::lock_guard lock(fPublishLock);
  fPublished = std::move(snapshot);
}

std::vector<prometheus::MetricFamily> TMetricsCollector::Collect() const {
  std::shared_ptr<const TSeriesList> series;
  {
    const std::lock_guard lock(fPublishLock);
    series = fPublished;
  }
  using prometheus::MetricType;
  const std::size_t n = series->size();
  auto info = Family("ostavel_build_info", "The monitor's version; always 1.", MetricType::Gauge, 1);
  auto round = Family("ostavel_round_duration_seconds", "How long the last round over every device took.",
                      MetricType::Gauge, 1);
  auto up = Family("ostavel_up", "The device's verdict: 1 up, 0 down; absent while unknown.", MetricType::Gauge, n);
  auto requests = Family("ostavel_requests_total", "Echo requests sent to the device.", MetricType::Counter, n);
  auto duration = Family("ostavel_response_duration_seconds",
                         "Round trips of answered requests; loss is requests minus this count.",
                         MetricType::Histogram, n);
  auto ttl = Family("ostavel_response_ttl", "The TTL (IPv6: hop limit) of the last echo answer.",
                    MetricType::Gauge, n);
  auto changes = Family("ostavel_state_changes_total", "Changes of the device's verdict.", MetricType::Counter, n);
  auto lastChange = Family("ostavel_last_change_timestamp_seconds", "When the device's verdict last changed.",
                           MetricType::Gauge, n);

  prometheus::ClientMetric build;
  build.label = {{"version", fVersion}, {"qt", qVersion()}};
  build.gauge.value = 1;
  info.metric.push_back(std::move(build));
  if (const std::int64_t micros = fRoundMicros.load(std::memory_order_relaxed); micros >= 0) {
    prometheus::ClientMetric metric;
    metric.gauge.value = static_cast<double>(micros) / kMicrosPerSecond;
    round.metric.push_back(std::move(metric));
  }

  for (const std::shared_ptr<TSeries>& s : *series) {
    const auto labels = s->Labels();
    prometheus::ClientMetric histogram;
    histogram.label = labels;
    histogram.histogram.bucket.resize(kBucketCount + 1);
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i <= kBucketCount; ++i) {
      cumulative += s->Buckets[i].load(std::memory_order_acquire);
      histogram.histogram.bucket[i].cumulative_count = cumulative;
      histogram.histogram.bucket[i].upper_bound = i < kBucketCount
                                                      ? static_cast<double>(kBucketMicros[i]) / kMicrosPerSecond
                                                      : std::numeric_limits<double>::infinity();
    }
    histogram.histogram.sample_count = cumulative;
    histogram.histogram.sample_sum =
        static_cast<double>(s->SumMicros.load(std::memory_order_relaxed)) / kMicrosPerSecond;

    prometheus::ClientMetric sent;
    sent.label = labels;
    sent.counter.value = static_cast<double>(s->Requests.load(std::memory_order_relaxed));
    requests.metric.push_back(std::move(sent));
    duration.metric.push_back(std::move(histogram));

    if (const std::int32_t value = s->Up.load(std::memory_order_relaxed); value >= 0) {
      prometheus::ClientMetric metric;
      metric.label = labels;
      metric.gauge.value = value;
      up.metric.push_back(std::move(metric));
    }
    if (const std::int32_t value = s->Ttl.load(std::memory_order_relaxed); value >= 0) {
      prometheus::ClientMetric metric;
      metric.label = labels;
      metric.gauge.value = value;
      ttl.metric.push_back(std::move(metric));
    }
    prometheus::ClientMetric changed;
    changed.label = labels;
    changed.counter.value = static_cast<double>(s->StateChanges.load(std::memory_order_relaxed));
    changes.metric.push_back(std::move(changed));
    if (const std::int64_t at = s->LastChangeMs.load(std::memory_order_relaxed); at >= 0) {
      prometheus::ClientMetric metric;
      metric.label = labels;
      metric.gauge.value = static_cast<double>(at) / 1000.0;
      lastChange.metric.push_back(std::move(metric));
    }
  }

  std::vector<prometheus::MetricFamily> families;
  families.reserve(8);
  for (auto* family : {&info, &round, &up, &requests, &duration, &ttl, &changes, &lastChange})
    families.push_back(std::move(*family));
  return families;
}
