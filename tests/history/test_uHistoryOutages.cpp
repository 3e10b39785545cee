// Outages across a stop of recording: the recorder and the real store on a simulated clock. An
// outage open at the stop ends at the last result that saw the device down; if it is still
// down after the start, a new one opens there; events and outages tell the same.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "HistoryTesting.h"
#include "uHistoryReader.h"
#include "uHistoryRecorder.h"
#include "uHistoryStore.h"

namespace {

constexpr THistoryTime kSecondMs = 1000;
constexpr THistoryTime kHour = 3'600'000;
const QString kTarget = QStringLiteral("10.0.0.7");

TPingOutcome Ping(bool AOnline) {
  TPingOutcome outcome;
  outcome.DeviceId = 7;
  outcome.IP = kTarget;
  outcome.Name = QStringLiteral("printer");
  outcome.Online = AOnline;
  outcome.Status = AOnline ? rsEcho : rsTimeOut;
  outcome.RoundTripMicros = 900;
  outcome.From = AOnline ? kTarget : QString();
  return outcome;
}

class HistoryOutagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
  QString Path() const { return fDir.filePath(fName); }
  // Waits for the file to be open: a close during the check of its pages gives up what is queued.
  void OpenStore() {
    fStore = std::make_unique<THistoryStore>(Path(), fClock.Clock(), THistoryRetention{});
    fStore->Flush();
  }
  // Pings every 10 s from the clock's present, up to (not including) AUntil.
  void PingUntil(THistoryTime AUntil, bool AOnline) {
    for (; fClock.Now() < AUntil; fClock.Advance(10 * kSecondMs)) fRecorder->PingResults({Ping(AOnline)});
  }
  std::int64_t Sql(const std::string& ASql) { return SqlInteger(Path(), ASql); }

  QTemporaryDir fDir;
  QString fName = QStringLiteral("History.sqlite");
  TSimClock fClock;
  std::unique_ptr<THistoryStore> fStore;
  std::unique_ptr<THistoryRecorder> fRecorder;
};

TEST_F(HistoryOutagesTest, AnOutageOpenAtAStopEndsThereAndOpensAnewIfStillDown) {
  struct TCase {
    const char* Title;
    bool NewRecorder;  // Ostavel started again; else recording turned off and on in one run
  };
  for (const TCase& c : {TCase{"closed and started again", true}, TCase{"recording off and on", false}}) {
    SCOPED_TRACE(c.Title);
    fName = QStringLiteral("%1/History.sqlite").arg(c.NewRecorder);
    fClock.Set(kTestStart);
    const THistoryTime t = kTestStart;
    OpenStore();
    fRecorder = std::make_unique<THistoryRecorder>(fClock.Clock(), fStore.get());
    PingUntil(t + 10 * kSecondMs, true);
    PingUntil(t + kHour + kSecondMs, false);  // down from t + 10 s; the last lost ping at t + 1 h
    fRecorder->SetSink(nullptr);
    fStore.reset();

    fClock.Set(t + 72 * kHour);  // the weekend
    OpenStore();
    if (c.NewRecorder) fRecorder = std::make_unique<THistoryRecorder>(fClock.Clock(), fStore.get());
    else fRecorder->SetSink(fStore.get());
    PingUntil(t + 72 * kHour + 60 * kSecondMs, false);
    PingUntil(t + 72 * kHour + 70 * kSecondMs, true);
    fStore->Flush();

    const auto outages = THistoryReader(Path()).Outages(kTarget, 0, t + 100 * kHour);
    ASSERT_EQ(outages.size(), 2u);
    EXPECT_EQ(outages[0].Start, t + 10 * kSecondMs);
    EXPECT_EQ(outages[0].End, t + kHour) << "the last moment it was seen down";
    EXPECT_EQ(outages[1].Start, t + 72 * kHour);
    EXPECT_EQ(outages[1].End, t + 72 * kHour + 60 * kSecondMs);
    // Each outage's end is an event that says how long it lasted.
    for (const THistoryOutage& outage : outages) {
      const std::string at = std::to_string(outage.End);
      EXPECT_EQ(Sql("SELECT outage_ms FROM events WHERE old_state = 'down' AND new_state <> 'down' AND at = " + at),
                outage.End - outage.Start);
      EXPECT_EQ(Sql("SELECT count(*) FROM events WHERE new_state = 'down' AND at = " + std::to_string(outage.Start)), 1);
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM events"), 5) << "up, down, its end at the stop, down again, up";
    EXPECT_EQ(Sql("SELECT count(*) FROM outages WHERE ended_at IS NULL"), 0);
    fStore.reset();
    fRecorder.reset();
  }
}

TEST_F(HistoryOutagesTest, ADeviceUpAtTheStopIsToldNothing) {
  OpenStore();
  fRecorder = std::make_unique<THistoryRecorder>(fClock.Clock(), fStore.get());
  PingUntil(kTestStart + kHour, true);
  fRecorder->SetSink(nullptr);
  fStore.reset();
  EXPECT_EQ(Sql("SELECT count(*) FROM events"), 1) << "only unknown to up";
  EXPECT_EQ(Sql("SELECT count(*) FROM outages"), 0);
}

}  // namespace
