// One scrape of /metrics with 16,382 devices, plain and gzip, over loopback, while a writer
// thread feeds results as rounds of one second would (a round's 16,382 results in bursts of 1024,
// then the rest of the second idle): the median, the
// least and the most of RUNS scrapes, the size served, and how many results went in meanwhile.
// Usage: bench_metrics_scrape [RUNS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "uMetricsCollector.h"
#include "uMetricsEndpoint.h"

namespace {

// Measures how long a metrics endpoint takes to serve its page while its collector is being
// written to. The main thread fills one collector with devices, a first set of results and some
// verdict changes, then opens an endpoint on it. From then on the writer thread adds results to
// that collector while the main thread scrapes over TCP. The two threads also share a stop flag
// and a counter, both atomic. The writer is joined before the figures are printed.
constexpr int kDevices = 16'382;
constexpr int kBurst = 1024;

QString AddressOf(int AIndex) {
  const int n = AIndex + 1;  // 10.80.0.1 .. 10.80.63.254
  return QStringLiteral("10.80.%1.%2").arg(n / 256).arg(n % 256);
}

struct TScrape {
  double Seconds = 0;
  std::size_t Bytes = 0;
  int Status = 0;
};

// The time covers connecting, the server's work and reading to the end. If the connection fails,
// Bytes and Status stay 0 but Seconds is still set.
TScrape ScrapeOnce(std::uint16_t APort, bool AGzip) {
  TScrape scrape;
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(APort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    if (AGzip) request += "Accept-Encoding: gzip\r\n";
    request += "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string head;
    char buffer[1 << 16];
    // Reads until the peer closes, which the Connection: close header asks for; no content length
    // is parsed. Bytes therefore counts the response headers too, and gzip bodies as sent.
    for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      if (head.size() < 16) head.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(count, 16)));
      scrape.Bytes += static_cast<std::size_t>(count);
    }
    // "HTTP/1.1 " takes nine characters, so the three-digit code ends at the twelfth.
    if (head.size() >= 12) scrape.Status = std::atoi(head.c_str() + 9);
  }
  ::close(fd);
  scrape.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return scrape;
}

// Needs at least one scrape. With 7 the median is index 3; an even count takes the upper middle
// one. Size and status are that scrape's alone.
void Report(const char* AName, std::vector<TScrape> AScrapes) {
  std::sort(AScrapes.begin(), AScrapes.end(), [](const TScrape& a, const TScrape& b) { return a.Seconds < b.Seconds; });
  const TScrape& median = AScrapes[AScrapes.size() / 2];
  std::printf("%-6s median %.3f s  min %.3f s  max %.3f s  %zu bytes  status %d\n", AName, median.Seconds,
              AScrapes.front().Seconds, AScrapes.back().Seconds, median.Bytes, median.Status);
}

}  // namespace

int main(int argc, char* argv[]) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  auto collector = std::make_shared<TMetricsCollector>("bench");
  std::vector<TMetricLabels> devices;
  TPingOutcomes outcomes;
  for (int i = 0; i < kDevices; ++i) {
    devices.push_back({AddressOf(i), AddressOf(i)});
    TPingOutcome outcome;
    outcome.IP = AddressOf(i);
    outcome.Name = AddressOf(i);
    outcome.Online = i % 10 != 0;
    outcome.RoundTripMicros = 100 + i % 5000;
    outcome.TimeToLive = 63;
    outcomes.push_back(outcome);
  }
  collector->SetDevices(devices);
  collector->AddResults(outcomes);
  for (int i = 0; i < kDevices; i += 3) {
    THistoryEvent event;
    event.Target = AddressOf(i);
    event.Name = AddressOf(i);
    event.NewState = VerdictName(TVerdict::Up);
    event.At = 1'700'000'000'000;
    collector->AddVerdictChange(event);
  }
  TMetricsEndpoint endpoint(TListenAddress{"127.0.0.1", 0}, collector);

  std::atomic<bool> stop{false};
  std::atomic<long> fed{0};
  std::thread writer([&] {
    while (!stop.load()) {
      // The deadline is set before feeding, so the bursts' own time counts towards the second.
      const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      for (int start = 0; start < kDevices && !stop.load(); start += kBurst) {
        // 15 full bursts cover 15,360 results and the last carries 1022.
        collector->AddResults(outcomes.mid(start, std::min(kBurst, kDevices - start)));
        fed += std::min(kBurst, kDevices - start);
      }
      collector->SetRoundDuration(1'000'000);
      // Short sleeps let the writer notice stop quickly, so join does not wait out the second.
      while (!stop.load() && std::chrono::steady_clock::now() < next)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::vector<TScrape> plain, gzip;
  // Alternating the two kinds spreads both over the same stretch of feeding.
  for (int i = 0; i < runs; ++i) {
    plain.push_back(ScrapeOnce(endpoint.Port(), false));
    gzip.push_back(ScrapeOnce(endpoint.Port(), true));
  }
  stop = true;
  writer.join();
  std::printf("one scrape of /metrics, %d devices, %d runs each, results fed meanwhile: %ld\n", kDevices, runs,
              fed.load());
  Report("plain", plain);
  Report("gzip", gzip);
  return 0;
}
