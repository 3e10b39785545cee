#include "uAlertJudge.h"

#include <algorithm>

namespace {

std::int32_t AtLeastOne(std::int32_t AValue) { return std::max<std::int32_t>(AValue, 1); }

TAlertThresholds Clamped(TAlertThresholds AThresholds) {
  AThresholds.DownAfter = AtLeastOne(AThresholds.DownAfter);
  AThresholds.UpAfter = AtLeastOne(AThresholds.UpAfter);
  AThresholds.FlapChanges = std::max<std::int32_t>(AThresholds.FlapChanges, 0);
  AThresholds.SlowAboveMs = std::max<std::int32_t>(AThresholds.SlowAboveMs, 0);
  return AThresholds;
}

}  // namespace

TAlertJudge::TAlertJudge(const TAlertThresholds& AThresholds) : fThresholds(Clamped(AThresholds)) {}

void TAlertJudge::SetThresholds(const TAlertThresholds& AThresholds) {
  fThresholds = Clamped(AThresholds);
  if (fThresholds.FlapChanges == 0) fChanges.clear();
}

TAlertState TAlertJudge::Effective() const {
  switch (fVerdict) {
    case TVerdict::Down: return TAlertState::Down;
    case TVerdict::Up: return fSlow ? TAlertState::Slow : TAlertState::Up;
    case TVerdict::Unknown: break;
  }
  return TAlertState::Unknown;
}

std::vector<TJudgedChange> TAlertJudge::OnVerdict(TVerdict ANew, THistoryTime ASince, THistoryTime AOutageMs,
                                                  THistoryTime ANow) {
  std::vector<TJudgedChange> out;
  const TAlertState before = Effective();
  fVerdict = ANew;
  // Down is down, not slow: the answers after it are judged afresh.
  if (ANew == TVerdict::Down) ForgetSlow();
  Report(before, ASince, AOutageMs, true, ANow, out);
  return out;
}

void TAlertJudge::Restore(TVerdict AVerdict, THistoryTime ASince) {
  fVerdict = AVerdict;
  fEffectiveSince = ASince;
}

std::vector<TJudgedChange> TAlertJudge::OnResult(bool AAnswered, std::int64_t ARoundTripMicros, THistoryTime ANow) {
  std::vector<TJudgedChange> out;
  const TAlertState before = Effective();
  JudgeSlow(AAnswered, ARoundTripMicros, ANow);
  Report(before, fRunStart, 0, false, ANow, out);
  std::vector<TJudgedChange> left = Tick(ANow);
  out.insert(out.end(), left.begin(), left.end());
  return out;
}

std::vector<TJudgedChange> TAlertJudge::Tick(THistoryTime ANow) {
  if (!fFlapping || ANow - fLastChange < kFlapWindowMs) return {};
  fFlapping = false;
  fChanges.clear();
  return {{TAlertState::Flapping, Effective(), fEffectiveSince, 0, true, true, TAlertState::Flapping}};
}

void TAlertJudge::ForgetSlow() {
  fSlow = false;
  fRunLength = 0;
}

void TAlertJudge::JudgeSlow(bool AAnswered, std::int64_t ARoundTripMicros, THistoryTime ANow) {
  if (fThresholds.SlowAboveMs == 0) {
    ForgetSlow();
    return;
  }
  // A lost ping is the verdict's business: it neither counts toward slow nor breaks a run.
  if (!AAnswered) return;
  const bool above = ARoundTripMicros > static_cast<std::int64_t>(fThresholds.SlowAboveMs) * 1000;
  if (fRunLength == 0 || above != fRunAbove) {
    fRunAbove = above;
    fRunLength = 0;
    fRunStart = ANow;
  }
  // Counted up to the larger threshold only, so a long run cannot overflow.
  fRunLength = std::min(fRunLength + 1, std::max(fThresholds.DownAfter, fThresholds.UpAfter));
  if (!fSlow && above && fRunLength >= fThresholds.DownAfter) {
    fSlow = true;
    fSlowSince = fRunStart;
  }
  if (fSlow && !above && fRunLength >= fThresholds.UpAfter) fSlow = false;
}

bool TAlertJudge::CountChange(THistoryTime ANow) {
  if (fThresholds.FlapChanges == 0) return false;
  fChanges.push_back(ANow);
  while (!fChanges.empty() && ANow - fChanges.front() >= kFlapWindowMs) fChanges.pop_front();
  const auto limit = static_cast<std::size_t>(fThresholds.FlapChanges);
  while (fChanges.size() > limit + 1) fChanges.pop_front();
  return fChanges.size() > limit;
}

void TAlertJudge::Report(TAlertState ABefore, THistoryTime ASince, THistoryTime AOutageMs, bool AVerdictChange,
                         THistoryTime ANow, std::vector<TJudgedChange>& AOut) {
  const TAlertState after = Effective();
  if (after == ABefore) return;
  fEffectiveSince = ASince;
  TJudgedChange change{ABefore, after, ASince, ABefore == TAlertState::Down ? AOutageMs : 0, true, true, ABefore};
  if (AVerdictChange) {
    // The recorder has the verdict change; only a state it does not know (up shown as slow)
    // is this judge's to record, from the verdict it recorded.
    change.Record = after != AlertStateOf(fVerdict);
    change.RecordOld = AlertStateOf(fVerdict);
  }
  // The first verdict of a device is no change of its behaviour, and one that answers from
  // the start is nothing to tell.
  const bool counts = ABefore != TAlertState::Unknown;
  if (!counts && after == TAlertState::Up) change.Notify = false;
  if (fFlapping) {
    fLastChange = ANow;
    change.Notify = false;
    AOut.push_back(change);
    return;
  }
  if (counts && CountChange(ANow)) {
    fFlapping = true;
    fLastChange = ANow;
    change.Notify = false;
    AOut.push_back(change);
    AOut.push_back({after, TAlertState::Flapping, ANow, 0, true, true, after});
    return;
  }
  AOut.push_back(change);
}
