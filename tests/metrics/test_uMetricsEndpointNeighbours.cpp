// The endpoint beside hostile neighbours on loopback: idle, dripping, half-sent and oversized
// requests, more connections than it keeps, scrapers that stop reading a large page. Scrapes
// are answered meanwhile and the neighbours are closed. Also HEAD, HTTP/1.0, keep-alive and a
// taken port. The waits are bounded guards against a hang, never speed claims.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "uHttpServer.h"
#include "uMetricsCollector.h"
#include "uMetricsEndpoint.h"

namespace {

constexpr int kGuardMs = 5000;
const std::string kSeries = R"(ostavel_requests_total{host="loop",ip="127.0.0.1"} )";

// One client connection, every wait bounded.
class TClient {
 public:
  explicit TClient(std::uint16_t APort, const char* AFrom = "127.0.0.1")
      : fFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, AFrom, &address.sin_addr);
    ::bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    address.sin_port = htons(APort);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    fConnected = ::connect(fFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TClient() {
    if (fFd >= 0) ::close(fFd);
  }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  bool Connected() const { return fConnected; }
  int Fd() const { return fFd; }
  bool Send(const std::string& AData) {
    return ::send(fFd, AData.data(), AData.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(AData.size());
  }
  // Reads until AEnough says the bytes hold what is wanted, the peer closes or the guard passes.
  bool ReadUntil(const std::function<bool(const std::string&)>& AEnough, int AGuardMs = kGuardMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AGuardMs);
    while (!AEnough(fIn)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fFd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[65536];
      const ssize_t count = ::recv(fFd, buffer, sizeof buffer, 0);
      if (count <= 0) {
        fClosed = true;
        return AEnough(fIn);
      }
      fIn.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
  }
  // One reply: its head, then the body its head announces (none for HEAD).
  THttpReply ReadReply(bool AHead = false) {
    THttpReply reply;
    if (!ReadUntil([](const std::string& AIn) { return AIn.find("\r\n\r\n") != std::string::npos; })) return reply;
    const std::size_t headEnd = fIn.find("\r\n\r\n") + 4;
    reply.Headers = fIn.substr(0, headEnd - 4);
    reply.Status = std::atoi(fIn.c_str() + 9);
    reply.Chunked = reply.Headers.find("\r\nTransfer-Encoding: chunked") != std::string::npos;
    const std::size_t length = ContentLength(reply.Headers);
    std::size_t end = headEnd;
    if (AHead) {
      // no body, whatever the head says
    } else if (reply.Chunked) {
      reply.Whole = ReadUntil([headEnd](const std::string& AIn) { return AIn.find("\r\n0\r\n\r\n", headEnd) != std::string::npos; });
      end = reply.Whole ? fIn.find("\r\n0\r\n\r\n", headEnd) + 7 : fIn.size();
      reply.Body = DechunkedOne(fIn.substr(headEnd, end - headEnd));
    } else if (length != std::string::npos) {
      reply.Whole = ReadUntil([headEnd, length](const std::string& AIn) { return AIn.size() >= headEnd + length; });
      end = std::min(fIn.size(), headEnd + length);
      reply.Body = fIn.substr(headEnd, end - headEnd);
    } else {
      ReadUntil([](const std::string&) { return false; });  // to the end of the connection
      end = fIn.size();
      reply.Body = fIn.substr(headEnd);
    }
    fIn.erase(0, end);
    return reply;
  }
  // Whether the endpoint closed the connection (what it sent before is dropped).
  bool ClosedByPeer(int AGuardMs = kGuardMs) {
    ReadUntil([this](const std::string&) { return fClosed; }, AGuardMs);
    return fClosed;
  }
  const std::string& Received() const { return fIn; }

  static std::size_t ContentLength(const std::string& AHeaders) {
    const std::size_t at = AHeaders.find("\r\nContent-Length: ");
    return at == std::string::npos ? std::string::npos : std::strtoull(AHeaders.c_str() + at + 18, nullptr, 10);
  }

 private:
  // The chunked body as the endpoint sends it: the whole page in chunks.
  static std::string DechunkedOne(const std::string& ABody) {
    std::string data;
    for (std::size_t at = 0; at < ABody.size();) {
      const std::size_t lineEnd = ABody.find("\r\n", at);
      if (lineEnd == std::string::npos) break;
      const std::size_t size = std::strtoull(ABody.c_str() + at, nullptr, 16);
      if (size == 0) break;
      data.append(ABody, lineEnd + 2, size);
      at = lineEnd + 2 + size + 2;
    }
    return data;
  }

  int fFd;
  bool fConnected = false;
  bool fClosed = false;
  std::string fIn;
};

class MetricsEndpointNeighbours : public testing::Test {
 protected:
  void SetUp() override {
    fCollector = std::make_shared<TMetricsCollector>("9.9");
    SetDeviceCount(0);
    fEndpoint = std::make_unique<TMetricsEndpoint>(TListenAddress{"127.0.0.1", 0}, fCollector);
    fPort = fEndpoint->Port();
    ASSERT_NE(fPort, 0);
  }

  // "loop" at 127.0.0.1 with one result, after AOthers devices more.
  void SetDeviceCount(int AOthers) {
    std::vector<TMetricLabels> devices;
    for (int i = 0; i < AOthers; ++i) devices.push_back({QStringLiteral("10.3.%1.%2").arg(i / 256).arg(i % 256), "d"});
    devices.push_back({"127.0.0.1", "loop"});
    fCollector->SetDevices(devices);
    TPingOutcome outcome;
    outcome.IP = "127.0.0.1";
    outcome.Name = "loop";
    outcome.Online = true;
    outcome.RoundTripMicros = 42;
    fCollector->AddResults({outcome});
  }

  void ExpectScrapeAnswered(const std::string& AWhile) {
    const THttpReply reply = SendRaw(fPort, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", kGuardMs);
    EXPECT_EQ(reply.Status, 200) << "while " << AWhile;
    EXPECT_NE(reply.Body.find(kSeries), std::string::npos) << "while " << AWhile;
  }

  std::vector<std::unique_ptr<TClient>> Open(int ACount, const char* AFrom = "127.0.0.1") {
    std::vector<std::unique_ptr<TClient>> clients;
    for (int i = 0; i < ACount; ++i) clients.push_back(std::make_unique<TClient>(fPort, AFrom));
    return clients;
  }

  std::shared_ptr<TMetricsCollector> fCollector;
  std::unique_ptr<TMetricsEndpoint> fEndpoint;
  std::uint16_t fPort = 0;
};

struct TNeighbourCase {
  const char* Title;
  int Count;
  std::string Sends;  // sent at once; none: the connection stays idle
  bool Drips;         // then one more header byte each 100 ms, until closed
};

TEST_F(MetricsEndpointNeighbours, ScrapesAreAnsweredWhileNeighboursHoldConnectionsAndTheyAreClosed) {
  const std::string oversized = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(MaxHttpRequestBytes + 4096, 'b');
  const TNeighbourCase cases[] = {
      {"idle connections", 200, "", false},
      {"half-sent requests", 50, "GET /metrics HTTP/1.1\r\nHost: x\r\n", false},
      {"oversized requests", 20, oversized, false},
      {"dripping requests", 20, "G", true},
  };
  for (const TNeighbourCase& c : cases) {
    std::vector<std::unique_ptr<TClient>> neighbours = Open(c.Count);
    for (auto& n : neighbours) {
      ASSERT_TRUE(n->Connected()) << c.Title;
      if (!c.Sends.empty()) n->Send(c.Sends);
    }
    std::atomic<bool> done{false};
    std::thread dripper([&] {
      const std::string rest = "ET /metrics HTTP/1.1\r\nHost: x\r\nUser-Agent: " + std::string(200, 'u') + "\r\n\r\n";
      for (std::size_t i = 0; c.Drips && i < rest.size() && !done.load(); ++i) {
        for (auto& n : neighbours) n->Send(rest.substr(i, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    ExpectScrapeAnswered(c.Title);
    int closed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kGuardMs);
    for (auto& n : neighbours) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      closed += n->ClosedByPeer(static_cast<int>(std::max<long long>(left.count(), 1))) ? 1 : 0;
    }
    done.store(true);
    dripper.join();
    EXPECT_EQ(closed, c.Count) << c.Title << " were not closed by the endpoint";
  }
}

TEST_F(MetricsEndpointNeighbours, AnOversizedRequestIsRefusedWithItsStatus) {
  TClient client(fPort);
  client.Send("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(MaxHttpRequestBytes, 'b') + "\r\n\r\n");
  EXPECT_EQ(client.ReadReply().Status, 431);
  EXPECT_TRUE(client.ClosedByPeer());
  ExpectScrapeAnswered("after an oversized request");
}

// More connections than one peer may hold: the oldest idle ones make way, so the endpoint
// keeps a bounded number and a fresh scrape is taken; another peer's connection stays.
TEST_F(MetricsEndpointNeighbours, ConnectionsAreCappedWithoutStarvingAFreshOne) {
  const auto sockets = [] {
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(fds)) {
      char target[64] = {};
      const std::string path = std::string("/proc/self/fd/") + entry->d_name;
      if (::readlink(path.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0) ++count;
    }
    ::closedir(fds);
    return count;
  };
  TClient scraper(fPort, "127.0.0.2");
  ASSERT_TRUE(scraper.Send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(scraper.ReadReply().Status, 200);

  const int before = sockets();
  constexpr int kFlood = static_cast<int>(MaxHttpConnectionsPerPeer) + 64;
  const std::vector<std::unique_ptr<TClient>> flood = Open(kFlood);
  ExpectScrapeAnswered("a peer holds more connections than it may");
  const int held = sockets() - before - kFlood;
  EXPECT_LE(held, static_cast<int>(MaxHttpConnectionsPerPeer) + 1) << "sockets the endpoint keeps open";

  ASSERT_TRUE(scraper.Send("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  const THttpReply second = scraper.ReadReply();
  EXPECT_EQ(second.Status, 200) << "the other peer's connection was closed by the flood";
  EXPECT_NE(second.Body.find(kSeries), std::string::npos);
}

// Scrapers that ask for a page of 16,382 devices and never read it: another scrape is
// answered, and the endpoint stops with them still connected (a hang here is the fault).
TEST_F(MetricsEndpointNeighbours, ScrapersThatStopReadingHoldUpNoOther) {
  SetDeviceCount(16'381);
  std::vector<std::unique_ptr<TClient>> stalled;
  for (int i = 0; i < 2; ++i) {
    auto client = std::make_unique<TClient>(fPort);
    const int small = 4096;
    ::setsockopt(client->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(client->Send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(client->ReadUntil([](const std::string& AIn) { return AIn.find("\r\n\r\n") != std::string::npos; }));
    stalled.push_back(std::move(client));
  }
  ExpectScrapeAnswered("two scrapers have stopped reading");
  ExpectScrapeAnswered("two scrapers have stopped reading, again");
  fEndpoint.reset();
}

struct THeadCase {
  const char* Request;
  const char* Path;
};

// Headers only; a length given is the one GET would give.
TEST_F(MetricsEndpointNeighbours, HeadGetsTheHeadOnly) {
  const THeadCase cases[] = {{"HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "/metrics"},
                             {"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", "/"},
                             {"HEAD /metrics HTTP/1.0\r\n\r\n", "/metrics"}};
  for (const THeadCase& c : cases) {
    TClient client(fPort);
    ASSERT_TRUE(client.Send(c.Request));
    const THttpReply head = client.ReadReply(/*AHead=*/true);
    EXPECT_EQ(head.Status, 200) << c.Request;
    // A body after the head would come before the next reply; ask again to see.
    client.Send(std::string("GET ") + c.Path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    client.ReadUntil([](const std::string&) { return false; }, 1000);
    const std::string after = client.Received();
    EXPECT_TRUE(after.empty() || after.rfind("HTTP/1.1 200", 0) == 0) << c.Request << after.substr(0, 80);
    const std::size_t length = TClient::ContentLength(head.Headers);
    if (length != std::string::npos) {
      EXPECT_EQ(length, Get(fPort, c.Path).Body.size()) << c.Request;
    }
  }
}

TEST_F(MetricsEndpointNeighbours, Http10GetsAPlainPageThatEndsTheConnection) {
  for (const bool gzip : {false, true}) {
    const THttpReply reply = SendRaw(fPort, std::string("GET /metrics HTTP/1.0\r\n") +
                                                (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n");
    ASSERT_EQ(reply.Status, 200);
    EXPECT_FALSE(reply.Chunked) << reply.Headers;
    EXPECT_EQ(TClient::ContentLength(reply.Headers), reply.Body.size()) << reply.Headers;
    EXPECT_NE((gzip ? Gunzip(reply.Body) : reply.Body).find(kSeries), std::string::npos);
  }
}

// Prometheus keeps its connection between scrapes: two requests on one connection, one after
// the other and both at once. One after the other, the first comes after the endpoint has
// taken the connection.
TEST_F(MetricsEndpointNeighbours, KeepAliveServesTwoRequestsOnOneConnection) {
  const std::string first = "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n";
  const std::string second = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (const bool together : {false, true}) {
    TClient client(fPort);
    if (!together) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(client.Send(together ? first + second : first));
    const THttpReply one = client.ReadReply();
    EXPECT_EQ(one.Status, 200);
    EXPECT_EQ(one.Headers.find("Connection: close"), std::string::npos) << one.Headers;
    EXPECT_NE(Gunzip(one.Body).find(kSeries), std::string::npos);
    if (!together) {
      ASSERT_TRUE(client.Send(second));
    }
    const THttpReply two = client.ReadReply();
    EXPECT_EQ(two.Status, 200) << "together: " << together;
    EXPECT_NE(two.Body.find(kSeries), std::string::npos);
    EXPECT_TRUE(client.ClosedByPeer()) << "Connection: close was not honoured";
  }
}

TEST_F(MetricsEndpointNeighbours, APortInUseSaysSo) {
  try {
    TMetricsEndpoint second(TListenAddress{"127.0.0.1", fPort}, fCollector);
    ADD_FAILURE() << "a second endpoint took the port";
  } catch (const EMetricsError& error) {
    EXPECT_EQ(std::string(error.what()), "127.0.0.1:" + std::to_string(fPort) + " is in use");
  }
}

}  // namespace
