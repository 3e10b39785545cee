// The lab harness itself: a lab test really runs in the monitor's namespace, its `_noraw`
// run really lacks CAP_NET_RAW (else the unprivileged path would go untested unnoticed), and
// name lookups cannot leave the lab.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

// Only the exact value "1" selects the run without raw sockets; unset, empty or any other text
// counts as the privileged run.
bool RunWithoutRaw() {
  const char* value = std::getenv("OSTAVEL_LAB_NO_RAW");
  return value != nullptr && std::string(value) == "1";
}

// Opens a socket and reports errno (0 on success); the socket is closed at once.
int SocketErrno(int family, int type, int protocol) {
  const int fd = socket(family, type, protocol);
  // errno is read before any other call can overwrite it.
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

std::set<std::string> InterfaceAddresses() {
  std::set<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs gives a null address for an interface that has none, so this check must precede
    // the family test.
    if (entry->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    addresses.insert(std::string(entry->ifa_name) + " " + text);
  }
  freeifaddrs(list);
  return addresses;
}

TEST(LabHarness, RunsInTheMonitorsNamespace) {
  const std::set<std::string> addresses = InterfaceAddresses();
  EXPECT_TRUE(addresses.count("eth0 10.77.0.1")) << "not in ostv-mon";
  EXPECT_TRUE(addresses.count("eth0 fd77::1"));
}

TEST(LabHarness, RawIcmpSocketsOnlyInThePrivilegedRun) {
  if (RunWithoutRaw()) {
    // The exact EPERM matters: a kernel without IPv6, say, fails with another errno and must not
    // pass for a missing capability.
    EXPECT_EQ(SocketErrno(AF_INET, SOCK_RAW, IPPROTO_ICMP), EPERM);
    EXPECT_EQ(SocketErrno(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6), EPERM);
  } else {
    EXPECT_EQ(SocketErrno(AF_INET, SOCK_RAW, IPPROTO_ICMP), 0);
    EXPECT_EQ(SocketErrno(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6), 0);
  }
}

TEST(LabHarness, UnprivilegedIcmpSocketsAreAllowed) {
  EXPECT_EQ(SocketErrno(AF_INET, SOCK_DGRAM, IPPROTO_ICMP), 0) << std::strerror(errno);
  EXPECT_EQ(SocketErrno(AF_INET6, SOCK_DGRAM, IPPROTO_ICMPV6), 0) << std::strerror(errno);
}

TEST(LabHarness, NameLookupsStayInsideTheLab) {
  std::ifstream resolver("/etc/resolv.conf");
  ASSERT_TRUE(resolver.is_open());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(resolver), {}), "");

  addrinfo hints{};
  // IPv4 only, which makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  ASSERT_EQ(getaddrinfo("localhost", nullptr, &hints, &found), 0);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  EXPECT_STREQ(text, "127.0.0.1");

  // The old list is already freed; were the pointer kept, a failing lookup that leaves it
  // untouched would lead to a second free below.
  found = nullptr;
  // EAI_NONAME is a definite answer; a lookup that tried a name server it could not reach would
  // give EAI_AGAIN and fail here.
  EXPECT_EQ(getaddrinfo("no-such-host.ostavel-lab.invalid", nullptr, &hints, &found), EAI_NONAME);
  if (found != nullptr) freeaddrinfo(found);
}

}  // namespace
