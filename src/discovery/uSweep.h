// A sweep: one echo request to every address of a range (IPv4 or IPv6) through the prober,
// with an in-flight limit of its own (not the scan's SimultaneousPings) and never more unresolved on-link
// neighbours than its share of the kernel's table (uNeighbourBudget.h). Addresses off the
// attached networks make no neighbour entries and are not held back. Lives on the window
// thread; the prober's results come back to it queued, and none arrives after Cancel or the
// sweep's end. IPv6 addresses are all counted as on-link (their neighbour entries are made the
// same way, and what is routed only waits a little longer). The link's all-nodes range
// (ff02::1%eth0) is one request of its own, every answer counted (uLinkEcho.h).
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

#include "uAddressLines.h"
#include "uAttachedNetworks.h"
#include "uNeighbourBudget.h"
#include "uProberPingService.h"

struct TProbeResult;
class TLinkEcho;

class TSweep : public QObject {
  Q_OBJECT
 public:
  static constexpr std::int32_t DefaultMaxInFlight = 256;

  explicit TSweep(QObject* AParent = nullptr);
  ~TSweep() override;

  // The most requests out at once; takes effect at the next Start.
  void SetMaxInFlight(std::int32_t ACount) { fMaxInFlight = std::max(1, ACount); }
  // The share of the neighbour table; takes effect at the next Start.
  void SetNeighbourCapacity(std::int32_t ACount) { fNeighbourCapacity = std::max(1, ACount); }
  // Which networks count as on-link; read from the interfaces at each Start unless set.
  void SetAttachedNetworks(std::vector<TAttachedNetwork> ANetworks) {
    fGivenNetworks = std::move(ANetworks);
    fNetworksGiven = true;
  }
  // Sweeps AFirst..ALast (host byte order); a sweep under way is cancelled first.
  void Start(std::uint32_t AFirst, std::uint32_t ALast, std::int32_t ATimeoutMs);
  // Sweeps a range as ReadSweepRange read it (its Reason empty).
  void Start(const TSweepRange& ARange, std::int32_t ATimeoutMs);
  // Stops: no more requests, no more signals of this sweep.
  void Cancel();
  bool Running() const { return fRunning; }
  std::uint64_t Total() const { return fTotal; }
  std::uint64_t Done() const { return fDone; }
  // The most requests that were out at once, and unresolved neighbours counted at once.
  std::int32_t PeakInFlight() const { return fPeakInFlight; }
  std::int32_t PeakUnresolved() const { return fPeakUnresolved; }

 signals:
  // An IPv4 address answered (not for IPv6).
  void Answered(quint32 AAddress, qint64 ARoundTripMicros);
  // Any address answered, as its text (a link-local one with its zone); once an address.
  void AnsweredAddress(const QString& AAddress, qint64 ARoundTripMicros);
  // The sweep could not be made (the link's request could not leave); Finished follows.
  void Failed(const QString& AReason);
  void Progress(quint64 ADone, quint64 ATotal);
  void Finished();

 private:
  void Feed();
  void StartLink(std::int32_t ATimeoutMs);
  void Result(const TProbeResult& AResult);
  std::int64_t NowMs() const;
  // Ends the sweep's prober. Its results may be being handed over right now (this may run
  // inside that call), so it is destroyed from the event loop, not here.
  void Retire();

  // The prober behind the ping service that hands its results to this thread under a lock the
  // thread sanitizer sees. One per sweep: what an older one still had queued dies with it.
  std::unique_ptr<TProberPingService> fService;
  std::vector<std::unique_ptr<TProberPingService>> fRetired;
  std::unique_ptr<TNeighbourBudget> fBudget;
  std::unique_ptr<TLinkEcho> fLink;  // for the link's all-nodes range
  TSweepRange fRange;
  std::vector<TAttachedNetwork> fAttached;  // of the sweep under way
  std::vector<TAttachedNetwork> fGivenNetworks;
  bool fNetworksGiven = false;
  QTimer fBudgetTimer;  // wakes the feed when an unresolved address stops counting
  std::int32_t fMaxInFlight = DefaultMaxInFlight;
  std::int32_t fNeighbourCapacity;
  std::int32_t fTimeoutMs = 1000;
  std::uint64_t fNext = 0;
  std::uint64_t fLast = 0;
  std::uint64_t fTotal = 0;
  std::uint64_t fDone = 0;
  std::int32_t fInFlight = 0;
  std::int32_t fPeakInFlight = 0;
  std::int32_t fPeakUnresolved = 0;
  std::uint64_t fGeneration = 0;  // results of an older sweep are dropped
  bool fRunning = false;
};
