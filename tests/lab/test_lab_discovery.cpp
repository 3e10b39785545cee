// Discover's sweep against the network lab (scripts/lab has the address plan), from the
// monitor's namespace: a sweep of the LAN's /24 lists exactly the hosts that answer echo (not
// the quiet one, not the unheld addresses), each with the MAC the neighbour table holds. The
// lab is shared: other runs may add hosts of their own to the LAN, so an address beyond the
// documented ones counts when a namespace of the lab holds it, with that MAC. On IPv6 the
// link's all-nodes request (ff02::1%eth0) and a sweep of the fd77:: prefix find h1 and h2 with
// their MACs, on the raw socket and (the _noraw run) on the unprivileged one.
#include <gtest/gtest.h>

#include <cctype>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "uAddressLines.h"
#include "uHostDetails.h"
#include "uIPv4.h"
#include "uLinkEcho.h"
#include "uSweep.h"

namespace {

// The sweep must never run outside the lab's monitor namespace.
bool InLabNamespace() {
  struct stat self {}, lab {};
  return ::stat("/proc/self/ns/net", &self) == 0 && ::stat("/run/netns/ostv-mon", &lab) == 0 &&
         self.st_ino == lab.st_ino && self.st_dev == lab.st_dev;
}

// Every address of AFamily ("-4" or "-6") the lab's namespaces hold, with the MAC of the
// interface holding it (loopback left out: it has no MAC, and a line without one would pair
// the next address with the wrong text).
std::map<std::string, std::string> LabHeldAddresses(const std::string& AFamily = "-4") {
  const std::string command =
      "for ns in $(ip netns list | awk '$1 ~ /^ostv-/ {print $1}'); do"
      "  ip -n $ns -o " + AFamily + " addr show | awk '$2 != \"lo\" {split($4, a, \"/\"); print $2, a[1]}' |"
      "  while read dev addr; do"
      "    echo $addr $(ip -n $ns -o link show dev ${dev%@*} | grep -o 'link/ether [^ ]*' | cut -d' ' -f2);"
      "  done;"
      "done";
  std::map<std::string, std::string> held;
  FILE* output = ::popen(command.c_str(), "r");
  if (!output) return held;
  char address[64] = {}, mac[64] = {};
  while (std::fscanf(output, "%63s %63s", address, mac) == 2) {
    std::string upper = mac;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    held[address] = upper;
  }
  ::pclose(output);
  return held;
}

std::map<std::string, std::string> Sweep(const QString& ARange, std::int32_t AMaxInFlight, std::int32_t ANeighbours) {
  const TSweepRange range = ReadSweepRange(ARange);
  EXPECT_TRUE(range.Reason.isEmpty());
  TSweep sweep;
  sweep.SetMaxInFlight(AMaxInFlight);
  sweep.SetNeighbourCapacity(ANeighbours);
  std::map<std::string, std::string> found;  // address -> MAC
  QObject::connect(&sweep, &TSweep::Answered, [&](quint32 AAddress, qint64) {
    found[IPv4Text(AAddress).toStdString()] = NeighbourMac(AAddress).toStdString();
  });
  sweep.Start(range.First, range.Last, 1000);
  QDeadlineTimer deadline(60000);
  while (sweep.Running() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_FALSE(sweep.Running());
  EXPECT_LE(sweep.PeakInFlight(), AMaxInFlight);
  EXPECT_LE(sweep.PeakUnresolved(), ANeighbours);
  return found;
}

const std::map<std::string, std::string> LabHosts = {
    {"10.77.0.1", "02:4F:53:00:00:01"},  {"10.77.0.11", "02:4F:53:00:00:11"}, {"10.77.0.12", "02:4F:53:00:00:12"},
    {"10.77.0.14", "02:4F:53:00:00:14"}, {"10.77.0.15", "02:4F:53:00:00:15"}, {"10.77.0.254", "02:4F:53:00:00:FE"},
};

// Every documented host with its MAC; beyond them only what the lab holds, never the quiet
// host nor an unheld address.
void ExpectLabHosts(const std::map<std::string, std::string>& AFound, const std::map<std::string, std::string>& AHosts) {
  const std::map<std::string, std::string> held = LabHeldAddresses();
  for (const auto& [address, mac] : AHosts) {
    const auto found = AFound.find(address);
    EXPECT_TRUE(found != AFound.end() && found->second == mac) << address << " is missing or has another MAC";
  }
  for (const auto& [address, mac] : AFound) {
    if (AHosts.count(address)) continue;
    EXPECT_NE(address, "10.77.0.13") << "the quiet host ignores echo";
    const auto holder = held.find(address);
    EXPECT_TRUE(holder != held.end() && holder->second == mac) << address << " " << mac << " is held by no lab host";
  }
}

TEST(LabDiscovery, TheLansSweepListsExactlyTheAnsweringHostsWithTheirMacs) {
  if (!InLabNamespace()) GTEST_SKIP() << "runs only in the lab's monitor namespace";
  ExpectLabHosts(Sweep(QStringLiteral("10.77.0.0/24"), 256, SweepNeighbourCapacity()), LabHosts);
}

// A tight neighbour share makes the sweep wait for the kernel to give up on silent addresses;
// it must still find every host.
TEST(LabDiscovery, ASmallNeighbourShareStillFindsEveryHost) {
  if (!InLabNamespace()) GTEST_SKIP() << "runs only in the lab's monitor namespace";
  std::map<std::string, std::string> first20 = LabHosts;
  first20.erase("10.77.0.254");
  ExpectLabHosts(Sweep(QStringLiteral("10.77.0.1-20"), 256, 4), first20);
}

// IPv6: the monitor (fd77::1, answering its own request as it answers its own IPv4 sweep)
// and the two hosts with fd77:: addresses.
const std::map<std::string, std::string> LabIPv6Hosts = {
    {"fd77::1", "02:4F:53:00:00:01"}, {"fd77::11", "02:4F:53:00:00:11"}, {"fd77::12", "02:4F:53:00:00:12"}};

// Every documented IPv6 host with its MAC; beyond them only what a lab namespace holds.
void ExpectLabIPv6Hosts(const std::map<std::string, std::string>& AFound) {
  const std::map<std::string, std::string> held = LabHeldAddresses("-6");
  for (const auto& [address, mac] : LabIPv6Hosts) {
    const auto found = AFound.find(address);
    EXPECT_TRUE(found != AFound.end() && found->second == mac)
        << address << " is missing or has another MAC: " << (found == AFound.end() ? "-" : found->second);
  }
  for (const auto& [address, mac] : AFound) {
    if (LabIPv6Hosts.count(address)) continue;
    const auto holder = held.find(address.substr(0, address.find('%')));
    EXPECT_TRUE(holder != held.end() && holder->second == mac) << address << " " << mac << " is held by no lab host";
  }
}

// Runs a sweep of any range to its end, each answer looked up in the neighbour table.
std::map<std::string, std::string> SweepText(const QString& ARange, QString* VFailure = nullptr) {
  const TSweepRange range = ReadSweepRange(ARange);
  EXPECT_TRUE(range.Reason.isEmpty()) << range.Reason.toStdString();
  TSweep sweep;
  std::map<std::string, std::string> found;
  int answers = 0;
  QObject::connect(&sweep, &TSweep::AnsweredAddress, [&](const QString& AAddress, qint64) {
    ++answers;
    found[AAddress.toStdString()] = NeighbourMac(AAddress).toStdString();
  });
  QObject::connect(&sweep, &TSweep::Failed, [&](const QString& AReason) {
    if (VFailure) *VFailure = AReason;
  });
  sweep.Start(range, 1000);
  QDeadlineTimer deadline(60000);
  while (sweep.Running() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_FALSE(sweep.Running());
  EXPECT_EQ(answers, static_cast<int>(found.size())) << "an address was reported twice";
  return found;
}

// One request to ff02::1 on eth0: every host answers it, and each counts, not only the first;
// their MACs are in the neighbour table because they answered. The request leaves from the
// raw socket with CAP_NET_RAW and from the unprivileged one without.
TEST(LabDiscovery, TheLinksAllNodesRequestFindsEveryIPv6HostWithItsMac) {
  if (!InLabNamespace()) GTEST_SKIP() << "runs only in the lab's monitor namespace";
  QString failure;
  ExpectLabIPv6Hosts(SweepText(QStringLiteral("ff02::1%eth0"), &failure));
  EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();

  TLinkEcho echo;
  int answered = 0;
  QObject::connect(&echo, &TLinkEcho::Answered, [&](const QString&, qint64) { ++answered; });
  echo.Start(QStringLiteral("eth0"), 1000);
  QDeadlineTimer deadline(10000);
  while (echo.Running() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_TRUE(echo.Error().isEmpty()) << echo.Error().toStdString();
  EXPECT_GE(answered, 3);
  EXPECT_EQ(echo.Unprivileged(), std::getenv("OSTAVEL_LAB_NO_RAW") != nullptr);
}

// A receiver that cancels at the first answer of the link hears no more of it: no other
// answer read in the same turn, no end.
TEST(LabDiscovery, CancelAtTheLinksFirstAnswerStopsEverySignal) {
  if (!InLabNamespace()) GTEST_SKIP() << "runs only in the lab's monitor namespace";
  TSweep sweep;
  int answers = 0;
  int finished = 0;
  QObject::connect(&sweep, &TSweep::AnsweredAddress, [&](const QString&, qint64) {
    ++answers;
    sweep.Cancel();
  });
  QObject::connect(&sweep, &TSweep::Finished, [&] { ++finished; });
  sweep.Start(ReadSweepRange(QStringLiteral("ff02::1%eth0")), 1000);
  QDeadlineTimer deadline(3000);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(finished, 0);
  EXPECT_FALSE(sweep.Running());
}

// A range or block of the fd77:: prefix is swept address by address, like an IPv4 one.
TEST(LabDiscovery, TheIPv6PrefixSweepFindsTheHostsWithTheirMacs) {
  if (!InLabNamespace()) GTEST_SKIP() << "runs only in the lab's monitor namespace";
  for (const char* range : {"fd77::1-fd77::ff", "fd77::/123"}) {
    SCOPED_TRACE(range);
    ExpectLabIPv6Hosts(SweepText(QString::fromLatin1(range)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
