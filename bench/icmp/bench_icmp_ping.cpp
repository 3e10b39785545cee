// The echo engine against a host of the network lab (scripts/lab), from the monitor's
// namespace:
//   ip netns exec ostv-mon build/.../bench_icmp_ping 10.77.0.11 --silent 10.77.0.13
//
// 1. Sequential answered pings per second through TIdIcmpClient::Ping, beside iputils'
//    `ping -f` (flood: the next request as soon as the answer is in) to the same host, as a ratio.
// 2. CPU time per answered ping.
// 3. Time-out precision: how much longer than ReceiveTimeout a ping to a silent host blocks
//    (median and worst).
// It only takes address literals, and outside a named network namespace (the lab's) it pings
// loopback only, so that it never sends a packet beyond the machine.
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LabNamespace.h"
#include "IdIcmpClient.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string host;
  std::string silent;
  int count = 10000;
  int waits = 50;
  int timeoutMs = 100;
  bool engineOnly = false;  // no `ping -f` beside it (for timing whole processes from outside)
};

[[noreturn]] void Usage(const char* AWhy) {
  std::fprintf(stderr,
               "bench_icmp_ping: %s\n"
               "usage: bench_icmp_ping <answering IPv4 address> [--silent <silent IPv4 address>] [--count N]\n"
               "                       [--waits M] [--timeout-ms T] [--engine-only]\n",
               AWhy);
  std::exit(2);
}

bool IsLoopback(const std::string& AAddress) {
  in_addr address{};
  return inet_pton(AF_INET, AAddress.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

void CheckTarget(const std::string& AAddress) {
  in_addr address{};
  if (inet_pton(AF_INET, AAddress.c_str(), &address) != 1) Usage("targets are IPv4 address literals");
  if (!IsLoopback(AAddress) && !InNamedNetworkNamespace())
    Usage("outside a named network namespace (the lab's) only loopback may be pinged");
}

Options Parse(int argc, char** argv) {
  if (argc < 2) Usage("no target");
  Options options;
  options.host = argv[1];
  for (int i = 2; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--engine-only") {
      options.engineOnly = true;
      --i;
      continue;
    }
    if (i + 1 == argc) Usage("an option lacks its value");
    const char* value = argv[i + 1];
    if (name == "--silent")
      options.silent = value;
    else if (name == "--count")
      options.count = std::max(1, std::atoi(value));
    else if (name == "--waits")
      options.waits = std::max(1, std::atoi(value));
    else if (name == "--timeout-ms")
      options.timeoutMs = std::max(1, std::atoi(value));
    else
      Usage("unknown option");
  }
  CheckTarget(options.host);
  if (!options.silent.empty()) CheckTarget(options.silent);
  return options;
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::duration ADuration) { return std::chrono::duration<double>(ADuration).count(); }

// Runs `ping -f -q -c N host` and answers its wall time in seconds (0 when it failed).
double FloodSeconds(const Options& AOptions) {
  const std::string count = std::to_string(AOptions.count);
  std::fflush(stdout);  // the child must not print what is still buffered
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    ::execlp("ping", "ping", "-f", "-q", "-c", count.c_str(), "-W", "1", AOptions.host.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const double seconds = Seconds(Clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : 0;
}

void AnsweredPings(const Options& AOptions) {
  TIdIcmpClient client;
  client.SetHost(AOptions.host);
  client.SetReceiveTimeout(1000);
  client.Ping();  // warm-up: resolver, neighbour entry
  int answered = 0;
  const double cpuBefore = CpuSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < AOptions.count; ++i) {
    client.Ping();
    answered += client.ReplyStatus().ReplyStatusType() == rsEcho;
  }
  const double wall = Seconds(Clock::now() - start);
  const double cpu = CpuSeconds() - cpuBefore;
  const double engineRate = answered / wall;
  std::printf("engine:   %d of %d pings answered in %.3f s: %.0f answered pings/s\n", answered, AOptions.count, wall,
              engineRate);
  std::printf("engine:   CPU time per answered ping: %.1f us\n", answered ? cpu / answered * 1e6 : 0.0);
  if (AOptions.engineOnly) return;

  const double flood = FloodSeconds(AOptions);
  if (flood <= 0) {
    std::printf("ping -f:  failed (iputils ping, run as root in the lab's monitor namespace)\n");
    return;
  }
  const double floodRate = AOptions.count / flood;
  std::printf("ping -f:  %d pings in %.3f s (whole process): %.0f pings/s\n", AOptions.count, flood, floodRate);
  std::printf("ratio:    engine / ping -f = %.2f (target >= 0.70)\n", engineRate / floodRate);
}

void TimeOutPrecision(const Options& AOptions) {
  TIdIcmpClient client;
  client.SetHost(AOptions.silent);
  client.SetReceiveTimeout(AOptions.timeoutMs);
  std::vector<double> overshoots;
  int timeOuts = 0;
  for (int i = 0; i < AOptions.waits; ++i) {
    const auto start = Clock::now();
    client.Ping();
    const double waitedMs = Seconds(Clock::now() - start) * 1000;
    if (client.ReplyStatus().ReplyStatusType() != rsTimeOut) continue;
    ++timeOuts;
    overshoots.push_back(waitedMs - AOptions.timeoutMs);
  }
  if (overshoots.empty()) {
    std::printf("time-out: no ping to %s timed out\n", AOptions.silent.c_str());
    return;
  }
  std::sort(overshoots.begin(), overshoots.end());
  std::printf("time-out: %d waits of %d ms: overshoot min %.2f ms, median %.2f ms, worst %.2f ms (target median <= 5)\n",
              timeOuts, AOptions.timeoutMs, overshoots.front(), overshoots[overshoots.size() / 2], overshoots.back());
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  try {
    std::printf("target:   %s, %d sequential pings\n", options.host.c_str(), options.count);
    AnsweredPings(options);
    if (!options.silent.empty()) TimeOutPrecision(options);
  } catch (const EIdException& error) {
    std::fprintf(stderr, "bench_icmp_ping: %s\n", error.what());
    return 1;
  }
  return 0;
}
