// MAC lookups from the monitor's namespace of the lab (scripts/lab has the address plan).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../core/MacThreadTesting.h"
#include "uNetworkHelpers.h"
#include "uPingList.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// Forgets the monitor's neighbour entry for an address, so the lookup has to resolve it.
void Forget(const std::string& Address) {
  std::system(("ip neigh del " + Address + " dev eth0 2>/dev/null").c_str());
}

// Packets sent by every interface of the monitor's namespace.
long long FramesSent() {
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  long long frames = 0;
  for (int header = 0; header < 2 && std::getline(dev, line); ++header) {}
  while (std::getline(dev, line)) {
    std::istringstream fields(line.substr(line.find(':') + 1));
    long long value = 0;
    for (int column = 0; column < 10 && fields >> value; ++column) {}  // the tenth is tx packets
    frames += value;
  }
  return frames;
}

// Waits (at most 10 s) until no resolution of the monitor is under way, nor a check of an
// entry the kernel is about to confirm again (delay, probe: a unicast ARP request follows), so
// that no ARP frame of earlier traffic can be counted against the lookup measured.
void WaitUntilQuiet() {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    FILE* incomplete = ::popen("ip neigh show nud incomplete nud delay nud probe", "r");
    char line[256];
    const bool any = incomplete && std::fgets(line, sizeof line, incomplete) != nullptr;
    if (incomplete) ::pclose(incomplete);
    if (!any) return;
    std::this_thread::sleep_for(50ms);
  }
}

struct MacEvent {
  QString IP;
  QString MAC;
};

// A device list whose OnMacUpdate events are recorded.
struct Devices {
  TPingList list;
  std::vector<MacEvent> events;

  explicit Devices(std::initializer_list<const char*> Addresses) {
    mactest::App();
    for (const char* address : Addresses) {
      auto item = std::make_unique<TPingItem>();
      item->IP = address;
      item->OnMacUpdate = [this](const QString& AIP, const QString& AMAC) { events.push_back({AIP, AMAC}); };
      list.Add(std::move(item));
    }
  }
  bool AllCompleted() {
    return mactest::ProcessEventsUntil([] { return TMacThread::ThreadCount() == 0; });
  }
};

const std::map<std::string, std::string> HostMACs = {
    {"10.77.0.1", "02:4F:53:00:00:01"},  {"10.77.0.11", "02:4F:53:00:00:11"}, {"10.77.0.12", "02:4F:53:00:00:12"},
    {"10.77.0.13", "02:4F:53:00:00:13"}, {"10.77.0.14", "02:4F:53:00:00:14"}, {"10.77.0.254", "02:4F:53:00:00:FE"},
    // IPv6 neighbours, from the NDP entries
    {"fd77::1", "02:4F:53:00:00:01"},    {"fd77::11", "02:4F:53:00:00:11"},   {"fd77::12", "02:4F:53:00:00:12"},
    {"fd77::13", "02:4F:53:00:00:13"},   {"fd77::14", "02:4F:53:00:00:14"},   {"fd77::fe", "02:4F:53:00:00:FE"},
};

}  // namespace

TEST(LabMac, HostsGiveTheirFixedMACsResolvedAndFromTheTable) {
  for (const auto& [address, mac] : HostMACs) {
    Forget(address);
    EXPECT_EQ(GetMACAddress(address), mac) << address << " resolved";
    EXPECT_EQ(GetMACAddress(address), mac) << address << " from the table";
  }
}

TEST(LabMac, UnheldAddressGivesTheEmptyTextWithinItsTime) {
  Forget("10.77.0.99");
  const auto start = Clock::now();
  EXPECT_EQ(GetMACAddress("10.77.0.99"), "");
  EXPECT_LT(SecondsSince(start), 3.5);
}

TEST(LabMac, RoutedHostAndHostNamesSendNothing) {
  WaitUntilQuiet();
  for (const char* text :
       {"10.78.0.2", "10.78.1.5", "ostv-far", "h1", "localhost", "10.77.0.255", "::1", "fe80::1", "ff02::1"}) {
    const long long before = FramesSent();
    EXPECT_EQ(GetMACAddress(text), "") << text;
    EXPECT_EQ(FramesSent(), before) << text;
  }
}

TEST(LabMac, EditedAddressGetsItsOwnMACAfterTheRefill) {
  Devices devices{"10.77.0.11"};
  devices.list.UpdateMACs();
  ASSERT_TRUE(devices.AllCompleted());
  TPingItem* item = devices.list.GetItem(0);
  EXPECT_EQ(item->MAC(), "02:4F:53:00:00:11");

  item->IP = "10.77.0.12";
  devices.list.UpdateMACs();
  ASSERT_TRUE(devices.AllCompleted());
  EXPECT_EQ(item->MAC(), "02:4F:53:00:00:12");
  ASSERT_EQ(devices.events.size(), 2u);
  EXPECT_EQ(devices.events[1].IP, "10.77.0.12");
  EXPECT_EQ(devices.events[1].MAC, "02:4F:53:00:00:12");
}

TEST(LabMac, DeletingADeviceWithItsLookupPendingLeavesTheOthersAlone) {
  Forget("10.77.0.99");
  Devices devices{"10.77.0.11", "10.77.0.99", "10.77.0.12"};
  devices.list.UpdateMACs();
  devices.list.Delete(1);  // its lookup takes seconds to fail
  ASSERT_TRUE(devices.AllCompleted());
  ASSERT_EQ(devices.events.size(), 2u);
  std::map<QString, QString> reported;
  for (const auto& event : devices.events) reported[event.IP] = event.MAC;
  EXPECT_EQ(reported["10.77.0.11"], "02:4F:53:00:00:11");
  EXPECT_EQ(reported["10.77.0.12"], "02:4F:53:00:00:12");
  EXPECT_EQ(devices.list.GetItem(0)->MAC(), "02:4F:53:00:00:11");
  EXPECT_EQ(devices.list.GetItem(1)->MAC(), "02:4F:53:00:00:12");
}

TEST(LabMac, TwoQuickRefillsEndWithNoLookupNamed) {
  Forget("10.77.0.13");
  Forget("fd77::12");
  Devices devices{"10.77.0.11", "10.77.0.12", "10.77.0.13", "10.77.0.99", "10.77.0.1", "10.78.0.2", "h1", "fd77::12"};
  devices.list.UpdateMACs();
  devices.list.UpdateMACs();
  ASSERT_TRUE(devices.AllCompleted());
  for (int i = 0; i < devices.list.Count(); ++i) {
    const TPingItem* item = devices.list.GetItem(i);
    const auto known = HostMACs.find(item->IP.toStdString());
    EXPECT_EQ(item->MacThread(), nullptr) << item->IP.toStdString();
    EXPECT_EQ(item->MAC().toStdString(), known == HostMACs.end() ? "" : known->second) << item->IP.toStdString();
  }
}

// 10.77.0.100 to 10.77.0.199, real lookups that take seconds to fail.
TEST(LabMac, QuittingWithLookupsPendingOnUnheldAddressesEndsAtOnce) { mactest::ExpectQuitWithoutWaiting(100); }

int main(int argc, char** argv) { return mactest::Main(argc, argv, {}); }
