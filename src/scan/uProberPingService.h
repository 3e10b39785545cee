// The ping service over the prober: its results, reported on the prober's thread, are queued
// under a lock and handed to the owner thread as one posted event per burst of the prober's.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "TProber.h"
#include "uPingService.h"

class TProberPingService final : public TPingService {
 public:
  // Hands results to the thread that calls this.
  TProberPingService();
  // Stops the prober first: undelivered results are dropped and no handler runs afterwards.
  ~TProberPingService() override;
  TProberPingService(const TProberPingService&) = delete;
  TProberPingService& operator=(const TProberPingService&) = delete;

  void SetOnResults(TOnResults AOnResults) override { fOnResults = std::move(AOnResults); }
  void Submit(std::vector<TProbeRequest> ARequests) override;
  void Cancel(std::uint64_t ATag) override;
  void CancelAll() override;
  void WithdrawUnsent() override { fProber->WithdrawUnsent(); }
  void SetRequestSpacing(std::int32_t AMicroseconds) override;
  // How many results have come in that the owner thread has not been handed yet.
  std::size_t Undelivered();

 private:
  void Receive(const TProbeResult& AResult);  // on the prober's thread
  void EndBurst();                            // on the prober's thread
  void Deliver();                             // on the owner thread

  class TWake;
  // Lives on the owner thread; a wake still posted dies with it.
  std::unique_ptr<TWake> fWake;
  TOnResults fOnResults;
  std::mutex fLock;
  std::vector<TProbeResult> fPending;  // guarded by fLock
  bool fPosted = false;                // guarded by fLock: an event is on its way
  std::unique_ptr<TProber> fProber;    // last: destroyed first
};
