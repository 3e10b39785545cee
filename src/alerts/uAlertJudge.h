// One device's alert state on top of the history's verdict: slow from its round trips,
// flapping from how often its state changes. Plain logic; every call is handed the time.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "uAlertTypes.h"
#include "uHistoryTypes.h"

struct TAlertThresholds {
  std::int32_t DownAfter = 3;
  std::int32_t UpAfter = 1;
  std::int32_t FlapChanges = 5;  // more changes than this in the window is flapping; 0 = off
  std::int32_t SlowAboveMs = 0;  // 0 = never slow
};

// A change the judge decided; the monitor adds who it is about.
struct TJudgedChange {
  TAlertState Old = TAlertState::Unknown;
  TAlertState New = TAlertState::Unknown;
  THistoryTime Since = 0;
  THistoryTime OutageMs = 0;
  bool Notify = true;
  // False where the history's recorder has recorded this change already (it records every
  // verdict change): the store must not get it twice.
  bool Record = true;
  // The old state the store's event carries: where the recorder's event went down to up and
  // the device shows slow, the store reads "down to up, up to slow".
  TAlertState RecordOld = TAlertState::Unknown;
};

class TAlertJudge {
 public:
  static constexpr THistoryTime kFlapWindowMs = 10 * 60 * 1000;

  explicit TAlertJudge(const TAlertThresholds& AThresholds = {});
  // Takes effect from the next result; runs under way count against the new thresholds.
  void SetThresholds(const TAlertThresholds& AThresholds);

  // The history's verdict changed: ASince and AOutageMs as its event has them; ANow when it
  // was decided.
  std::vector<TJudgedChange> OnVerdict(TVerdict ANew, THistoryTime ASince, THistoryTime AOutageMs,
                                       THistoryTime ANow);
  // Goes on from a verdict read back from the history at start: no change, nothing reported.
  void Restore(TVerdict AVerdict, THistoryTime ASince);
  // One ping's result (the round trip counts only when answered).
  std::vector<TJudgedChange> OnResult(bool AAnswered, std::int64_t ARoundTripMicros, THistoryTime ANow);
  // Leaves flapping once the device was stable for the window; called with every result, and
  // by whoever wants it to happen without one.
  std::vector<TJudgedChange> Tick(THistoryTime ANow);

  // The state the user sees: flapping while it flaps.
  TAlertState State() const { return fFlapping ? TAlertState::Flapping : Effective(); }
  // The state under flapping.
  TAlertState Effective() const;
  // When the answers turned slow (the first ping of the deciding run); 0 while not slow.
  THistoryTime SlowSince() const { return Effective() == TAlertState::Slow ? fSlowSince : 0; }

 private:
  TAlertThresholds fThresholds;
  TVerdict fVerdict = TVerdict::Unknown;
  bool fSlow = false;
  THistoryTime fSlowSince = 0;
  bool fRunAbove = false;  // the current run of answers: above the threshold or not
  std::int32_t fRunLength = 0;
  THistoryTime fRunStart = 0;
  bool fFlapping = false;
  std::deque<THistoryTime> fChanges;  // the recent changes' times, at most FlapChanges + 1
  THistoryTime fLastChange = 0;
  THistoryTime fEffectiveSince = 0;

  void JudgeSlow(bool AAnswered, std::int64_t ARoundTripMicros, THistoryTime ANow);
  void ForgetSlow();
  // Turns a change of the effective state into what is reported.
  void Report(TAlertState ABefore, THistoryTime ASince, THistoryTime AOutageMs, bool AVerdictChange,
              THistoryTime ANow, std::vector<TJudgedChange>& AOut);
  bool CountChange(THistoryTime ANow);
};
