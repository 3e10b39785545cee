/*
 * Ties the metrics to the scan: signals of the scan and the recorder feed the collector, and an
 * endpoint serves it. ExporterForOption makes the exporter from the option's text. A null result
 * with an empty AError means metrics are off; with a text in AError, they could not be served.
 */
#include "uMetricsExporter.h"

#include "uHistoryRecorder.h"
#include "uPingList.h"
#include "uScanCycle.h"
#include "uSettings.h"

std::vector<TMetricLabels> LabelsOf(const TPingList& AList) {
  std::vector<TMetricLabels> labels;
  labels.reserve(static_cast<std::size_t>(AList.Count()));
  for (std::int32_t i = 0; i < AList.Count(); ++i) {
    const TPingItem& item = *AList.GetItem(i);
    labels.push_back({item.IP, item.Name()});
  }
  return labels;
}

QString MetricsNotServed(const QString& AReason) {
  return QStringLiteral("Metrics are not served: %1.").arg(AReason);
}

std::unique_ptr<TMetricsExporter> ExporterForOption(TScanCycle& AScan, THistoryRecorder& ARecorder,
                                                    const QString& AListen, QString& AError) {
  AError.clear();
  if (AListen.trimmed().isEmpty()) return nullptr;
  QString reason;
  const std::optional<TListenAddress> address = ParseListenAddress(AListen.trimmed(), reason);
  // A refused address leaves its reason from the parser, a failed listen throws from the
  // constructor; both end in the same message below.
  try {
    if (address) return std::make_unique<TMetricsExporter>(AScan, ARecorder, *address);
  } catch (const EMetricsError& error) {
    reason = QString::fromUtf8(error.what());
  }
  AError = MetricsNotServed(reason);
  return nullptr;
}

TMetricsExporter::TMetricsExporter(TScanCycle& AScan, THistoryRecorder& ARecorder, const TListenAddress& AAddress,
                                   QObject* AParent)
    : QObject(AParent), fScan(AScan), fCollector(std::make_shared<TMetricsCollector>(OSTAVEL_VERSION)) {
  // Comes before the endpoint, so that the first scrape already finds the devices.
  SyncDevices();
  // May throw, at which point no signal is connected yet.
  fEndpoint = std::make_unique<TMetricsEndpoint>(AAddress, fCollector);
  // With this object as context the slots run in its thread, which must be the scan's, as the
  // collector's writers are for that thread only.
  connect(&AScan.Events(), &TScanEvents::PingResults, this,
          [this](const TPingOutcomes& AOutcomes) { fCollector->AddResults(AOutcomes); });
  connect(&AScan.Events(), &TScanEvents::RoundFinished, this, [this](std::int64_t AMicros) {
    fCollector->SetRoundDuration(AMicros);
    SyncDevices();
  });
  connect(&ARecorder, &THistoryRecorder::VerdictChanged, this,
          [this](std::uint64_t, const THistoryEvent& AEvent) { fCollector->AddVerdictChange(AEvent); });
  connect(&ARecorder, &THistoryRecorder::VerdictRestored, this,
          [this](std::uint64_t, const THistoryEvent& AEvent) { fCollector->RestoreVerdict(AEvent); });
}

TMetricsExporter::~TMetricsExporter() {
  // The endpoint goes first: no scrape reads the collector afterwards.
  fEndpoint.reset();
}

void TMetricsExporter::SyncDevices() {
  const TSettings* settings = fScan.Settings();
  // Without settings the empty list drops every series.
  fCollector->SetDevices(settings ? LabelsOf(settings->PingList) : std::vector<TMetricLabels>{});
}
