// What the scan cycle needs of a pinger: requests go out at once and are answered later, in
// batches, on the thread that made the service, so that thread never waits on the network.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "TProber.h"

class TPingService {
 public:
  using TOnResults = std::function<void(std::vector<TProbeResult>&& AResults)>;

  virtual ~TPingService() = default;

  // AOnResults runs on the thread that made the service, from its event loop, never inside a
  // call of the service's own; one run takes every result that came in since the last.
  virtual void SetOnResults(TOnResults AOnResults) = 0;
  virtual void Submit(std::vector<TProbeRequest> ARequests) = 0;
  // No result of ATag's requests submitted before is handed over after this returns.
  virtual void Cancel(std::uint64_t ATag) = 0;
  virtual void CancelAll() = 0;
  // Requests submitted before that have not left yet are dropped, each handed back once as a
  // result with Withdrawn set (unless cancelled); those sent finish as they would.
  virtual void WithdrawUnsent() = 0;
  // The least time in microseconds between two requests' sends.
  virtual void SetRequestSpacing(std::int32_t AMicroseconds) = 0;
};
