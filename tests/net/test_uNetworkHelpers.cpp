#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "uNetworkHelpers.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// Runs Body on a thread of its own inside the named namespace (threads it starts are inside too).
template <typename Body>
void InNamespace(const std::string& Name, Body body) {
  std::thread([&] {
    const int ns = ::open(("/run/netns/" + Name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ns, 0);
    ASSERT_EQ(::setns(ns, CLONE_NEWNET), 0);
    ::close(ns);
    body();
  }).join();
}

// Counters of the calling thread's namespace.
struct Sent {
  long long frames = 0;     // every interface's transmitted packets
  long long datagrams = 0;  // UDP datagrams sent, over IPv4 and IPv6
};

long long SnmpCounter(const char* File, const std::string& Group, const std::string& Counter) {
  std::ifstream snmp(File);
  std::string names, values;
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    if (names.rfind(Group, 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == Counter) return std::stoll(value);
  }
  return 0;
}

long long Snmp6Counter(const std::string& Counter) {
  std::ifstream snmp6("/proc/thread-self/net/snmp6");
  std::string name;
  long long value = 0;
  while (snmp6 >> name >> value)
    if (name == Counter) return value;
  return 0;
}

Sent Counters() {
  Sent sent;
  std::ifstream dev("/proc/thread-self/net/dev");
  std::string line;
  for (int skip = 0; skip < 2 && std::getline(dev, line); ++skip) {}
  while (std::getline(dev, line)) {
    std::istringstream fields(line.substr(line.find(':') + 1));
    long long value = 0;
    for (int column = 0; column < 10 && fields >> value; ++column) {}  // the tenth is tx packets
    sent.frames += value;
  }
  sent.datagrams = SnmpCounter("/proc/thread-self/net/snmp", "Udp:", "OutDatagrams") + Snmp6Counter("Udp6OutDatagrams");
  return sent;
}

std::string Quoted(const std::string& Text) {
  std::string out;
  for (char c : Text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

void Shell(const std::string& Command) { ASSERT_EQ(std::system(Command.c_str()), 0) << Command; }

}  // namespace

TEST(FormatMACAddress, SixUpperCaseHexPairsJoinedByColons) {
  const struct {
    std::array<std::uint8_t, 6> bytes;
    const char* text;
  } cases[] = {
      {{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, "00:1A:2B:3C:4D:5E"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "00:00:00:00:00:00"},
      {{0xff, 0xfe, 0x0f, 0xf0, 0x09, 0xa0}, "FF:FE:0F:F0:09:A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatMACAddress(c.bytes), c.text);
}

// None of these names a unicast address, so none needs the network (no name lookup either).
TEST(GetMACAddress, TextsThatAreNoUnicastAddressGiveTheEmptyText) {
  for (const char* text : {"", " ", "h1", "localhost", "printer.example", "abc", "10.0.0.256", "1.2.3.4.5", "10.0.0.1.",
                           "255.255.255.255", "4294967295", "0.0.0.0", "0", "224.0.0.1", "239.255.255.250",
                           "127.0.0.1", "127.1", "0x7f.0.0.1", "0177.0.0.1"}) {
    EXPECT_EQ(GetMACAddress(text), "") << '"' << text << '"';
  }
}

// A small LAN of our own: namespace A holds the interfaces below, namespace B the peer that
// answers ARP for 10.200.0.2.
//   v0  10.200.0.1/24 02:4f:53:10:00:01, its veth peer v1 in B: 10.200.0.2 02:4f:53:10:00:02;
//       10.200.0.7 a permanent neighbour 02:4f:53:10:00:07; 10.201.0.0/16 via 10.200.0.7;
//       one ARP probe, 200 ms: the kernel gives up on an unheld address quickly
//   d0  ARP off 10.202.0.1/24 02:4f:53:10:00:0d (a veth whose peer d1 stays in A)
//   lo  also holds 10.203.0.1/32
//   w0  10.204.0.1/24, its veth peer w1 in A without an address; ten probes a second apart:
//       the kernel keeps trying far longer than a lookup waits
// IPv6 is off, so nothing but the lookups sends a packet.
class OwnLan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      Skip() = "needs root to create network namespaces";
      return;
    }
    const std::string a = A(), b = B();
    const std::string script =
        "set -e\n"
        "for ns in " + a + " " + b + "; do\n"
        "  ip netns add $ns\n"
        "  ip netns exec $ns sh -c 'echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6; "
        "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6'\n"
        "  ip -n $ns link set lo up\n"
        "done\n"
        "ip -n " + a + " link add v0 address 02:4f:53:10:00:01 type veth peer name v1 address 02:4f:53:10:00:02 netns " + b + "\n"
        "ip -n " + a + " addr add 10.200.0.1/24 dev v0\n"
        "ip -n " + b + " addr add 10.200.0.2/24 dev v1\n"
        "ip -n " + a + " link set v0 up\n"
        "ip -n " + b + " link set v1 up\n"
        "ip -n " + a + " neigh add 10.200.0.7 lladdr 02:4f:53:10:00:07 dev v0 nud permanent\n"
        "ip -n " + a + " route add 10.201.0.0/16 via 10.200.0.7\n"
        "ip -n " + a + " link add d0 address 02:4f:53:10:00:0d type veth peer name d1\n"
        "ip -n " + a + " link set d0 arp off\n"
        "ip -n " + a + " addr add 10.202.0.1/24 dev d0\n"
        "ip -n " + a + " link set d0 up\n"
        "ip -n " + a + " link set d1 up\n"
        "ip -n " + a + " addr add 10.203.0.1/32 dev lo\n"
        "ip -n " + a + " link add w0 type veth peer name w1\n"
        "ip -n " + a + " addr add 10.204.0.1/24 dev w0\n"
        "ip -n " + a + " link set w0 up\n"
        "ip -n " + a + " link set w1 up\n"
        "ip netns exec " + a + " sh -c 'cd /proc/sys/net/ipv4/neigh && echo 1 > v0/mcast_solicit && "
        "echo 200 > v0/retrans_time_ms && echo 10 > w0/mcast_solicit && echo 1000 > w0/retrans_time_ms'\n";
    if (std::system(("sh -c '" + Quoted(script) + "' >/dev/null 2>&1").c_str()) != 0) {
      Skip() = "cannot build the namespaces here (ip netns, veth)";
      TearDownTestSuite();
    }
  }

  static void TearDownTestSuite() {
    if (::geteuid() != 0) return;
    std::system(("ip netns del " + A() + " 2>/dev/null; ip netns del " + B() + " 2>/dev/null").c_str());
  }

  void SetUp() override {
    if (!Skip().empty()) GTEST_SKIP() << Skip();
  }

  static std::string A() { return "ostv-mact-" + std::to_string(::getpid()) + "-a"; }
  static std::string B() { return "ostv-mact-" + std::to_string(::getpid()) + "-b"; }

  // Runs Body on a thread of its own inside namespace A (threads it starts are inside too).
  template <typename Body>
  static void InA(Body body) {
    InNamespace(A(), body);
  }

 private:
  static std::string& Skip() {
    static std::string reason;
    return reason;
  }
};

TEST_F(OwnLan, AnswersThatNeedNoPacket) {
  const struct {
    const char* text;
    const char* mac;
  } cases[] = {
      {"10.200.0.1", "02:4F:53:10:00:01"},     // own address
      {"10.202.0.1", "02:4F:53:10:00:0D"},     // own address on an interface without ARP
      {"10.200.0.7", "02:4F:53:10:00:07"},     // the table's entry
      {"012.0310.0.07", "02:4F:53:10:00:07"},  // octal fields
      {"0xa.0xc8.0.0x7", "02:4F:53:10:00:07"}, // hexadecimal fields
      {"10.13107207", "02:4F:53:10:00:07"},    // two parts: 10 and 200 * 65536 + 7
      {"10.201.0.5", ""},                      // behind a gateway
      {"10.200.0.255", ""},                    // the network's broadcast address
      {"10.202.0.5", ""},                      // on an interface without ARP
      {"10.203.0.1", ""},                      // held by loopback
      {"127.0.0.1", ""},
      {"10.99.0.1", ""},                       // no route
      {"10.200.0.256", ""},
      {"gateway", ""},
  };
  InA([&] {
    for (const auto& c : cases) {
      const Sent before = Counters();
      EXPECT_EQ(GetMACAddress(c.text), c.mac) << c.text;
      const Sent after = Counters();
      EXPECT_EQ(after.frames, before.frames) << c.text;
      EXPECT_EQ(after.datagrams, before.datagrams) << c.text;
    }
  });
}

TEST_F(OwnLan, ResolvesWithOneDatagramThenFromTheTable) {
  Shell("ip -n " + A() + " neigh del 10.200.0.2 dev v0 2>/dev/null; true");
  InA([&] {
    const Sent start = Counters();
    EXPECT_EQ(GetMACAddress("10.200.0.2"), "02:4F:53:10:00:02");
    const Sent resolved = Counters();
    EXPECT_EQ(resolved.datagrams - start.datagrams, 1);
    EXPECT_EQ(GetMACAddress("10.200.0.2"), "02:4F:53:10:00:02");
    EXPECT_EQ(Counters().frames, resolved.frames);
  });
}

TEST_F(OwnLan, UnheldAddressEndsWithTheKernelsVerdict) {
  InA([&] {
    const auto start = Clock::now();
    EXPECT_EQ(GetMACAddress("10.200.0.9"), "");
    // One probe of 200 ms: the failure notification ends the wait, long before the 3 s limit.
    EXPECT_LT(SecondsSince(start), 2.0);
  });
}

TEST_F(OwnLan, GivesUpAfterThreeSecondsWhileTheKernelKeepsTrying) {
  InA([&] {
    const auto start = Clock::now();
    EXPECT_EQ(GetMACAddress("10.204.0.9"), "");
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 2.9);
    EXPECT_LT(waited, 3.5);
  });
}

TEST_F(OwnLan, ManyLookupsAtOnce) {
  Shell("ip -n " + A() + " neigh del 10.200.0.2 dev v0 2>/dev/null; true");
  const struct {
    const char* text;
    const char* mac;
  } kinds[] = {
      {"10.200.0.1", "02:4F:53:10:00:01"}, {"10.200.0.2", "02:4F:53:10:00:02"}, {"10.200.0.7", "02:4F:53:10:00:07"},
      {"10.200.0.9", ""}, {"10.201.0.5", ""}, {"127.0.0.1", ""},
  };
  constexpr int Lookups = 96;
  std::vector<std::string> results(Lookups);
  InA([&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < Lookups; ++i)
      threads.emplace_back([&, i] { results[i] = GetMACAddress(kinds[i % std::size(kinds)].text); });
    for (auto& t : threads) t.join();
  });
  for (int i = 0; i < Lookups; ++i) EXPECT_EQ(results[i], kinds[i % std::size(kinds)].mac) << kinds[i % std::size(kinds)].text;
}

