// What the prober credits to the wrong request, at scale. In a network namespace of its own,
// holding nothing but loopback (so nothing can leave the machine), with the kernel's own echo
// answering off, a stand-in host answers every echo request to 127.0.0.<2..N+1> with the NEXT
// sequence number (its data kept), and to 127.0.1.<2..N+1> a stand-in router answers each with a
// host-unreachable error quoting the request with the next sequence number. Each address is
// listed --repeat times in a row (3 by default), so consecutive requests to one host carry
// consecutive sequence numbers; none of them may be credited (every one must time out).
//   bench_probe_attribution [--no-raw] [--hosts N] [--repeat N] [--in-flight N] [--spacing US]
// Prints the requests, how many were credited (should be 0) and how many timed out. Needs root.
#include <arpa/inet.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IdRawHeaders.h"
#include "TProber.h"

namespace {

struct Options {
  bool noRaw = false;
  int hosts = 100;
  int repeat = 3;
  std::int32_t inFlight = 1024;
  std::int32_t spacingUs = 0;
};

[[noreturn]] void Fail(const std::string& AWhy) {
  std::fprintf(stderr, "bench_probe_attribution: %s\n", AWhy.c_str());
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto value = [&] {
      if (i + 1 >= argc) Fail("no value after " + argument);
      return std::atoi(argv[++i]);
    };
    if (argument == "--no-raw") options.noRaw = true;
    else if (argument == "--hosts") options.hosts = std::max(1, std::min(value(), 250));
    else if (argument == "--repeat") options.repeat = std::max(1, value());
    else if (argument == "--in-flight") options.inFlight = value();
    else if (argument == "--spacing") options.spacingUs = value();
    else Fail("usage: bench_probe_attribution [--no-raw] [--hosts N] [--repeat N] [--in-flight N] [--spacing US]");
  }
  return options;
}

void WriteSysctl(const std::string& AName, const std::string& AValue) {
  std::ofstream file("/proc/sys/" + AName);
  file << AValue;
  file.flush();
  if (!file) Fail("cannot set " + AName);
}

// A namespace of our own with loopback up and the kernel's echo answering off.
void EnterPrivateNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) Fail(std::string("no network namespace: ") + std::strerror(errno) + " (run as root)");
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (probe < 0 || ::ioctl(probe, SIOCGIFFLAGS, &request) != 0) Fail("loopback");
  request.ifr_flags = short(request.ifr_flags | IFF_UP);
  if (::ioctl(probe, SIOCSIFFLAGS, &request) != 0) Fail("loopback up");
  ::close(probe);
  WriteSysctl("net/ipv4/icmp_echo_ignore_all", "1");
  WriteSysctl("net/ipv4/ping_group_range", "0 2147483647");
  WriteSysctl("net/ipv4/icmp_ratelimit", "0");
  WriteSysctl("net/ipv4/icmp_msgs_burst", "100000");
  WriteSysctl("net/ipv4/icmp_msgs_per_sec", "100000");
}

bool DropNetRaw() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bit = 1u << CAP_NET_RAW;
  data[0].effective &= ~bit;
  data[0].permitted &= ~bit;
  data[0].inheritable &= ~bit;
  return ::syscall(SYS_capset, &header, data) == 0;
}

void Checksum(TIdBytes& VIcmp) {
  IdPutChecksum(&VIcmp[2], 0);
  IdPutChecksum(&VIcmp[2], IdInternetChecksum(VIcmp.data(), VIcmp.size()));
}

// The stand-ins: one raw socket sees every echo request; answers go out from the address asked
// (the host) or from 127.0.0.254 (the router), with IP_TRANSPARENT-free binding per send.
class TAdversary {
 public:
  TAdversary() : FSocket(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {
    if (FSocket < 0) Fail("raw socket for the stand-ins");
    FThread = std::thread([this] { Run(); });
  }
  ~TAdversary() {
    FStop = true;
    FThread.join();
    ::close(FSocket);
  }

 private:
  void Run() {
    std::uint8_t data[2048];
    while (!FStop) {
      pollfd item{FSocket, POLLIN, 0};
      if (::poll(&item, 1, 50) <= 0) continue;
      const ssize_t count = ::recv(FSocket, data, sizeof data, MSG_DONTWAIT);
      if (count < 28) continue;
      const std::size_t header = (data[0] & 0x0Fu) * 4;
      if (std::size_t(count) < header + 8 || data[header] != 8 || data[16] != 127) continue;
      const bool host = data[17] == 0;
      TIdBytes reply;
      if (host) {
        reply.assign(data + header, data + count);
        reply[0] = 0;
        IdWire::Put16(&reply[6], std::uint16_t(IdWire::Get16(&reply[6]) + 1));
      } else {
        reply = {3, 1, 0, 0, 0, 0, 0, 0};
        reply.insert(reply.end(), data, data + count);
        IdWire::Put16(&reply[8 + header + 6], std::uint16_t(IdWire::Get16(&reply[8 + header + 6]) + 1));
      }
      Checksum(reply);
      SendFrom(host ? data + 16 : kRouter, data + 12, reply);
    }
  }
  void SendFrom(const std::uint8_t* AFrom, const std::uint8_t* ATo, const TIdBytes& AIcmp) {
    // A raw socket of a moment, bound to the stand-in's address: it sends from there.
    const int sender = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    std::memcpy(&from.sin_addr, AFrom, 4);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr, ATo, 4);
    if (sender >= 0 && ::bind(sender, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0)
      ::sendto(sender, AIcmp.data(), AIcmp.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sender >= 0) ::close(sender);
  }

  static constexpr std::uint8_t kRouter[4] = {127, 0, 0, 254};
  int FSocket;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  EnterPrivateNamespace();
  TAdversary adversary;
  if (options.noRaw && !DropNetRaw()) Fail("CAP_NET_RAW cannot be dropped");

  std::vector<TProbeRequest> requests;
  for (const char* net : {"127.0.0.", "127.0.1."})
    for (int host = 2; host < 2 + options.hosts; ++host)
      for (int i = 0; i < options.repeat; ++i) {
        TProbeRequest request;
        request.Tag = requests.size();
        request.Host = net + std::to_string(host);
        request.TimeoutMs = 1000;
        requests.push_back(request);
      }
  std::mutex lock;
  std::condition_variable done;
  std::size_t results = 0, credited = 0, timedOut = 0, failed = 0;
  TProber prober([&](const TProbeResult& AResult) {
    std::lock_guard<std::mutex> guard(lock);
    if (AResult.Failed) ++failed;
    else if (AResult.Reply.ReplyStatusType() == rsTimeOut) ++timedOut;
    else ++credited;
    ++results;
    done.notify_all();
  });
  prober.SetRequestSpacing(options.spacingUs);
  prober.SetMaxInFlight(options.inFlight);
  const std::size_t total = requests.size();
  prober.Submit(std::move(requests));
  std::unique_lock<std::mutex> guard(lock);
  done.wait_for(guard, std::chrono::seconds(30), [&] { return results >= total; });
  std::printf("%s socket, %d at once, spacing %d us: %zu requests (%d hosts and %d behind the router, each %d times "
              "in a row): %zu credited, %zu timed out, %zu failed here\n",
              options.noRaw ? "unprivileged" : "raw", options.inFlight, options.spacingUs, total, options.hosts,
              options.hosts, options.repeat, credited, timedOut, failed);
  return credited == 0 ? 0 : 1;
}
