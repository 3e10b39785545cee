// The alert center between the scan's events and a real recorder: which changes start the
// command hook, with what, and what the owner hears.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <atomic>
#include <string>

#include "uAlertCenter.h"
#include "uHistoryRecorder.h"
#include "uHistoryStore.h"
#include "uOptions.h"
#include "uScanEvents.h"

namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_uAlertCenter";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

TPingOutcome Outcome(bool AOnline) {
  TPingOutcome outcome;
  outcome.DeviceId = 7;
  outcome.IP = QStringLiteral("10.77.0.12");
  outcome.Name = QStringLiteral("Printer");
  outcome.Online = AOnline;
  outcome.Status = AOnline ? rsEcho : rsTimeOut;
  outcome.RoundTripMicros = AOnline ? 900 : 1'000'000;
  return outcome;
}

class AlertCenterFixture : public testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(fDir.isValid());
    fLog = fDir.filePath(QStringLiteral("runs.log"));
    const QString script = fDir.filePath(QStringLiteral("hook.sh"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho \"$1 $2 $3 $OSTAVEL_OLD ${OSTAVEL_OUTAGE_SECONDS:--}\" >> \"$0.log\"\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    fLog = script + QStringLiteral(".log");
    fOptions.SetText(opAlertCommand, script);
    fRecorder.SetThresholds(3, 1);
    fCenter.ApplyOptions(fOptions);
    QObject::connect(&fCenter, &TAlertCenter::Alert, [this](const TAlert& AAlert) { fAlerts.push_back(AAlert); });
  }

  void Round(bool AOnline) {
    fNow += 1000;
    const TPingOutcomes outcomes{Outcome(AOnline)};
    emit fScan.PingResults(outcomes);
  }

  // Waits (bounded) until the hook has gone quiet, then answers what it wrote.
  QStringList Runs() {
    TAlertCommand& command = fCenter.Command();
    const QDeadlineTimer deadline(10'000);
    while ((command.Running() > 0 || command.Queued() > 0) && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QFile log(fLog);
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  QTemporaryDir fDir;
  QString fLog;
  std::atomic<THistoryTime> fNow{1'780'000'000'000};  // the history writer reads it on its thread
  TScanEvents fScan;
  THistoryRecorder fRecorder{[this] { return fNow.load(); }, nullptr};
  TOptions fOptions;
  TAlertCenter fCenter{[this] { return fNow.load(); }, fScan, fRecorder};
  std::vector<TAlert> fAlerts;
};

TEST_F(AlertCenterFixture, DownAndUpStartTheCommandWithTheEventButTheFirstVerdictDoesNot) {
  QObject::connect(&fScan, &TScanEvents::PingResults, &fRecorder, &THistoryRecorder::PingResults);
  Round(true);  // unknown -> up: nothing to tell
  for (int i = 0; i < 3; ++i) Round(false);
  for (int i = 0; i < 4; ++i) Round(false);
  Round(true);
  QStringList runs = Runs();
  runs.sort();  // the two may run at once: the log is in the order they ended
  EXPECT_EQ(runs.join(QLatin1Char('|')).toStdString(), "down Printer 10.77.0.12 up -|up Printer 10.77.0.12 down 7");
  ASSERT_EQ(fAlerts.size(), 3u) << "the owner hears every change";
  EXPECT_FALSE(fAlerts[0].Notify);
}

TEST_F(AlertCenterFixture, AnEmptyCommandRunsNothing) {
  QObject::connect(&fScan, &TScanEvents::PingResults, &fRecorder, &THistoryRecorder::PingResults);
  fOptions.SetText(opAlertCommand, QString());
  fCenter.ApplyOptions(fOptions);
  Round(true);
  for (int i = 0; i < 3; ++i) Round(false);
  EXPECT_TRUE(Runs().isEmpty());
  EXPECT_EQ(fAlerts.size(), 2u);
}

TEST(AlertCommandEvent, CarriesTheOutageOnlyOnTheWayUpFromDown) {
  struct TCase {
    TAlertState Old, New;
    THistoryTime Outage, Expected;
  };
  const TCase cases[] = {
      {TAlertState::Down, TAlertState::Up, 8000, 8000},
      {TAlertState::Down, TAlertState::Slow, 3000, 3000},
      {TAlertState::Up, TAlertState::Down, 0, -1},
      {TAlertState::Up, TAlertState::Slow, 0, -1},
      {TAlertState::Flapping, TAlertState::Up, 0, -1},
  };
  for (const TCase& c : cases) {
    TAlert alert;
    alert.Old = c.Old;
    alert.New = c.New;
    alert.OutageMs = c.Outage;
    alert.Name = QStringLiteral("NAS");
    alert.Address = QStringLiteral("10.0.0.9");
    alert.Since = 1234;
    const TAlertCommandEvent event = CommandEventOf(alert);
    EXPECT_EQ(event.OutageMs, c.Expected) << AlertStateName(c.Old).toStdString() << ">" << AlertStateName(c.New).toStdString();
    EXPECT_EQ(event.NewState, AlertStateName(c.New));
    EXPECT_EQ(event.OldState, AlertStateName(c.Old));
    EXPECT_EQ(event.IP, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(event.Since, 1234);
  }
}

// A restart: the printer's verdict comes back from the file the last run left, while the
// first results are already coming in. Only a real change is told. A told alert is what starts
// the hook (tested above), so no hook is set here: no process is started beside the writer.
struct TRestartCase {
  const char* name;
  std::vector<bool> before;  // the last run's results
  std::vector<bool> after;   // this run's
  std::vector<std::string> alerts;  // "old>new", each told (to the desktop and the hook)
};

const TRestartCase kRestartCases[] = {
    {"StillDownTellsNothing", {true, false, false, false}, {false, false, false, false}, {}},
    {"UpAgainIsTheWayUp", {true, false, false, false}, {true}, {"down>up"}},
    {"StillUpTellsNothing", {true}, {true, true}, {}},
    {"DownMeanwhileIsTold", {true}, {false, false, false}, {"up>down"}},
};

class AlertCenterRestart : public AlertCenterFixture, public testing::WithParamInterface<TRestartCase> {};

TEST_P(AlertCenterRestart, OnlyARealChangeIsTold) {
  const TRestartCase& c = GetParam();
  fOptions.SetText(opAlertCommand, QString());
  fCenter.ApplyOptions(fOptions);
  const QString path = fDir.filePath(QStringLiteral("History.sqlite"));
  {
    THistoryStore store(path, [this] { return fNow.load(); }, THistoryRetention{});
    THistoryRecorder earlier([this] { return fNow.load(); }, &store);
    earlier.SetThresholds(3, 1);
    for (bool online : c.before) {
      fNow += 1000;
      earlier.PingResults({Outcome(online)});
    }
    earlier.SetSink(nullptr);  // the last run ends
    store.Flush();  // a close while the new file's pages are checked would give up what is queued
  }
  fNow += 600'000;
  QObject::connect(&fScan, &TScanEvents::PingResults, &fRecorder, &THistoryRecorder::PingResults);
  bool restored = false;
  QObject::connect(&fCenter, &TAlertCenter::Restored, [&restored] { restored = true; });
  fCenter.RestoreFrom(path, {{7, QStringLiteral("10.77.0.12"), QStringLiteral("Printer")}});
  for (bool online : c.after) Round(online);
  const QDeadlineTimer deadline(10'000);
  while (!restored && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_TRUE(restored);
  std::vector<std::string> alerts;
  for (const TAlert& alert : fAlerts) {
    EXPECT_TRUE(alert.Notify);
    alerts.push_back((AlertStateName(alert.Old) + QLatin1Char('>') + AlertStateName(alert.New)).toStdString());
  }
  EXPECT_EQ(alerts, c.alerts);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlertCenterRestart, testing::ValuesIn(kRestartCases),
                         [](const testing::TestParamInfo<TRestartCase>& AInfo) { return std::string(AInfo.param.name); });

}  // namespace
