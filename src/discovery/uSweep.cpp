/*
 * Sweeps a range as a loop between Feed and Result: Feed submits requests until the in-flight
 * limit or the neighbour budget is used up, and each result gives its place back and calls Feed
 * again. When only the budget holds it back, a timer makes the next call. fGeneration ties results
 * to their sweep, since a receiver of any signal may cancel or restart it. A link range goes to
 * fLink instead and uses neither budget nor prober.
 */
#include "uSweep.h"

#include "TProber.h"
#include "uIPv4.h"
#include "uLinkEcho.h"

#include <QElapsedTimer>

#include <algorithm>
#include <ctime>

TSweep::TSweep(QObject* AParent)
    : QObject(AParent), fLink(std::make_unique<TLinkEcho>()), fNeighbourCapacity(SweepNeighbourCapacity()) {
  // Single shot: each Feed that is still held back sets the timer anew.
  fBudgetTimer.setSingleShot(true);
  connect(&fBudgetTimer, &QTimer::timeout, this, [this] { Feed(); });
  connect(fLink.get(), &TLinkEcho::Answered, this, &TSweep::AnsweredAddress);
  connect(fLink.get(), &TLinkEcho::Failed, this, &TSweep::Failed);
  connect(fLink.get(), &TLinkEcho::Finished, this, [this] {
    fRunning = false;
    fDone = fTotal;
    emit Progress(fDone, fTotal);
    emit Finished();
  });
}

// The prober's destructor drops what is out; results already queued die with this object.
TSweep::~TSweep() = default;

// Monotonic, so that setting the wall clock neither holds back nor frees budget entries.
std::int64_t TSweep::NowMs() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void TSweep::Start(std::uint32_t AFirst, std::uint32_t ALast, std::int32_t ATimeoutMs) {
  TSweepRange range;
  range.First = AFirst;
  range.Last = ALast;
  Start(range, ATimeoutMs);
}

void TSweep::StartLink(std::int32_t ATimeoutMs) {
  fTotal = 1;
  fDone = 0;
  fInFlight = 0;
  fPeakInFlight = 1;
  fPeakUnresolved = 0;
  fRunning = true;
  fLink->Start(fRange.Link, ATimeoutMs);
}

void TSweep::Start(const TSweepRange& ARange, std::int32_t ATimeoutMs) {
  Cancel();
  fRange = ARange;
  if (!fRange.Link.isEmpty()) {
    StartLink(ATimeoutMs);
    return;
  }
  ++fGeneration;
  const std::uint64_t generation = fGeneration;
  fService = std::make_unique<TProberPingService>();
  // The generation is compared for each result, not once a batch: a receiver may cancel in the
  // middle, and the rest of the batch must then be dropped.
  fService->SetOnResults([this, generation](std::vector<TProbeResult>&& AResults) {
    for (const TProbeResult& result : AResults)
      if (generation == fGeneration) Result(result);
  });
  fBudget = std::make_unique<TNeighbourBudget>(fNeighbourCapacity, NeighbourResolutionMs());
  fAttached = fNetworksGiven ? fGivenNetworks : AttachedNetworks();
  fTimeoutMs = ATimeoutMs;
  fNext = ARange.First;
  fLast = ARange.Last;
  fTotal = ARange.Last >= ARange.First ? std::uint64_t{ARange.Last} - ARange.First + 1 : 0;
  fDone = 0;
  fInFlight = 0;
  fPeakInFlight = 0;
  fPeakUnresolved = 0;
  fRunning = true;
  Feed();
}

void TSweep::Cancel() {
  fBudgetTimer.stop();
  fLink->Cancel();
  // Raised before the prober is retired, so results still being handed over no longer match.
  // Finished is not emitted for a cancelled sweep.
  ++fGeneration;
  Retire();
  fRunning = false;
}

void TSweep::Feed() {
  if (!fRunning) return;
  const std::int64_t now = NowMs();
  std::int32_t room = fMaxInFlight - fInFlight;
  std::int32_t neighbours = fBudget->Free(now);
  std::vector<TProbeRequest> requests;
  while (room > 0 && fNext <= fLast && fTotal > 0) {
    const auto address = static_cast<std::uint32_t>(fNext);
    const bool onLink = fRange.IPv6 || IsOnLink(address, fAttached);
    if (onLink && neighbours == 0) break;  // in order: the next address waits for room
    ++fNext;
    requests.push_back(
        {address, SweepAddressText(fRange, address).toStdString(), fRange.IPv6 ? Id_IPv6 : Id_IPv4, fTimeoutMs, 0});
    // An off-link address uses up room but no neighbour place.
    if (onLink) {
      fBudget->Take(address, now);
      --neighbours;
    }
    --room;
  }
  if (!requests.empty()) {
    fInFlight += static_cast<std::int32_t>(requests.size());
    fPeakInFlight = std::max(fPeakInFlight, fInFlight);
    fPeakUnresolved = std::max(fPeakUnresolved, fBudget->Capacity() - fBudget->Free(now));
    fService->Submit(std::move(requests));
  }
  // Held back by the neighbour table only: wake when its first entry stops counting.
  if (fNext <= fLast && fInFlight < fMaxInFlight && fBudget->NextFreeAt() >= 0)
    fBudgetTimer.start(static_cast<int>(std::max<std::int64_t>(1, fBudget->NextFreeAt() - now)));
  // fDone grows only as results come in, so this waits for the last request out, not the last one
  // sent.
  if (fDone == fTotal) {
    fRunning = false;
    Retire();
    emit Finished();
  }
}

void TSweep::Retire() {
  if (!fService) return;
  fService->CancelAll();
  fRetired.push_back(std::move(fService));
  QTimer::singleShot(0, this, [this] { fRetired.clear(); });
}

void TSweep::Result(const TProbeResult& AResult) {
  if (!fRunning) return;
  --fInFlight;
  ++fDone;
  const auto address = static_cast<std::uint32_t>(AResult.Tag);
  const std::uint64_t generation = fGeneration;
  // Only an echo gives the neighbour place back early. After a failure or another reply the
  // address goes on counting until the budget lets it go.
  if (!AResult.Failed && AResult.Reply.ReplyStatusType() == rsEcho) {
    fBudget->Release(address);
    if (!fRange.IPv6) {
      emit Answered(address, AResult.RoundTripMicros);
      if (generation != fGeneration) return;  // cancelled or restarted by a receiver
    }
    emit AnsweredAddress(SweepAddressText(fRange, address), AResult.RoundTripMicros);
    if (generation != fGeneration) return;
  }
  emit Progress(fDone, fTotal);
  if (generation != fGeneration) return;
  Feed();
}
