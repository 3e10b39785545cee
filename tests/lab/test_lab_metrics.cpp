// A real Prometheus server, started here inside the monitor's namespace, scrapes the headless
// monitor every second; its HTTP API then tells up 1 for the hosts that answer, 0 for the quiet
// one and the address nobody holds, and the loss the counters give. Exits 77 (skipped) with
// the reason where the prometheus program is missing.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <csignal>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "HeadlessProcess.h"
#include "HttpClient.h"

namespace {

// A port free on loopback now (nothing else runs in the lab's monitor namespace).
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// The server's answer to an instant query: ip -> value.
std::map<QString, double> Query(std::uint16_t APort, const QString& AExpression) {
  const QByteArray query = QUrl::toPercentEncoding(AExpression);
  const THttpReply reply = Get(APort, "/api/v1/query?query=" + query.toStdString());
  std::map<QString, double> values;
  if (reply.Status != 200) return values;
  const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(reply.Body)).object();
  for (const QJsonValue& sample : root["data"].toObject()["result"].toArray()) {
    const QJsonObject object = sample.toObject();
    values[object["metric"].toObject()["ip"].toString()] = object["value"].toArray()[1].toString().toDouble();
  }
  return values;
}

TEST(LabMetrics, PrometheusScrapesUpDownAndLoss) {
  const QString prometheus = QStandardPaths::findExecutable("prometheus");
  if (prometheus.isEmpty()) {
    std::fprintf(stderr, "SKIPPED: the prometheus program is not installed (scripts/packages-no-recommends.txt)\n");
    std::exit(77);
  }
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  for (const char* folder : {"config", "data", "runtime", "tsdb"}) QDir(home.path()).mkpath(folder);
  const QString settings = home.filePath("Settings.xml");
  {
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<Settings><Misc><PingTimeout>300</PingTimeout><ScanInterval>1</ScanInterval><Running>false</Running></Misc>
<PingList><Ping IP="10.77.0.11" Name="h1"/><Ping IP="10.77.0.12" Name="h2"/><Ping IP="10.77.0.13" Name="quiet"/><Ping IP="10.77.0.99" Name="unheld"/></PingList>
<Options><SimultaneousPings>4</SimultaneousPings><DownAfter>2</DownAfter></Options></Settings>
)");
  }
  THeadlessProcess monitor(home.path());
  ASSERT_TRUE(monitor.Start({"--headless", "--settings", settings, "--listen", "127.0.0.1:0"}))
      << monitor.Err().toStdString();

  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  const QString config = home.filePath("prometheus.yml");
  {
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("global: {scrape_interval: 1s, evaluation_interval: 1s}\n"
                              "scrape_configs:\n  - job_name: ostavel\n    static_configs:\n"
                              "      - targets: ['127.0.0.1:%1']\n")
                   .arg(monitor.Port())
                   .toUtf8());
  }
  QProcess server;
  server.setProcessChannelMode(QProcess::MergedChannels);
  server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });  // dies with the test
  server.start(prometheus, {"--config.file=" + config, "--storage.tsdb.path=" + home.filePath("tsdb"),
                            QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port)});
  ASSERT_TRUE(server.waitForStarted(5000));
  struct TStop {
    QProcess& Server;
    ~TStop() {
      Server.terminate();
      if (!Server.waitForFinished(10000)) Server.kill(), Server.waitForFinished(5000);
    }
  } stop{server};

  const std::map<QString, double> expectedUp{
      {"10.77.0.11", 1}, {"10.77.0.12", 1}, {"10.77.0.13", 0}, {"10.77.0.99", 0}};
  std::map<QString, double> up;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 60000 && up != expectedUp) {
    QThread::msleep(500);
    up = Query(port, "ostavel_up");
  }
  server.waitForReadyRead(0);
  ASSERT_EQ(up, expectedUp) << "prometheus said: " << server.readAll().toStdString()
                            << "\nmonitor said: " << monitor.Err().toStdString();

  // Loss from the counters, as the rules compute it: all for the silent, none for the answering.
  const std::map<QString, double> loss =
      Query(port, "1 - ostavel_response_duration_seconds_count / ostavel_requests_total");
  const std::map<QString, double> expectedLoss{
      {"10.77.0.11", 0}, {"10.77.0.12", 0}, {"10.77.0.13", 1}, {"10.77.0.99", 1}};
  EXPECT_EQ(loss, expectedLoss);
  const std::map<QString, double> requests = Query(port, "ostavel_requests_total");
  EXPECT_EQ(requests.size(), 4u);
  for (const auto& [ip, count] : requests) EXPECT_GE(count, 2) << ip.toStdString();
  const std::map<QString, double> rounds = Query(port, "ostavel_round_duration_seconds");
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_GT(rounds.begin()->second, 0.2);  // the silent ones wait out their 300 ms
}

}  // namespace
