// Discover's sweep against the network lab (scripts/lab has the address plan), from the
// monitor's namespace: a sweep of the LAN's /24 lists exactly the hosts that answer echo (not
// the quiet one, not the unheld addresses), each with the MAC the neighbour table holds.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <map>
#include <string>

#include "uAddressLines.h"
#include "uHostDetails.h"
#include "uIPv4.h"
#include "uSweep.h"

namespace {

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
    {"10.77.0.14", "02:4F:53:00:00:14"}, {"10.77.0.254", "02:4F:53:00:00:FE"},
};

TEST(LabDiscovery, TheLansSweepListsExactlyTheAnsweringHostsWithTheirMacs) {
  EXPECT_EQ(Sweep(QStringLiteral("10.77.0.0/24"), 256, SweepNeighbourCapacity()), LabHosts);
}

// A tight neighbour share makes the sweep wait for the kernel to give up on silent addresses;
// it must still find every host.
TEST(LabDiscovery, ASmallNeighbourShareStillFindsEveryHost) {
  EXPECT_EQ(Sweep(QStringLiteral("10.77.0.1-20"), 256, 4), (std::map<std::string, std::string>{
                                                                {"10.77.0.1", "02:4F:53:00:00:01"},
                                                                {"10.77.0.11", "02:4F:53:00:00:11"},
                                                                {"10.77.0.12", "02:4F:53:00:00:12"},
                                                                {"10.77.0.14", "02:4F:53:00:00:14"}}));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
