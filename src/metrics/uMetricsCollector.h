// The series Prometheus scrapes, one per device label pair {ip, host}: devices with equal
// labels share one. The scan's thread writes atomics and never waits on a scrape; a scrape
// takes the published list of series under a lock held for a pointer copy, then reads the
// atomics. A series is kept while a device with its labels is listed. /metrics writes the
// snapshot as text a slice at a time (uMetricsText.h); Collect gives the same values as
// prometheus-cpp's families.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "uHistoryTypes.h"
#include "uMetricSeries.h"
#include "uPingOutcome.h"

struct TMetricLabels {
  QString IP;
  QString Host;
};

class TMetricsCollector final : public prometheus::Collectable {
 public:
  explicit TMetricsCollector(std::string AVersion);
  ~TMetricsCollector() override;
  TMetricsCollector(const TMetricsCollector&) = delete;
  TMetricsCollector& operator=(const TMetricsCollector&) = delete;

  // The scan's thread only, from here to SetRoundDuration.
  // Series for exactly these labels from now on: the others vanish, the kept keep their values.
  void SetDevices(const std::vector<TMetricLabels>& ADevices);
  // A result of a device without a series gives it one (the window adds devices between rounds).
  void AddResults(const TPingOutcomes& AOutcomes);
  // The event's Target and Name are the labels.
  void AddVerdictChange(const THistoryEvent& AEvent);
  // A verdict read back from the history at start: the state, but no change counted.
  void RestoreVerdict(const THistoryEvent& AEvent);
  void SetRoundDuration(std::int64_t AMicroseconds);
  std::size_t SeriesCount() const { return fOrder.size(); }

  // Any thread.
  std::vector<prometheus::MetricFamily> Collect() const override;
  // The series listed now, in list order; they stay valid while the caller holds them.
  std::shared_ptr<const TMetricSeriesList> Snapshot() const;
  const std::string& Version() const { return fVersion; }
  // -1 before the first round ended.
  std::int64_t RoundMicros() const { return fRoundMicros.load(std::memory_order_relaxed); }

 private:
  using TSeries = TMetricSeries;
  using TSeriesList = TMetricSeriesList;

  TSeries& SeriesFor(const QString& AIP, const QString& AHost, bool& ACreated);
  // The same through the device's id: no key is built for a device seen before.
  TSeries& SeriesOf(const TPingOutcome& AOutcome, bool& ACreated);
  bool ListedAsIs(const std::vector<TMetricLabels>& ADevices) const;
  void Publish();

  const std::string fVersion;
  std::unordered_map<std::string, std::shared_ptr<TSeries>> fByKey;  // scan thread
  TSeriesList fOrder;                                                // scan thread
  std::unordered_map<std::uint64_t, std::shared_ptr<TSeries>> fByDevice;  // scan thread; a cache
  std::atomic<std::int64_t> fRoundMicros{-1};
  mutable std::mutex fPublishLock;
  std::shared_ptr<const TSeriesList> fPublished;  // guarded by fPublishLock
};
