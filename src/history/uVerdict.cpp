/*
 * Turns single results into an up or down verdict that changes only after enough equal results in
 * a row. Add counts the current run and reports a change, dated to the run's first result. Restore
 * resumes from a known verdict.
 */
#include "uVerdict.h"

#include <algorithm>

namespace {

std::int32_t AtLeastOne(std::int32_t AValue) { return std::max<std::int32_t>(AValue, 1); }

}  // namespace

TVerdictJudge::TVerdictJudge(std::int32_t ADownAfter, std::int32_t AUpAfter)
    : fDownAfter(AtLeastOne(ADownAfter)), fUpAfter(AtLeastOne(AUpAfter)) {}

void TVerdictJudge::SetThresholds(std::int32_t ADownAfter, std::int32_t AUpAfter) {
  fDownAfter = AtLeastOne(ADownAfter);
  fUpAfter = AtLeastOne(AUpAfter);
}

std::optional<TVerdictChange> TVerdictJudge::Add(bool AAnswered, THistoryTime AAt) {
  if (fRunLength == 0 || AAnswered != fRunAnswered) {
    fRunAnswered = AAnswered;
    fRunLength = 0;
    fRunStart = AAt;
  }
  // Counted up to the larger threshold only: a run of days cannot overflow the count.
  fRunLength = std::min(fRunLength + 1, std::max(fDownAfter, fUpAfter));
  const TVerdict verdict = AAnswered ? TVerdict::Up : TVerdict::Down;
  const std::int32_t needed = AAnswered ? fUpAfter : fDownAfter;
  // With fDownAfter 3, misses at times 10, 20 and 30 report Down at the third, since 10.
  if (fCurrent == verdict || fRunLength < needed) return std::nullopt;
  const TVerdictChange change{fCurrent, verdict, fRunStart};
  fCurrent = verdict;
  fSince = fRunStart;
  return change;
}

void TVerdictJudge::Restore(TVerdict AVerdict, THistoryTime ASince) {
  fCurrent = AVerdict;
  fSince = AVerdict == TVerdict::Unknown ? 0 : ASince;
  fRunAnswered = AVerdict == TVerdict::Up;
  // A full run keeps its start when equal results follow; zero makes the next result begin a new
  // run.
  fRunLength = AVerdict == TVerdict::Unknown ? 0 : std::max(fDownAfter, fUpAfter);
  fRunStart = ASince;
}