// The same over IPv6, on a LAN of its own: namespace A holds the interfaces below, namespace B
// the peer that answers neighbour solicitations for fd77:200::2. Duplicate address detection,
// router solicitations and multicast listener reports are off, so that nothing but the lookups
// sends a packet once the LAN stands.
//   v0  fd77:200::1/64 02:4f:53:20:00:01 (link-local fe80::4f:53ff:fe20:1), its veth peer v1
//       in B: fd77:200::2 02:4f:53:20:00:02 (link-local fe80::4f:53ff:fe20:2);
//       fd77:200::7 a permanent neighbour 02:4f:53:20:00:07; fd77:201::/64 via fd77:200::7;
//       one solicitation, 200 ms: the kernel gives up on an unheld address quickly
//   lo  also holds fd77:203::1/128
//   fd77:204::/64 unreachable, fd77:205::/64 prohibited
class OwnLan6 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      Skip() = "needs root to create network namespaces";
      return;
    }
    const std::string a = A(), b = B();
    const std::string quiet =
        "for c in all default; do cd /proc/sys/net/ipv6/conf/$c; echo 0 > disable_ipv6; echo 0 > accept_dad; "
        "echo 0 > router_solicitations; echo 0 > accept_ra; echo 1 > force_mld_version; done; "
        "echo 0 > /proc/sys/net/ipv6/conf/all/mldv1_unsolicited_report_interval; "
        "echo 0 > /proc/sys/net/ipv6/conf/default/mldv1_unsolicited_report_interval";
    const std::string script =
        "set -e\n"
        "for ns in " + a + " " + b + "; do\n"
        "  ip netns add $ns\n"
        "  ip netns exec $ns sh -c '" + Quoted(quiet) + "'\n"
        "  ip -n $ns link set lo up\n"
        "done\n"
        "ip -n " + a + " link add v0 address 02:4f:53:20:00:01 type veth peer name v1 address 02:4f:53:20:00:02 netns " + b + "\n"
        "ip -n " + a + " addr add fd77:200::1/64 dev v0 nodad\n"
        "ip -n " + b + " addr add fd77:200::2/64 dev v1 nodad\n"
        "ip -n " + a + " link set v0 up\n"
        "ip -n " + b + " link set v1 up\n"
        "ip -n " + a + " neigh add fd77:200::7 lladdr 02:4f:53:20:00:07 dev v0 nud permanent\n"
        "ip -n " + a + " route add fd77:201::/64 via fd77:200::7\n"
        "ip -n " + a + " addr add fd77:203::1/128 dev lo nodad\n"
        "ip -n " + a + " route add unreachable fd77:204::/64\n"
        "ip -n " + a + " route add prohibit fd77:205::/64\n"
        "ip netns exec " + a + " sh -c 'cd /proc/sys/net/ipv6/neigh/v0 && echo 1 > mcast_solicit && "
        "echo 200 > retrans_time_ms'\n"
        // The peer's link-local address comes once its link has carrier: at most 5 s.
        "for i in $(seq 50); do ip -n " + b + " -6 addr show dev v1 scope link | grep -q fe80 && exit 0; sleep 0.1; done\n"
        "exit 1\n";
    if (std::system(("sh -c '" + Quoted(script) + "' >/dev/null 2>&1").c_str()) != 0) {
      Skip() = "cannot build the namespaces here (ip netns, veth, IPv6)";
      TearDownTestSuite();
    }
  }

  static void TearDownTestSuite() {
    if (::geteuid() != 0) return;
    std::system(("ip netns del " + A() + " 2>/dev/null; ip netns del " + B() + " 2>/dev/null").c_str());
  }

  void SetUp() override {
    if (!Skip().empty()) GTEST_SKIP() << Skip();
  }

  static std::string A() { return "ostv-mac6-" + std::to_string(::getpid()) + "-a"; }
  static std::string B() { return "ostv-mac6-" + std::to_string(::getpid()) + "-b"; }

 private:
  static std::string& Skip() {
    static std::string reason;
    return reason;
  }
};

