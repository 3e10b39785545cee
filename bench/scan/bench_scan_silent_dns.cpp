// Host names behind a DNS server that never answers, beside addresses: what the names cost the
// addresses' results, and how soon a process whose scan has lookups under way is gone after
// it closes. Runs in a network and mount namespace of its own (as root): loopback only, a UDP
// socket on 127.0.0.53:53 that reads nothing as the only name server (resolv.conf with a 5 s
// time-out, 2 attempts, as glibc's defaults are), nsswitch's hosts from DNS alone.
//
//   bench_scan_silent_dns [ROUNDS]
//
// Each round: 4 addresses (127.0.0.1-4), alone or with 4 names between them, 8 at once,
// RequestSpacing 1000 us, ping time-out 1000 ms; timed from Run to the last address's result
// (the addresses' round) and to the round's end. Then a child process scans the 8 devices,
// closes (the cycle and its prober destroyed, as a window's close does) once the addresses
// have answered, and is timed from the close to its exit as its parent sees it.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "uHeadlessScanWindow.h"
#include "uProberPingService.h"
#include "uScanCycle.h"
#include "uSettings.h"

namespace {

const char* const kAddresses[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
const char* const kNames[] = {"printer.slow.test", "nas.slow.test", "camera.slow.test", "switch.slow.test"};

bool Cover(const char* ATarget, const std::string& AText) {
  char path[] = "/tmp/ostavel-bench-XXXXXX";
  const int file = ::mkstemp(path);
  if (file < 0) return false;
  const bool written = ::write(file, AText.data(), AText.size()) == ssize_t(AText.size());
  ::close(file);
  const bool covered = written && ::mount(path, ATarget, nullptr, MS_BIND, nullptr) == 0;
  ::unlink(path);
  return covered;
}

// Empty when the namespace with its silent name server stands; else why not.
std::string MakeNamespace(int& VServer) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "cannot make namespaces (run as root)";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make / private";
  if (std::system("ip link set lo up") != 0) return "cannot bring loopback up";
  if (!Cover("/etc/resolv.conf", "nameserver 127.0.0.53\noptions timeout:5 attempts:2\n") ||
      !Cover("/etc/nsswitch.conf", "hosts: dns\n"))
    return "cannot cover the resolver's files";
  VServer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  ::inet_pton(AF_INET, "127.0.0.53", &address.sin_addr);
  if (VServer < 0 || ::bind(VServer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return "cannot bind 127.0.0.53:53";
  return {};
}

struct TRound {
  double AddressesMs = 0;  // Run to the last address's result
  double RoundMs = 0;      // Run to the round's end
};

class TBench {
 public:
  explicit TBench(bool AWithNames) : fStatus(psStopped), fSettings(&fStatus) {
    for (int i = 0; i < 4; ++i) {
      if (AWithNames) Add(kNames[i]);
      Add(kAddresses[i]);
    }
    fSettings.SetPingTimeout(1000);
    fSettings.SetScanInterval(60);
    fSettings.Options.SetSimultaneousPings(8);
    fCycle = std::make_unique<TScanCycle>(fWindow, std::make_unique<TProberPingService>());
    fCycle->SetSettings(&fSettings);
    fCycle->ListChanged();
    QObject::connect(&fCycle->Events(), &TScanEvents::PingResults, [this](const TPingOutcomes& AOutcomes) {
      for (const TPingOutcome& outcome : AOutcomes)
        if (outcome.IP.startsWith(QStringLiteral("127."))) ++fAddressResults;
      if (fAddressResults == 4 && fRound.AddressesMs == 0) fRound.AddressesMs = fClock.nsecsElapsed() / 1e6;
    });
    QObject::connect(&fCycle->Events(), &TScanEvents::RoundFinished, [this](qint64) {
      fRound.RoundMs = fClock.nsecsElapsed() / 1e6;
      fDone = true;
    });
  }
  // One round; AUntilAddresses: only until the addresses' results are in.
  TRound Round(bool AUntilAddresses = false) {
    fRound = {};
    fAddressResults = 0;
    fDone = false;
    fClock.start();
    fCycle->SetPingStatus(psRunning);
    while (!fDone && !(AUntilAddresses && fRound.AddressesMs > 0) && !fClock.hasExpired(30000))
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!AUntilAddresses) fCycle->SetPingStatus(psStopped);
    return fRound;
  }
  // As a window's close: the pings out dropped, the cycle and its prober gone.
  void Close() {
    fCycle->DropPings();
    fCycle.reset();
  }

 private:
  void Add(const char* AHost) {
    auto item = std::make_unique<TPingItem>();
    item->IP = QString::fromLatin1(AHost);
    fSettings.PingList.Add(std::move(item));
  }
  TPingStatus fStatus;
  TSettings fSettings;
  THeadlessScanWindow fWindow;
  std::unique_ptr<TScanCycle> fCycle;
  QElapsedTimer fClock;
  TRound fRound;
  int fAddressResults = 0;
  bool fDone = false;
};

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues.empty() ? 0 : AValues[AValues.size() / 2];
}

// A child scans the 8 devices, closes once the addresses have answered and exits; the time
// from its close to its end, as the parent sees it, in ms.
double CloseMs(int argc, char* argv[]) {
  int channel[2];
  if (::pipe(channel) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    QCoreApplication application(argc, argv);
    TBench bench(true);
    bench.Round(true);
    const char closing = 'c';
    [[maybe_unused]] const ssize_t written = ::write(channel[1], &closing, 1);
    bench.Close();
    std::exit(0);  // as the program's main returns: static destructors and all
  }
  ::close(channel[1]);
  char closing = 0;
  if (::read(channel[0], &closing, 1) != 1) return -1;
  const auto closedAt = std::chrono::steady_clock::now();
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(channel[0]);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closedAt).count();
}

}  // namespace

int main(int argc, char* argv[]) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  int server = -1;
  if (const std::string why = MakeNamespace(server); !why.empty()) {
    std::fprintf(stderr, "bench_scan_silent_dns: %s\n", why.c_str());
    return 77;
  }
  std::vector<double> closes;
  for (int i = 0; i < 3; ++i) closes.push_back(CloseMs(argc, argv));

  QCoreApplication application(argc, argv);
  std::vector<double> alone, beside, roundAlone, roundBeside;
  // Side by side, round for round, so that the machine's load weighs on both alike.
  TBench withoutNames(false);
  TBench withNames(true);
  for (int i = 0; i < rounds; ++i) {
    TRound round = withoutNames.Round();
    alone.push_back(round.AddressesMs);
    roundAlone.push_back(round.RoundMs);
    round = withNames.Round();
    beside.push_back(round.AddressesMs);
    roundBeside.push_back(round.RoundMs);
  }
  if (std::getenv("BENCH_VERBOSE")) {
    for (std::size_t i = 0; i < alone.size(); ++i) std::printf("round %zu: alone %.3f ms, beside %.3f ms\n", i, alone[i], beside[i]);
  }
  std::printf("addresses' round, median of %d: alone %.3f ms, beside 4 silent names %.3f ms (%.2fx)\n", rounds,
              Median(alone), Median(beside), Median(alone) > 0 ? Median(beside) / Median(alone) : 0.0);
  std::printf("whole round, median of %d: alone %.3f ms, with 4 silent names %.3f ms (names give up at the "
              "ping time-out, 1000 ms)\n",
              rounds, Median(roundAlone), Median(roundBeside));
  std::printf("close to process gone, with lookups under way: %.1f, %.1f, %.1f ms\n", closes[0], closes[1], closes[2]);
  ::close(server);
  return 0;
}
