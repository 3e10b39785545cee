// The endpoint beside hostile neighbours, over loopback:
// - scrape: 1,000 devices, 200 idle connections and 20 that drip one header byte a second, each
//   opened again as soon as the endpoint closes it; a scrape (gzip, as Prometheus asks) every
//   second for SECONDS: the median, the slowest and how many failed.
// - stop: 16,382 devices and two scrapers that asked for the plain page and stopped reading;
//   the time the endpoint takes to stop, RUNS times.
// Usage: bench_metrics_neighbours scrape [SECONDS [PORT]] | stop [RUNS]
// With PORT, the endpoint listens there, so a Prometheus can scrape beside (neighbours_prometheus.sh).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "uMetricsCollector.h"
#include "uMetricsEndpoint.h"

namespace {

using TClock = std::chrono::steady_clock;
// Also the index at which the dripping connections begin in the array of Neighbours.
constexpr int kIdle = 200;
constexpr int kDripping = 20;

// Builds a collector filled once, devices first and then one outcome for each. Every tenth device,
// starting with the first, is offline, so 1,000 devices give 100 offline ones; round trips run
// from 100 up to 5,099 microseconds.
std::shared_ptr<TMetricsCollector> CollectorOf(int ADevices) {
  auto collector = std::make_shared<TMetricsCollector>("bench");
  std::vector<TMetricLabels> devices;
  TPingOutcomes outcomes;
  for (int i = 0; i < ADevices; ++i) {
    const int n = i + 1;
    const QString ip = QStringLiteral("10.80.%1.%2").arg(n / 256).arg(n % 256);
    devices.push_back({ip, ip});
    TPingOutcome outcome;
    outcome.IP = ip;
    outcome.Name = ip;
    outcome.Online = i % 10 != 0;
    outcome.RoundTripMicros = 100 + i % 5000;
    outcomes.push_back(outcome);
  }
  collector->SetDevices(devices);
  collector->AddResults(outcomes);
  return collector;
}

// Answers a connected socket that the caller must close, or -1. A receive buffer has to be set
// before connect, since the window offered to the peer is settled in the handshake.
int Connect(std::uint16_t APort, int AReceiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (AReceiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &AReceiveBuffer, sizeof AReceiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(APort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// 200 idle and 20 dripping connections, each opened again once closed, until AStop.
void Neighbours(std::uint16_t APort, const std::atomic<bool>& AStop, std::atomic<long>& AReopened) {
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nUser-Agent: drip\r\n\r\n";
  // -1 marks a connection that is not open, so the first pass opens them all by the same path as a
  // reopening, and those 220 are in the count too.
  std::vector<int> fds(kIdle + kDripping, -1);
  std::vector<std::size_t> sent(fds.size(), 0);
  auto lastDrip = TClock::now();
  while (!AStop.load()) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i] >= 0) {
        // The poll does not wait. A readable socket whose recv gives 0 or an error has been closed
        // by the endpoint; bytes of a reply are thrown away and the connection is kept.
        pollfd check{fds[i], POLLIN, 0};
        char sink[4096];
        if (::poll(&check, 1, 0) > 0 && ::recv(fds[i], sink, sizeof sink, MSG_DONTWAIT) <= 0) {
          ::close(fds[i]);
          fds[i] = -1;
        }
      }
      if (fds[i] < 0) {
        fds[i] = Connect(APort);
        // A new connection starts the request again from its first byte.
        sent[i] = 0;
        ++AReopened;
      }
    }
    // One byte a second makes the 52-byte request last some 52 seconds if the endpoint lets it.
    // Once it is all sent, the connection stays open and sends nothing more.
    if (TClock::now() - lastDrip >= std::chrono::seconds(1)) {
      lastDrip = TClock::now();
      for (std::size_t i = kIdle; i < fds.size(); ++i)
        if (fds[i] >= 0 && sent[i] < request.size() &&
            ::send(fds[i], request.data() + sent[i], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
          ++sent[i];
    }
    // Keeps the loop from spinning; a closed connection or the stop flag is noticed about 20 ms
    // later at worst, plus the time of a pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const int fd : fds)
    if (fd >= 0) ::close(fd);
}

// One gzip scrape; its seconds, or a negative number when it failed.
double Scrape(std::uint16_t APort) {
  // Taken before connecting, so time spent waiting for the endpoint to accept beside its
  // neighbours is part of the scrape.
  const auto start = TClock::now();
  const int fd = Connect(APort);
  if (fd < 0) return -1;
  // The limit of 10 seconds is for each recv, not for the whole scrape. When it runs out, recv
  // gives -1, the loop ends and the reply is judged as it stands.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[65536];
  for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(count));
  ::close(fd);
  // A 200 status alone is not enough: the reply must also end with the last chunk of a chunked
  // body, so one cut off halfway counts as failed. The gzip data is not unpacked.
  const bool whole = reply.rfind("HTTP/1.1 200", 0) == 0 && reply.size() > 5 && reply.compare(reply.size() - 5, 5, "0\r\n\r\n") == 0;
  if (!whole && std::getenv("BENCH_DEBUG")) std::fprintf(stderr, "failed: %zu bytes, errno %d: %.40s\n", reply.size(), errno, reply.c_str());
  return whole ? std::chrono::duration<double>(TClock::now() - start).count() : -1;
}

int ScrapeBeside(int ASeconds, std::uint16_t APort) {
  TMetricsEndpoint endpoint(TListenAddress{"127.0.0.1", APort}, CollectorOf(1000));
  std::atomic<bool> stop{false};
  std::atomic<long> reopened{0};
  // The thread works on references to stop and reopened, so it has to be joined before this
  // function returns.
  std::thread neighbours([&] { Neighbours(endpoint.Port(), stop, reopened); });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // all open, the first drips sent
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < ASeconds; ++i) {
    // Fixed before the scrape, so scrapes start a second apart however long each takes. One slower
    // than that is followed at once by the next, and the run still makes ASeconds scrapes.
    const auto next = TClock::now() + std::chrono::seconds(1);
    const double seconds = Scrape(endpoint.Port());
    if (seconds < 0) {
      ++failed;
    } else {
      times.push_back(seconds);
    }
    std::this_thread::sleep_until(next);
  }
  stop = true;
  neighbours.join();
  std::sort(times.begin(), times.end());
  std::printf("port %u: 1000 devices, %d idle + %d dripping connections (%ld opened over the run)\n", endpoint.Port(),
              kIdle, kDripping, reopened.load());
  if (!times.empty())
    std::printf("scrapes %zu  median %.4f s  max %.4f s  failed %d\n", times.size(), times[times.size() / 2], times.back(),
                failed);
  else
    std::printf("no scrape answered, failed %d\n", failed);
  return failed == 0 ? 0 : 1;
}

int Stop(int ARuns) {
  const std::shared_ptr<TMetricsCollector> collector = CollectorOf(16'382);
  std::vector<double> times;
  for (int run = 0; run < ARuns; ++run) {
    auto endpoint = std::make_unique<TMetricsEndpoint>(TListenAddress{"127.0.0.1", 0}, collector);
    std::vector<int> stalled;
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < 2; ++i) {
      // The small receive buffer fills soon and nothing here reads it, so the endpoint is left
      // with most of the page unsent.
      const int fd = Connect(endpoint->Port(), 4096);
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      stalled.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // pages made, sockets full
    const auto start = TClock::now();
    // Destroying the endpoint is what is timed. The stalled sockets are closed only afterwards, as
    // closing them earlier would end the very stall being measured.
    endpoint.reset();
    times.push_back(std::chrono::duration<double>(TClock::now() - start).count());
    for (const int fd : stalled) ::close(fd);
  }
  std::sort(times.begin(), times.end());
  std::printf("stop with two stalled scrapers of 16382 devices, %d runs: median %.4f s  max %.4f s\n", ARuns,
              times[times.size() / 2], times.back());
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string mode = argc > 1 ? argv[1] : "scrape";
  // At least one run, because Stop takes the median and the last of its times without checking for
  // an empty list.
  if (mode == "stop") return Stop(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  // Port 0 leaves the choice to the system, which is why the scrapes ask the endpoint for its
  // port.
  const auto port = static_cast<std::uint16_t>(argc > 3 ? std::atoi(argv[3]) : 0);
  return ScrapeBeside(seconds, port);
}