TEST_F(OwnLan6, AnswersThatNeedNoPacket) {
  const struct {
    const char* text;
    const char* mac;
  } cases[] = {
      {"fd77:200::1", "02:4F:53:20:00:01"},           // own address
      {"fe80::4f:53ff:fe20:1%v0", "02:4F:53:20:00:01"}, // own link-local address, with its link
      {"fd77:200::7", "02:4F:53:20:00:07"},           // the table's entry
      {"FD77:200:0:0::7", "02:4F:53:20:00:07"},       // another text of it
      {"[fd77:200::7]", "02:4F:53:20:00:07"},         // in brackets
      {"fd77:201::5", ""},                            // behind a gateway
      {"fd77:203::1", ""},                            // held by loopback
      {"::1", ""},
      {"fd77:204::1", ""},                            // an unreachable route
      {"fd77:205::1", ""},                            // a prohibited route
      {"fd77:299::1", ""},                            // no route
      {"fe80::4f:53ff:fe20:2", ""},                   // link-local without its link
      {"fe80::4f:53ff:fe20:2%nosuch0", ""},           // on a link this machine lacks
      {"ff02::1", ""},                                // multicast
      {"::", ""},
      {"::ffff:10.0.0.1", ""},                        // IPv4-mapped
      {"fd77:200::7]", ""},
  };
  InNamespace(A(), [&] {
    for (const auto& c : cases) {
      const Sent before = Counters();
      EXPECT_EQ(GetMACAddress(c.text), c.mac) << c.text;
      const Sent after = Counters();
      EXPECT_EQ(after.frames, before.frames) << c.text;
      EXPECT_EQ(after.datagrams, before.datagrams) << c.text;
    }
  });
}

