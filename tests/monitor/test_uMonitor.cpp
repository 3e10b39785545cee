// The monitor both front ends own: a reload keeps the devices it already knew, the history
// follows RecordHistory and a store that is gone is not heard, and the metrics are served where
// they are asked for, or the reason is told.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include <memory>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "uMetricsExporter.h"
#include "uMonitor.h"
#include "uSettings.h"

namespace {

QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "test_uMonitor";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

std::unique_ptr<TSettings> SettingsWith(const std::vector<std::pair<QString, QString>>& ADevices) {
  auto settings = std::make_unique<TSettings>();
  for (const auto& [name, address] : ADevices) {
    auto item = std::make_unique<TPingItem>();
    item->SetName(name);
    item->IP = address;
    settings->PingList.Add(std::move(item));
  }
  return settings;
}

std::uint64_t IdOf(const TMonitor& AMonitor, int AIndex) { return AMonitor.Settings()->PingList.GetItem(AIndex)->Id(); }

// A loopback port held by this process; closed at the end.
struct TTakenPort {
  TTakenPort() {
    fFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fFd < 0 || ::bind(fFd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fFd, 1) != 0 ||
        ::getsockname(fFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    Port = ntohs(address.sin_port);
  }
  ~TTakenPort() {
    if (fFd >= 0) ::close(fFd);
  }
  std::uint16_t Port = 0;
  int fFd = -1;
};

class Monitor : public testing::Test {
 protected:
  void SetUp() override {
    Application();
    ASSERT_TRUE(fData.isValid());
    qputenv("XDG_DATA_HOME", fData.path().toLocal8Bit());
    QObject::connect(&fMonitor, &TMonitor::Problem, [this](const QString& AText) { fProblems << AText; });
  }
  void TearDown() override { qunsetenv("XDG_DATA_HOME"); }

  QTemporaryDir fData;
  TMonitor fMonitor{nullptr};
  QStringList fProblems;
};

TEST_F(Monitor, AReloadKeepsTheDevicesOfEqualNameAndAddressAndTakesTheRest) {
  fMonitor.Start(SettingsWith({{"A", "127.0.0.1"}, {"B", "127.0.0.2"}, {"A", "127.0.0.9"}}));
  const std::uint64_t a = IdOf(fMonitor, 0);
  const std::uint64_t b = IdOf(fMonitor, 1);
  fMonitor.Reload(SettingsWith({{"C", "127.0.0.3"}, {"A", "127.0.0.1"}, {"B", "127.0.0.20"}}));
  ASSERT_EQ(fMonitor.Settings()->PingList.Count(), 3);
  EXPECT_EQ(IdOf(fMonitor, 1), a);  // same name and address, in its new place
  EXPECT_NE(IdOf(fMonitor, 2), b);  // another address is another device
  EXPECT_EQ(fMonitor.Settings()->PingList.GetItem(2)->IP, QStringLiteral("127.0.0.20"));
  EXPECT_EQ(fMonitor.Scan().Rows().RowOf(IdOf(fMonitor, 0)), 1);  // the scan follows the new list
}

TEST_F(Monitor, HistoryFollowsRecordHistory) {
  fMonitor.Start(SettingsWith({{"A", "127.0.0.1"}}));
  ASSERT_NE(fMonitor.HistorySink(), nullptr);
  EXPECT_TRUE(fMonitor.HistoryState().Recording);
  EXPECT_EQ(fMonitor.HistoryPath(), fData.path() + QStringLiteral("/Kelvaro/Ostavel/History.sqlite"));

  auto off = SettingsWith({{"A", "127.0.0.1"}});
  off->Options.SetBool(opRecordHistory, false);
  fMonitor.Reload(std::move(off));
  EXPECT_EQ(fMonitor.HistorySink(), nullptr);
  EXPECT_FALSE(fMonitor.HistoryState().Recording);
}

TEST_F(Monitor, AProblemOfAStoreThatIsGoneIsNotHeard) {
  // A file where the history's folder should be: the store says why it cannot record.
  QFile blocker(fData.filePath(QStringLiteral("Kelvaro")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  std::atomic<bool> reported = false;
  QObject::connect(
      &fMonitor, &TMonitor::HistoryReported, &fMonitor, [&reported](const THistoryState&) { reported = true; },
      Qt::DirectConnection);
  fMonitor.Start(SettingsWith({{"A", "127.0.0.1"}}));
  // The report waits in the queue, unheard, while the store is stopped.
  for (int i = 0; i < 500 && !reported; ++i) QThread::msleep(10);
  ASSERT_TRUE(reported);
  auto off = SettingsWith({{"A", "127.0.0.1"}});
  off->Options.SetBool(opRecordHistory, false);
  fMonitor.Reload(std::move(off));
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(fMonitor.HistoryState().Recording);
  EXPECT_TRUE(fMonitor.HistoryState().Problem.isEmpty()) << fMonitor.HistoryState().Problem.toStdString();
}

TEST_F(Monitor, MetricsAreServedWhereAskedOrTheReasonIsAProblem) {
  // The headless front end's --listen: whatever the file says, and kept over a reload.
  fMonitor.ServeMetricsAt(TListenAddress{QStringLiteral("127.0.0.1"), 0});
  fMonitor.Start(SettingsWith({{"A", "127.0.0.1"}}));
  ASSERT_NE(fMonitor.Exporter(), nullptr);
  const std::uint16_t port = fMonitor.Exporter()->Port();
  fMonitor.Reload(SettingsWith({{"A", "127.0.0.1"}}));
  ASSERT_NE(fMonitor.Exporter(), nullptr);
  EXPECT_EQ(fMonitor.Exporter()->Port(), port);
  EXPECT_TRUE(fProblems.isEmpty()) << fProblems.join('\n').toStdString();

  TTakenPort taken;
  ASSERT_NE(taken.Port, 0);
  TMonitor second(nullptr);
  QStringList problems;
  QObject::connect(&second, &TMonitor::Problem, [&problems](const QString& AText) { problems << AText; });
  auto settings = SettingsWith({{"A", "127.0.0.1"}});
  settings->Options.SetBool(opRecordHistory, false);
  settings->Options.SetText(opMetricsListen, QStringLiteral("127.0.0.1:%1").arg(taken.Port));
  second.Start(std::move(settings));
  EXPECT_EQ(second.Exporter(), nullptr);
  ASSERT_EQ(problems.size(), 1);
  EXPECT_TRUE(problems[0].startsWith(QStringLiteral("Metrics are not served: "))) << problems[0].toStdString();
}

}  // namespace
