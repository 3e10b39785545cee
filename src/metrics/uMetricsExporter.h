// The metrics of one scan, served: a collector fed by the scan's results and rounds and by the
// recorder's verdicts, and its endpoint. The window keeps one while MetricsListen is set; the
// headless monitor always does. Devices that left the list lose their series at the end of the
// next round, or at once through SyncDevices.
#pragma once

#include <QObject>

#include <memory>

#include "uListenAddress.h"
#include "uMetricsCollector.h"
#include "uMetricsEndpoint.h"

class TScanCycle;
class THistoryRecorder;
class TPingList;

class TMetricsExporter : public QObject {
  Q_OBJECT
 public:
  // Listens at once: raises EMetricsError when it cannot. Both must outlive the exporter.
  TMetricsExporter(TScanCycle& AScan, THistoryRecorder& ARecorder, const TListenAddress& AAddress,
                   QObject* AParent = nullptr);
  ~TMetricsExporter() override;

  // Series for exactly the scan's listed devices.
  void SyncDevices();
  std::uint16_t Port() const { return fEndpoint->Port(); }
  const TListenAddress& Address() const { return fEndpoint->Address(); }
  TMetricsCollector& Collector() { return *fCollector; }

 private:
  TScanCycle& fScan;
  std::shared_ptr<TMetricsCollector> fCollector;
  std::unique_ptr<TMetricsEndpoint> fEndpoint;
};

// "Metrics are not served: <reason>." — how either front end tells it.
QString MetricsNotServed(const QString& AReason);

// The exporter MetricsListen asks for: null when the option is empty, and null with the reason
// in AError when the address is bad or taken.
std::unique_ptr<TMetricsExporter> ExporterForOption(TScanCycle& AScan, THistoryRecorder& ARecorder,
                                                    const QString& AListen, QString& AError);

// The labels of every listed device, in list order.
std::vector<TMetricLabels> LabelsOf(const TPingList& AList);
