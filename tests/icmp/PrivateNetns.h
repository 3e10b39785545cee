// Runs a piece of a test in a child process inside a network namespace of its own, holding
// nothing but a loopback interface, so that pings there can only reach loopback and sysctls
// (silent echo, unprivileged ICMP sockets) change nothing outside it.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace PrivateNetns {

struct Setup {
  bool IgnoreEcho = false;        // the kernel answers no echo request (IPv4 and IPv6)
  bool AllowPingSockets = true;   // every group may open the kernel's unprivileged ICMP socket
};

inline bool WriteSysctl(const std::string& AName, const std::string& AValue) {
  std::ofstream file("/proc/sys/" + AName);
  file << AValue;
  file.flush();
  return bool(file);
}

inline std::string BringLoopbackUp() {
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(probe, SIOCGIFFLAGS, &request) != 0) error = std::strerror(errno);
  request.ifr_flags = short(request.ifr_flags | IFF_UP);
  if (error.empty() && ::ioctl(probe, SIOCSIFFLAGS, &request) != 0) error = std::strerror(errno);
  ::close(probe);
  return error;
}

// Takes CAP_NET_RAW from this thread, as a desktop user runs without it.
inline bool DropNetRaw() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bit = 1u << CAP_NET_RAW;
  data[0].effective &= ~bit;
  data[0].permitted &= ~bit;
  data[0].inheritable &= ~bit;
  return ::syscall(SYS_capset, &header, data) == 0;
}

inline int OpenDescriptors() {
  int count = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (::readdir(folder) != nullptr) ++count;
    ::closedir(folder);
  }
  return count;
}

inline void WriteAll(int AFile, const std::string& AText) {
  std::size_t done = 0;
  while (done < AText.size()) {
    const ssize_t written = ::write(AFile, AText.data() + done, AText.size() - done);
    if (written <= 0) return;
    done += std::size_t(written);
  }
}

// Runs ABody in the child and answers what it returned. When the namespace cannot be made
// here (no privilege), answers nothing and puts the reason into VSkipReason.
inline std::string Run(const Setup& ASetup, const std::function<std::string()>& ABody, std::string& VSkipReason,
                       int ATimeLimitMs = 30000) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = ::fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    ::close(channel[0]);
    std::string result;
    if (::unshare(CLONE_NEWNET) != 0) {
      result = std::string("SKIP:a network namespace cannot be made here (") + std::strerror(errno) +
               "); these tests need root, as CI has";
    } else if (const std::string error = BringLoopbackUp(); !error.empty()) {
      result = "SKIP:loopback cannot be brought up: " + error;
    } else {
      const std::string ignore = ASetup.IgnoreEcho ? "1" : "0";
      const bool configured = WriteSysctl("net/ipv4/icmp_echo_ignore_all", ignore) &&
                              WriteSysctl("net/ipv6/icmp/echo_ignore_all", ignore) &&
                              WriteSysctl("net/ipv4/ping_group_range",
                                          ASetup.AllowPingSockets ? "0 2147483647" : "1 0");
      try {
        result = configured ? ABody() : "the namespace's sysctls cannot be set";
      } catch (const std::exception& error) {
        result = std::string("exception: ") + error.what();
      }
    }
    WriteAll(channel[1], result);
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string result;
  char chunk[4096];
  for (;;) {
    pollfd item{channel[0], POLLIN, 0};
    if (::poll(&item, 1, ATimeLimitMs) <= 0) {
      ::kill(child, SIGKILL);
      result = "the child did not finish within " + std::to_string(ATimeLimitMs) + " ms";
      break;
    }
    const ssize_t count = ::read(channel[0], chunk, sizeof chunk);
    if (count <= 0) break;
    result.append(chunk, std::size_t(count));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (result.rfind("SKIP:", 0) == 0) {
    VSkipReason = result.substr(5);
    return {};
  }
  return result;
}

// Runs ABody in a namespace of its own. ABody opens what needs privilege (stand-in hosts)
// first, then calls its argument, which drops CAP_NET_RAW when AUnprivileged is set; a test
// body thus runs once with the raw socket and once on the unprivileged path.
inline std::string RunMaybeUnprivileged(bool AUnprivileged, Setup ASetup,
                                        const std::function<std::string(const std::function<void()>&)>& ABody,
                                        std::string& VSkip) {
  return Run(
      ASetup,
      [&]() -> std::string {
        bool dropped = true;
        const std::string report = ABody([&] {
          if (AUnprivileged) dropped = DropNetRaw();
        });
        return dropped ? report : "CAP_NET_RAW cannot be dropped";
      },
      VSkip);
}

// A test fixture run twice, with the raw socket (false) and on the unprivileged path (true):
// Run() runs a body in a namespace of its own; a test calls SKIP_WITHOUT_NAMESPACE() after it.
class Fixture : public testing::TestWithParam<bool> {
 protected:
  bool Unprivileged() const { return GetParam(); }
  std::string Run(PrivateNetns::Setup ASetup,
                  const std::function<std::string(const std::function<void()>&)>& ABody) {
    return RunMaybeUnprivileged(Unprivileged(), ASetup, ABody, FSkip);
  }
  std::string FSkip;
};

}  // namespace PrivateNetns

#define SKIP_WITHOUT_NAMESPACE() \
  if (!FSkip.empty()) GTEST_SKIP() << FSkip
