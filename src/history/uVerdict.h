// A device's verdict from its pings: down from the first of DownAfter lost pings in a row, up
// again from the first of UpAfter answers in a row, unknown until the first verdict. The
// change is dated by the first ping of the run that decided it, so an outage runs from its
// first lost ping to its first answer.
#pragma once

#include <cstdint>
#include <optional>

#include "uHistoryTypes.h"

struct TVerdictChange {
  TVerdict Old = TVerdict::Unknown;
  TVerdict New = TVerdict::Unknown;
  THistoryTime At = 0;  // the first ping of the deciding run
};

class TVerdictJudge {
 public:
  explicit TVerdictJudge(std::int32_t ADownAfter = 3, std::int32_t AUpAfter = 1);
  // Takes effect from the next ping; a run under way counts against the new thresholds.
  void SetThresholds(std::int32_t ADownAfter, std::int32_t AUpAfter);
  // One ping's result at AAt; answers the change it decided, if any.
  std::optional<TVerdictChange> Add(bool AAnswered, THistoryTime AAt);
  // Goes on from a verdict of an earlier run (read back from the history at start), as if
  // the pings that decided it had just been judged: the next one alike changes nothing.
  void Restore(TVerdict AVerdict, THistoryTime ASince);
  TVerdict Current() const { return fCurrent; }
  // When the current verdict began; 0 while unknown.
  THistoryTime Since() const { return fSince; }

 private:
  std::int32_t fDownAfter;
  std::int32_t fUpAfter;
  TVerdict fCurrent = TVerdict::Unknown;
  THistoryTime fSince = 0;
  bool fRunAnswered = false;   // what the current run of equal results is
  std::int32_t fRunLength = 0;
  THistoryTime fRunStart = 0;
};
