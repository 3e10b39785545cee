// Where the recorder hands what it learns: the store in the product, a recording fake in
// tests. Both calls come from the thread that owns the recorder and must never wait on the disk.
#pragma once

#include <vector>

#include "uHistoryTypes.h"

class THistorySink {
 public:
  virtual ~THistorySink() = default;
  virtual void Record(std::vector<THistoryResult> AResults) = 0;
  virtual void RecordEvent(const THistoryEvent& AEvent) = 0;
};
