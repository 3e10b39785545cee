// One round of the prober, as the scan will run it, over the addresses given: each pinged once
// (or --repeat times), then a line with the answered count, the elapsed time, the peak
// resident memory and the most threads seen while requests were out. From the lab's monitor:
//   scripts/lab exec build/.../bench_probe_round --spacing 0 --in-flight 1024 --timeout 1000 10.80.0.0/18
//   scripts/lab exec build/.../bench_probe_round --spacing 0 --in-flight 1024 --timeout 1000 fd80::/114
// Targets: IPv4 or IPv6 address literals, CIDR blocks (all addresses but the first and the last:
// for IPv4 the network's and the broadcast one, as fping -g takes them; IPv6 from /112 to /126)
// or files of addresses, one a line. An address with a colon is pinged over ICMPv6, as the scan
// pings it. Outside a named network namespace (the lab's) only loopback may be pinged, so that
// nothing leaves the machine.
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LabNamespace.h"
#include "TProber.h"

namespace {

struct Options {
  std::int32_t spacingUs = TProber::kDefaultRequestSpacing;
  std::int32_t inFlight = TProber::kDefaultMaxInFlight;
  std::int32_t timeoutMs = 1000;
  int repeat = 1;
  bool quiet = false;
  bool roundTrips = false;  // every answered round trip in microseconds, one a line, at the end
  std::vector<std::string> targets;
};

[[noreturn]] void Usage(const char* AWhy) {
  std::fprintf(stderr,
               "bench_probe_round: %s\n"
               "usage: bench_probe_round [--spacing US] [--in-flight N] [--timeout MS] [--repeat N] [--quiet] [--round-trips]\n"
               "                         ADDRESS|CIDR|FILE...   (IPv4 or IPv6)\n",
               AWhy);
  std::exit(2);
}

// An address as the scan hands it to the prober: its text and the family it goes over.
struct TTarget {
  std::string Text;
  TIdIPVersion IPVersion = Id_IPv4;
};

TTarget IPv4Target(std::uint32_t AAddress) {
  in_addr address{htonl(AAddress)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return {text, Id_IPv4};
}

TTarget IPv6Target(const in6_addr& AAddress) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &AAddress, text, sizeof text);
  return {text, Id_IPv6};
}

// A literal of either family; an IPv6 one is written back in its compressed form.
bool ReadLiteral(const std::string& AText, TTarget& VTarget) {
  in_addr address4{};
  if (inet_pton(AF_INET, AText.c_str(), &address4) == 1) {
    VTarget = IPv4Target(ntohl(address4.s_addr));
    return true;
  }
  in6_addr address6{};
  if (inet_pton(AF_INET6, AText.c_str(), &address6) != 1) return false;
  VTarget = IPv6Target(address6);
  return true;
}

void AddIPv4Block(const std::string& AAddress, int ABits, std::vector<TTarget>& VTargets) {
  in_addr address{};
  if (inet_pton(AF_INET, AAddress.c_str(), &address) != 1) Usage(("not an IPv4 address: " + AAddress).c_str());
  if (ABits < 16 || ABits > 30) Usage("an IPv4 CIDR block from /16 to /30");
  const std::uint32_t mask = ~std::uint32_t(0) << (32 - ABits);
  const std::uint32_t network = ntohl(address.s_addr) & mask;
  for (std::uint32_t host = 1; host < ~mask; ++host) VTargets.push_back(IPv4Target(network | host));
}

// At most 65,536 addresses, as Add Many takes them: the host part lies in the last two bytes.
void AddIPv6Block(const std::string& AAddress, int ABits, std::vector<TTarget>& VTargets) {
  in6_addr network{};
  if (inet_pton(AF_INET6, AAddress.c_str(), &network) != 1) Usage(("not an IPv6 address: " + AAddress).c_str());
  if (ABits < 112 || ABits > 126) Usage("an IPv6 CIDR block from /112 to /126");
  const std::uint32_t mask = 0xFFFFu << (128 - ABits) & 0xFFFFu;
  const std::uint32_t base = std::uint32_t(network.s6_addr[14]) << 8 | network.s6_addr[15];
  for (std::uint32_t host = 1; host < (~mask & 0xFFFFu); ++host) {
    const std::uint32_t low = (base & mask) | host;
    network.s6_addr[14] = std::uint8_t(low >> 8);
    network.s6_addr[15] = std::uint8_t(low);
    VTargets.push_back(IPv6Target(network));
  }
}

void AddTarget(const std::string& AText, std::vector<TTarget>& VTargets) {
  // A block is an address before its slash; anything else with a slash is a file's path.
  const std::size_t slash = AText.find('/');
  TTarget target;
  if (slash != std::string::npos && ReadLiteral(AText.substr(0, slash), target)) {
    const int bits = std::atoi(AText.c_str() + slash + 1);
    if (target.IPVersion == Id_IPv6)
      AddIPv6Block(target.Text, bits, VTargets);
    else
      AddIPv4Block(target.Text, bits, VTargets);
    return;
  }
  if (ReadLiteral(AText, target)) {
    VTargets.push_back(target);
    return;
  }
  std::ifstream file(AText);
  if (!file) Usage(("neither an address, a CIDR block nor a readable file: " + AText).c_str());
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!ReadLiteral(line, target)) Usage(("not an IPv4 or IPv6 address: " + line).c_str());
    VTargets.push_back(target);
  }
}

