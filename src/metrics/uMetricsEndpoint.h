// The HTTP endpoint Prometheus scrapes: our own small server (uHttpServer.h) on the given
// address, serving GET and HEAD of /metrics (gzip when the scraper accepts it) and of a small
// page at /; every other path is 404 and every other method 405. /metrics is made whole for
// each scrape and then written as the scraper reads it (uMetricsReply.h). Its thread is its
// own: nothing here ever runs on the scan's thread.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "uListenAddress.h"

class THttpServer;
class TMetricsCollector;

class EMetricsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMetricsEndpoint {
 public:
  // Listens at once; raises EMetricsError with the address and the reason when it cannot
  // ("127.0.0.1:29427 is in use", "127.0.0.1:80 permission denied"). ACollector is served
  // until the endpoint is destroyed.
  TMetricsEndpoint(const TListenAddress& AAddress, std::shared_ptr<TMetricsCollector> ACollector);
  // Stops listening and closes every connection, a reply half-sent or half-made included.
  ~TMetricsEndpoint();
  TMetricsEndpoint(const TMetricsEndpoint&) = delete;
  TMetricsEndpoint& operator=(const TMetricsEndpoint&) = delete;

  // The port listened on (the one chosen when the address asked for port 0).
  std::uint16_t Port() const { return fPort; }
  const TListenAddress& Address() const { return fAddress; }

 private:
  TListenAddress fAddress;
  std::shared_ptr<TMetricsCollector> fCollector;
  std::uint16_t fPort = 0;
  int fListen = -1;
  std::unique_ptr<THttpServer> fServer;  // stops before fListen closes
};

// The text of the page at /.
QString MetricsIndexPage();