TEST_F(OwnLan6, ResolvesWithOneDatagramThenFromTheTable) {
  for (const char* text : {"fd77:200::2", "fe80::4f:53ff:fe20:2%v0"}) {
    Shell("ip -n " + A() + " neigh flush dev v0 nud all 2>/dev/null; "
          "ip -n " + A() + " neigh add fd77:200::7 lladdr 02:4f:53:20:00:07 dev v0 nud permanent 2>/dev/null; true");
    InNamespace(A(), [&] {
      const Sent start = Counters();
      EXPECT_EQ(GetMACAddress(text), "02:4F:53:20:00:02") << text;
      const Sent resolved = Counters();
      EXPECT_EQ(resolved.datagrams - start.datagrams, 1) << text;
      EXPECT_EQ(GetMACAddress(text), "02:4F:53:20:00:02") << text;
      EXPECT_EQ(Counters().frames, resolved.frames) << text;
    });
  }
}

// The kernel is asked (one datagram) and its failure is the answer.
TEST_F(OwnLan6, UnheldAddressEndsWithTheKernelsVerdict) {
  InNamespace(A(), [&] {
    const Sent start = Counters();
    EXPECT_EQ(GetMACAddress("fd77:200::9"), "");
    EXPECT_EQ(Counters().datagrams - start.datagrams, 1);
  });
}
