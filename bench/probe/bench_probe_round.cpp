// One round of the prober, as the scan will run it, over the addresses given: each pinged once
// (or --repeat times), then a line with the answered count, the elapsed time, the peak
// resident memory and the most threads seen while requests were out. From the lab's monitor:
//   scripts/lab exec build/.../bench_probe_round --spacing 0 --in-flight 1024 --timeout 1000 10.80.0.0/18
// Targets: IPv4 address literals, CIDR blocks (all addresses but the network's and the
// broadcast one, as fping -g takes them) or files of addresses, one a line. Outside a named
// network namespace (the lab's) only loopback may be pinged, so that nothing leaves the machine.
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
               "                         ADDRESS|CIDR|FILE...\n",
               AWhy);
  std::exit(2);
}

std::uint32_t ParseAddress(const std::string& AText) {
  in_addr address{};
  if (inet_pton(AF_INET, AText.c_str(), &address) != 1) Usage(("not an IPv4 address: " + AText).c_str());
  return ntohl(address.s_addr);
}

std::string AddressText(std::uint32_t AAddress) {
  in_addr address{htonl(AAddress)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

void AddTarget(const std::string& AText, std::vector<std::uint32_t>& VAddresses) {
  const std::size_t slash = AText.find('/');
  if (slash != std::string::npos && std::isdigit(static_cast<unsigned char>(AText[0]))) {
    const int bits = std::atoi(AText.c_str() + slash + 1);
    if (bits < 16 || bits > 30) Usage("a CIDR block from /16 to /30");
    const std::uint32_t mask = ~std::uint32_t(0) << (32 - bits);
    const std::uint32_t network = ParseAddress(AText.substr(0, slash)) & mask;
    for (std::uint32_t host = 1; host < ~mask; ++host) VAddresses.push_back(network | host);
    return;
  }
  in_addr literal{};
  if (inet_pton(AF_INET, AText.c_str(), &literal) == 1) {
    VAddresses.push_back(ntohl(literal.s_addr));
    return;
  }
  std::ifstream file(AText);
  if (!file) Usage(("neither an address, a CIDR block nor a readable file: " + AText).c_str());
  std::string line;
  while (std::getline(file, line))
    if (!line.empty() && line[0] != '#') VAddresses.push_back(ParseAddress(line));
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
  std::vector<std::uint32_t> addresses;
  for (const std::string& target : options.targets) AddTarget(target, addresses);
  const bool inLab = InNamedNetworkNamespace();
  for (const std::uint32_t address : addresses)
    if (!inLab && (address >> 24) != 127) Usage("outside a named network namespace (the lab's) only loopback may be pinged");

  std::vector<std::string> texts;
  texts.reserve(addresses.size());
  for (const std::uint32_t address : addresses) texts.push_back(AddressText(address));
  const std::size_t total = texts.size() * std::size_t(std::max(options.repeat, 1));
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
      request.Host = texts[submitted % texts.size()];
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
