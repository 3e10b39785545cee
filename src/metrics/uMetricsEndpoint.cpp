#include "uMetricsEndpoint.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/exposer.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "uAcceptEncoding.h"
#include "uGzipWriter.h"
#include "uMetricsCollector.h"
#include "uMetricsText.h"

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

// The collector each listening port serves. The hooks are the server's, shared by every
// endpoint of the process; a request finds its endpoint by the port it came in on.
class TStreams {
 public:
  void Add(int APort, std::shared_ptr<const TMetricsCollector> ACollector) {
    const std::lock_guard lock(fLock);
    fByPort[APort] = std::move(ACollector);
  }
  void Remove(int APort, const TMetricsCollector* ACollector) {
    const std::lock_guard lock(fLock);
    const auto it = fByPort.find(APort);
    if (it != fByPort.end() && it->second.get() == ACollector) fByPort.erase(it);
  }
  std::shared_ptr<const TMetricsCollector> Find(int APort) {
    const std::lock_guard lock(fLock);
    const auto it = fByPort.find(APort);
    return it == fByPort.end() ? nullptr : it->second;
  }

 private:
  std::mutex fLock;
  std::unordered_map<int, std::shared_ptr<const TMetricsCollector>> fByPort;
};

TStreams& Streams() {
  static TStreams streams;
  return streams;
}

// One piece of a chunked body; false once the scraper has gone.
bool SendChunk(mg_connection* AConnection, std::string_view APiece) {
  char size[24];
  const int length = std::snprintf(size, sizeof size, "%zx\r\n", APiece.size());
  return mg_write(AConnection, size, static_cast<std::size_t>(length)) > 0 &&
         mg_write(AConnection, APiece.data(), APiece.size()) > 0 && mg_write(AConnection, "\r\n", 2) > 0;
}

// The page in chunks as it is written, compressed on the way when asked: however many devices,
// the scrape holds one slice. A page cut short lacks the last chunk, so the scraper knows.
void StreamMetrics(mg_connection* AConnection, const TMetricsCollector& ACollector, bool AGzip) {
  mg_printf(AConnection,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n%s"
            "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
            AGzip ? "Content-Encoding: gzip\r\n" : "");
  const TMetricsTextSink send = [AConnection](std::string_view APiece) { return SendChunk(AConnection, APiece); };
  bool whole = false;
  if (AGzip) {
    TGzipWriter zip(send);
    whole = WriteMetricsText(ACollector, [&zip](std::string_view AText) { return zip.Write(AText); }) && zip.Finish();
  } else {
    whole = WriteMetricsText(ACollector, send);
  }
  if (whole) mg_write(AConnection, "0\r\n\r\n", 5);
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
  if (index) {
    Reply(AConnection, 200, "OK", MetricsIndexPage().toStdString());
    return 200;
  }
  // Until the endpoint has named its port, the exposer's own handler answers.
  const std::shared_ptr<const TMetricsCollector> collector = Streams().Find(info->server_port);
  if (!collector) return 0;
  const char* encodings = mg_get_header(AConnection, "Accept-Encoding");
  try {
    StreamMetrics(AConnection, *collector, encodings != nullptr && AcceptsGzip(encodings));
  } catch (const std::exception&) {
    // Out of memory mid-page: the page ends without its last chunk, and nothing leaves
    // through the web server's C frames.
  }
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

const CivetCallbacks& Callbacks() {
  static const CivetCallbacks callbacks = [] {
    CivetCallbacks c;  // all empty
    c.begin_request = FilterRequest;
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

TMetricsEndpoint::TMetricsEndpoint(const TListenAddress& AAddress, std::shared_ptr<TMetricsCollector> ACollector)
    : fAddress(AAddress), fCollector(std::move(ACollector)) {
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
  fExposer->RegisterCollectable(fCollector);
  fPort = Port();
  Streams().Add(fPort, fCollector);
}

TMetricsEndpoint::~TMetricsEndpoint() {
  Streams().Remove(fPort, fCollector.get());
  const std::uint16_t port = fPort;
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