bool IsLoopback(const TTarget& ATarget) {
  if (ATarget.IPVersion == Id_IPv6) {
    in6_addr address{};
    return inet_pton(AF_INET6, ATarget.Text.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
  }
  in_addr address{};
  return inet_pton(AF_INET, ATarget.Text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto value = [&] {
      if (i + 1 >= argc) Usage(("no value after " + argument).c_str());
      return std::atoi(argv[++i]);
    };
    if (argument == "--spacing") options.spacingUs = value();
    else if (argument == "--in-flight") options.inFlight = value();
    else if (argument == "--timeout") options.timeoutMs = value();
    else if (argument == "--repeat") options.repeat = value();
    else if (argument == "--quiet") options.quiet = true;
    else if (argument == "--round-trips") options.roundTrips = true;
    else if (argument.rfind("--", 0) == 0) Usage(("unknown option " + argument).c_str());
    else options.targets.push_back(argument);
  }
  return options;
}

// The answered requests' round trips: median, 99th percentile, maximum and how many passed 100 us.
void PrintRoundTrips(std::vector<std::int64_t> AMicros) {
  if (AMicros.empty()) return;
  std::sort(AMicros.begin(), AMicros.end());
  const auto at = [&](double AShare) { return static_cast<long long>(AMicros[std::size_t(AShare * double(AMicros.size() - 1))]); };
  const auto slow = std::count_if(AMicros.begin(), AMicros.end(), [](std::int64_t A) { return A > 100; });
  std::printf("round trips: median %lld us, p99 %lld us, max %lld us, %ld over 100 us\n", at(0.5), at(0.99),
              static_cast<long long>(AMicros.back()), static_cast<long>(slow));
}

int Threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  std::vector<TTarget> targets;
  for (const std::string& target : options.targets) AddTarget(target, targets);
  const bool inLab = InNamedNetworkNamespace();
  for (const TTarget& target : targets)
    if (!inLab && !IsLoopback(target)) Usage("outside a named network namespace (the lab's) only loopback may be pinged");

  const std::size_t total = targets.size() * std::size_t(std::max(options.repeat, 1));
  // One round goes in at once, as the scan submits it. Repeats go in slices as answers come,
  // as a flood pinger sends its next request when one is answered: the queue stays short
  // whatever the count.
  const std::size_t slice = options.repeat > 1 ? std::max<std::size_t>(1024, 2 * std::size_t(options.inFlight)) : total;
  std::size_t submitted = 0;
  const auto nextSlice = [&] {
    std::vector<TProbeRequest> requests;
    requests.reserve(std::min(slice, total - submitted));
    for (; submitted < total && requests.size() < slice; ++submitted) {
      TProbeRequest request;
      request.Tag = submitted;
      const TTarget& target = targets[submitted % targets.size()];
      request.Host = target.Text;
      request.IPVersion = target.IPVersion;
      request.TimeoutMs = options.timeoutMs;
      requests.push_back(std::move(request));
    }
    return requests;
  };

  std::mutex lock;  // guards the wait for the last result
  std::condition_variable done;
  // Counted on the prober's thread alone; the lock only at the last result, so the harness
  // costs the prober next to nothing.
  std::atomic<std::size_t> results{0};
  std::size_t answered = 0;
  std::vector<std::int64_t> roundTrips;  // of the answered, microseconds
  roundTrips.reserve(total);
  std::unique_ptr<TProber> prober;
  prober = std::make_unique<TProber>([&](const TProbeResult& AResult) {
    if (AResult.Reply.ReplyStatusType() == rsEcho && !AResult.Failed) {
      ++answered;
      roundTrips.push_back(AResult.RoundTripMicros);
    }
    const std::size_t count = results.load(std::memory_order_relaxed) + 1;
    if (submitted < total && submitted - count < slice / 2) prober->Submit(nextSlice());
    if (count < total) {
      results.store(count, std::memory_order_relaxed);
      return;
    }
    std::lock_guard<std::mutex> guard(lock);
    results.store(count);
    done.notify_all();
  });
  prober->SetRequestSpacing(options.spacingUs);
  prober->SetMaxInFlight(options.inFlight);

  const auto start = std::chrono::steady_clock::now();
  // The first slice goes in before any result can come: nextSlice is the prober thread's from here on.
  prober->Submit(nextSlice());
  int mostThreads = Threads();
  {
    std::unique_lock<std::mutex> guard(lock);
    // Looks at the thread count now and then while requests are out.
    while (!done.wait_for(guard, std::chrono::milliseconds(20), [&] { return results >= total; }))
      mostThreads = std::max(mostThreads, Threads());
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  if (!options.quiet) {
    std::printf("answered %zu of %zu, %.3f s, %.0f answered/s, peak RSS %ld KB, threads %d (spacing %d us, in flight %d)\n",
                answered, total, elapsed, double(answered) / elapsed, usage.ru_maxrss, mostThreads,
                options.spacingUs, options.inFlight);
    PrintRoundTrips(roundTrips);
  }
  if (options.roundTrips) {
    for (const std::int64_t micros : roundTrips) std::printf("%lld\n", static_cast<long long>(micros));
  }
  return 0;
}
