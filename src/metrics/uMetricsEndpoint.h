// The HTTP endpoint Prometheus scrapes: prometheus-cpp's exposer on the given address, serving
// GET /metrics (gzip when the scraper accepts it) and a small page at /; every other path is
// 404 and every other method 405, before the exposer sees the request. /metrics is written in
// chunks as the text is made (uMetricsText.h) rather than built whole first. Its threads are
// its own: nothing here ever runs on the scan's thread.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "uListenAddress.h"

namespace prometheus {
class Exposer;
}  // namespace prometheus
class TMetricsCollector;

class EMetricsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMetricsEndpoint {
 public:
  // Listens at once; raises EMetricsError with the reason when it cannot (port taken, no such
  // address). ACollector is served until the endpoint is destroyed.
  TMetricsEndpoint(const TListenAddress& AAddress, std::shared_ptr<TMetricsCollector> ACollector);
  // Stops listening and waits for the requests under way.
  ~TMetricsEndpoint();
  TMetricsEndpoint(const TMetricsEndpoint&) = delete;
  TMetricsEndpoint& operator=(const TMetricsEndpoint&) = delete;

  // The port listened on (the one chosen when the address asked for port 0).
  std::uint16_t Port() const;
  const TListenAddress& Address() const { return fAddress; }

 private:
  TListenAddress fAddress;
  std::shared_ptr<TMetricsCollector> fCollector;
  std::unique_ptr<prometheus::Exposer> fExposer;
  std::uint16_t fPort = 0;
};

// The text of the page at /.
QString MetricsIndexPage();
