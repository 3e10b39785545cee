#include "uMetricsEndpoint.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/exposer.h>

#include <malloc.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two workers: a scrape in progress never blocks the next, and a flood of connections waits
// in the queue instead of costing threads.
constexpr const char* kThreads = "2";
constexpr const char* kRequestTimeoutMs = "10000";
// Request line and headers together; civetweb answers larger requests with an error.
constexpr const char* kMaxRequestBytes = "16384";
constexpr const char* kConnectionQueue = "64";

void Reply(mg_connection* AConnection, int AStatus, const char* AReason, const std::string& ABody,
           const char* AExtraHeader = "") {
  mg_printf(AConnection,
            "HTTP/1.1 %d %s\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %zu\r\n%s"
            "Connection: close\r\n\r\n",
            AStatus, AReason, ABody.size(), AExtraHeader);
  mg_write(AConnection, ABody.data(), ABody.size());
}

// civetweb's first look at every request: returns 0 to let the exposer answer, else the
// status this hook answered with.
int FilterRequest(mg_connection* AConnection) {
  const mg_request_info* info = mg_get_request_info(AConnection);
  const char* uri = info->local_uri != nullptr ? info->local_uri : "";
  const bool metrics = std::strcmp(uri, "/metrics") == 0;
  const bool index = std::strcmp(uri, "/") == 0;
  if (!metrics && !index) {
    Reply(AConnection, 404, "Not Found", "Not found.\n");
    return 404;
  }
  if (std::strcmp(info->request_method, "GET") != 0) {
    Reply(AConnection, 405, "Method Not Allowed", "Only GET.\n", "Allow: GET\r\n");
    return 405;
  }
  if (metrics) return 0;
  Reply(AConnection, 200, "OK", MetricsIndexPage().toStdString());
  return 200;
}

// civetweb's listener thread notices the stop only when its poll ends, after a second or two
// with nothing to accept; a connection ends the poll at once.
constexpr auto kWakeEvery = std::chrono::milliseconds(20);
constexpr int kMaxWakes = 100;

void ConnectOnce(const TListenAddress& AAddress, std::uint16_t APort) {
  QString host = AAddress.Address;
  if (host == u"0.0.0.0") host = QStringLiteral("127.0.0.1");
  if (host == u"::") host = QStringLiteral("::1");
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.toLatin1().constData(), std::to_string(APort).c_str(), &hints, &found) != 0) return;
  const int socket = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket >= 0) {
    ::connect(socket, found->ai_addr, found->ai_addrlen);
    ::close(socket);
  }
  ::freeaddrinfo(found);
}

// A scrape of thousands of devices builds tens of megabytes and frees them; handed back to the
// system at once, they do not stay in the resident set until the next scrape.
void AfterRequest(const mg_connection*, int) { malloc_trim(0); }

const CivetCallbacks& Callbacks() {
  static const CivetCallbacks callbacks = [] {
    CivetCallbacks c;  // all empty
    c.begin_request = FilterRequest;
    c.end_request = AfterRequest;
    return c;
  }();
  return callbacks;
}

}  // namespace

QString MetricsIndexPage() {
  return QStringLiteral(
      "<!DOCTYPE html>\n<html><head><title>Ostavel</title></head><body>\n"
      "<h1>Ostavel</h1>\n<p><a href=\"/metrics\">Metrics</a></p>\n</body></html>\n");
}

TMetricsEndpoint::TMetricsEndpoint(const TListenAddress& AAddress, std::shared_ptr<prometheus::Collectable> ACollectable)
    : fAddress(AAddress), fCollectable(std::move(ACollectable)) {
  // Debian builds civetweb without IPv6; its own error would only say it could not bind.
  constexpr unsigned kFeatureIPv6 = 8;
  if (AAddress.IsIPv6() && mg_check_feature(kFeatureIPv6) == 0)
    throw EMetricsError("Cannot listen on " + AAddress.ToString().toStdString() +
                        ": the web server was built without IPv6");
  std::vector<std::string> options{"listening_ports", AAddress.ToString().toStdString(),
                                   "num_threads", kThreads,
                                   "request_timeout_ms", kRequestTimeoutMs,
                                   "max_request_size", kMaxRequestBytes,
                                   "connection_queue", kConnectionQueue,
                                   "enable_keep_alive", "no"};
  try {
    fExposer = std::make_unique<prometheus::Exposer>(std::move(options), &Callbacks());
  } catch (const std::exception& error) {
    throw EMetricsError("Cannot listen on " + AAddress.ToString().toStdString() + ": " + error.what());
  }
  fExposer->RegisterCollectable(fCollectable);
}

TMetricsEndpoint::~TMetricsEndpoint() {
  const std::uint16_t port = Port();
  std::atomic<bool> stopped{false};
  std::thread waker([this, port, &stopped] {
    for (int i = 0; i < kMaxWakes && !stopped.load(); ++i) {
      std::this_thread::sleep_for(kWakeEvery);
      if (!stopped.load()) ConnectOnce(fAddress, port);
    }
  });
  fExposer.reset();
  stopped.store(true);
  waker.join();
}

std::uint16_t TMetricsEndpoint::Port() const {
  const std::vector<int> ports = fExposer->GetListeningPorts();
  return ports.empty() ? 0 : static_cast<std::uint16_t>(ports.front());
}
