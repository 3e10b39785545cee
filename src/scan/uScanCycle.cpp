#include "uScanCycle.h"

#include <algorithm>
#include <array>
#include <utility>

#include "IdStack.h"
#include "uSettings.h"

namespace {

constexpr int NextDeviceDelayMs = 100;

TPingFailure FailureOf(const TProbeResult& AResult) {
  if (AResult.Failed) return {QString::fromStdString(AResult.Reply.Msg()), true};
  if (AResult.Reply.ReplyStatusType() == rsEcho) return {};
  return {ReplyFailureText(AResult.Reply), false};
}

QString AnsweredFrom(const TProbeResult& AResult) {
  if (AResult.Failed || AResult.Reply.ReplyStatusType() == rsTimeOut) return {};
  return QString::fromStdString(AResult.Reply.FromIpAddress());
}

}  // namespace

TScanCycle::TScanCycle(TScanWindow& AWindow, std::unique_ptr<TPingService> AService)
    : fWindow(AWindow), fService(std::move(AService)) {
  fService->SetOnResults([this](std::vector<TProbeResult>&& AResults) { Receive(std::move(AResults)); });
}

TScanCycle::~TScanCycle() {
  // The service goes first (members die in reverse order anyway); nothing of ours runs after.
  fService->SetOnResults(nullptr);
  fService.reset();
}

std::int32_t TScanCycle::DeviceCount() const { return fSettings ? fSettings->PingList.Count() : 0; }

void TScanCycle::SetSettings(TSettings* ASettings) {
  DropAll(/*AResend=*/false);
  fRoundOpen = false;
  fNextIndex = 0;
  fMarked.clear();
  fSettings = ASettings;
  fRows.Rebuild(fSettings ? &fSettings->PingList : nullptr);
}

void TScanCycle::SetPingStatus(TPingStatus Value) {
  PingStatus = Value;
  switch (Value) {
    case psStopped:
      StopActions();
      break;
    case psPaused:
      // Pings out finish and show; nothing more is sent, not even what the service still
      // holds back for its spacing: that comes back withdrawn and goes again on Run.
      fWindow.SetPingTimerEnabled(false);
      if (!fOut.empty()) fService->WithdrawUnsent();
      break;
    case psRunning:
      fLocalFailureTold = false;
      if (DeviceCount() > 0) {
        fWindow.SetPingTimerEnabled(false);
        PingNext();
      } else {
        PingStatus = psStopped;
      }
      break;
  }
  UpdateButtons();
}

void TScanCycle::StopActions() {
  fWindow.SetPingTimerEnabled(false);
  // Several at once: a marker means a ping is out, and none is any more. One at a time: the
  // marker stays on the last device pinged until the next run begins.
  const bool unmark = !OnePingAtATime();
  fWindow.BeginUpdate();
  if (unmark)
    for (const auto& [tag, out] : fOut) Unmark(out.DeviceId);
  DropAll(/*AResend=*/false);
  fRoundOpen = false;
  fNextIndex = 0;
  fPassHadLocalFailure = false;
  fWindow.SetRow(1);
  fWindow.ClearNormalCols(ColResult);
  fWindow.EndUpdate();
}

void TScanCycle::PingTimerTimer() {
  fWindow.SetPingTimerEnabled(false);
  PingNext();
}

void TScanCycle::PingNext() {
  if (PingStatus != psRunning || DeviceCount() == 0) return;
  fWindow.BeginUpdate();
  SendDue();
  fWindow.EndUpdate();
}

void TScanCycle::OpenRound() {
  fRoundOpen = true;
  fRoundClock.start();
  fRoundWidth = fSettings->Options.SimultaneousPings();
  fService->SetRequestSpacing(fSettings->Options.RequestSpacing());
  fNextIndex = 0;
  fSent.assign(static_cast<std::size_t>(DeviceCount()), false);
  // Entries still being resolved from the last round count on: the kernel has not forgotten them.
  if (!fNeighbours) {
    fNeighbours = fBudgetGiven ? std::make_unique<TNeighbourBudget>(fGivenCapacity, fGivenHoldMs)
                               : std::make_unique<TNeighbourBudget>(SweepNeighbourCapacity(), NeighbourResolutionMs());
  }
  fAttached = fBudgetGiven ? fGivenNetworks : AttachedNetworks();
}

void TScanCycle::SetNeighbourBudget(std::int32_t ACapacity, std::int64_t AHoldMs,
                                    std::vector<TAttachedNetwork> ANetworks) {
  fBudgetGiven = true;
  fGivenCapacity = ACapacity;
  fGivenHoldMs = AHoldMs;
  fGivenNetworks = std::move(ANetworks);
  fNeighbours.reset();
}

void TScanCycle::SendDue() {
  if (!fRoundOpen) OpenRound();
  if (!fBudgetClock.isValid()) fBudgetClock.start();
  const std::int64_t now = fBudgetClock.elapsed();
  std::int32_t neighbours = fNeighbours->Free(now);
  const std::int32_t count = DeviceCount();
  std::vector<TProbeRequest> requests;
  // A device sent before a pause is out or answered; it is not sent twice in a round.
  while (fNextIndex < count && fOut.size() < static_cast<std::size_t>(fRoundWidth)) {  // Prepare adds to fOut
    const std::int32_t index = fNextIndex;
    if (fSent[static_cast<std::size_t>(index)]) {
      ++fNextIndex;
      continue;
    }
    const std::uint32_t onLink = OnLinkAddress(index);
    if (onLink != 0) {
      // In order: the device waits for a place in the kernel's neighbour table.
      if (neighbours <= 0) {
        WaitForNeighbours(now);
        break;
      }
      fNeighbours->Take(onLink, now);
      --neighbours;
    }
    ++fNextIndex;
    requests.push_back(Prepare(index, onLink));
  }
  if (!requests.empty()) fService->Submit(std::move(requests));
}

std::uint32_t TScanCycle::OnLinkAddress(std::int32_t AIndex) const {
  if (fAttached.empty()) return 0;
  std::array<std::uint8_t, 4> bytes{};
  if (!TIdStack::ParseDottedIPv4(fSettings->PingList.GetItem(AIndex)->IP.toStdString(), bytes)) return 0;
  const std::uint32_t address = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                                std::uint32_t(bytes[2]) << 8 | bytes[3];
  return IsOnLink(address, fAttached) ? address : 0;
}

void TScanCycle::WaitForNeighbours(std::int64_t ANowMs) {
  const std::int64_t freeAt = fNeighbours->NextFreeAt();
  // Nothing counted: the answers out free the places (a budget of none cannot be).
  if (freeAt < 0) return;
  fWindow.SetPingTimerInterval(static_cast<int>(std::clamp<std::int64_t>(freeAt - ANowMs, 1, 60000)));
  fWindow.SetPingTimerEnabled(true);
}

TProbeRequest TScanCycle::Prepare(std::int32_t AIndex, std::uint32_t AOnLink) {
  TPingItem* item = fSettings->PingList.GetItem(AIndex);
  const int row = AIndex + 1;
  if (OnePingAtATime()) {
    for (std::uint64_t marked : fMarked)
      if (const int markedRow = fRows.RowOf(marked)) fWindow.RemoveImageIdx(ColMarker, markedRow);
    fMarked.clear();
  }
  fWindow.AddImageIdx(ColMarker, row, ImgPingMarker, haCenter, vaCenter);
  fMarked.insert(item->Id());
  // The row shows no result while its ping is out.
  fWindow.RemoveImageIdx(ColResult, row);

  item->PingTimeout = fSettings->PingTimeout();
  fSent[static_cast<std::size_t>(AIndex)] = true;
  const std::uint64_t tag = ++fLastTag;
  fOut.emplace(tag, TOut{item->Id(), AIndex, item->IP, item->Name(), AOnLink});
  TProbeRequest request;
  request.Tag = tag;
  request.Host = item->IP.toStdString();
  // A colon is in no IPv4 address or host name: the text is an IPv6 address, pinged over ICMPv6.
  // A name goes over IPv4 when it has an IPv4 address, else over IPv6 (AAAA records only); an
  // IPv4 address is its own address, whatever the fallback says.
  if (item->IP.contains(QLatin1Char(':')))
    request.IPVersion = Id_IPv6;
  else
    request.IPv6Fallback = true;
  request.TimeoutMs = item->PingTimeout;
  return request;
}

void TScanCycle::Receive(std::vector<TProbeResult>&& AResults) {
  std::vector<TOut> withdrawn;
  const TPingOutcomes outcomes = Claim(AResults, withdrawn);
  if (outcomes.isEmpty() && withdrawn.empty()) return;
  fWindow.BeginUpdate();
  // Never sent: no result to show, and the device goes again when the scan runs.
  for (const TOut& out : withdrawn) {
    if (!OnePingAtATime()) Unmark(out.DeviceId);
    if (out.OnLink != 0) fNeighbours->Release(out.OnLink);
    Unsend(out);
  }
  if (!OnePingAtATime())
    for (const TPingOutcome& outcome : outcomes) Unmark(outcome.DeviceId);
  if (!outcomes.isEmpty()) {
    // The subscribers' cell changes fall inside this update too.
    emit fEvents.PingResults(outcomes);
    TellLocalFailures(outcomes);
  }
  Advance();
  fWindow.EndUpdate();
}

// The results of pings still out, as outcomes, and the pings withdrawn unsent in VWithdrawn;
// those of dropped pings are left behind.
TPingOutcomes TScanCycle::Claim(const std::vector<TProbeResult>& AResults, std::vector<TOut>& VWithdrawn) {
  TPingOutcomes outcomes;
  outcomes.reserve(static_cast<qsizetype>(AResults.size()));
  for (const TProbeResult& result : AResults) {
    const auto it = fOut.find(result.Tag);
    if (it == fOut.end()) continue;
    if (result.Withdrawn) {
      VWithdrawn.push_back(std::move(it->second));
      fOut.erase(it);
      continue;
    }
    TPingOutcome outcome;
    outcome.DeviceId = it->second.DeviceId;
    outcome.IP = it->second.IP;
    outcome.Name = it->second.Name;
    outcome.Failure = FailureOf(result);
    outcome.Online = !result.Failed && result.Reply.ReplyStatusType() == rsEcho;
    // An answer means its neighbour entry is resolved: it stops counting.
    if (outcome.Online && it->second.OnLink != 0) fNeighbours->Release(it->second.OnLink);
    outcome.Status = result.Reply.ReplyStatusType();
    outcome.RoundTripMicros = result.RoundTripMicros;
    outcome.SentAtMs = result.SentAtMs;
    outcome.From = AnsweredFrom(result);
    if (outcome.Online) outcome.TimeToLive = result.Reply.TimeToLive();
    if (!result.Resolved.empty()) outcome.Resolved = QString::fromStdString(result.Resolved);
    NoteResolved(outcome);
    outcomes.push_back(std::move(outcome));
    fOut.erase(it);
  }
  return outcomes;
}

void TScanCycle::NoteResolved(const TPingOutcome& AOutcome) {
  // A list of addresses, the common case, never looks its devices up.
  if (AOutcome.Resolved.isEmpty() && !fAnyResolved) return;
  fAnyResolved = true;
  const int row = fRows.RowOf(AOutcome.DeviceId);
  if (row == 0 || !fSettings || row > fSettings->PingList.Count()) return;  // the device left the list
  TPingItem* item = fSettings->PingList.GetItem(row - 1);
  // Only while the device still has the address pinged: an edit meanwhile makes it stale.
  if (item->Id() == AOutcome.DeviceId && item->IP == AOutcome.IP) item->SetResolvedIP(AOutcome.IP, AOutcome.Resolved);
}

void TScanCycle::TellLocalFailures(const TPingOutcomes& AOutcomes) {
  const TPingOutcome* latest = nullptr;
  for (const TPingOutcome& outcome : AOutcomes)
    if (outcome.Failure.Local) latest = &outcome;
  if (latest == nullptr) return;
  fPassHadLocalFailure = true;
  // The most recent failure is the one shown: a name that does not resolve must not hide a
  // socket that cannot be opened. A text told already is not told again, which keeps the line
  // steady while the same failure repeats from ping to ping.
  if (fLocalFailureTold && latest->Failure.Reason == fToldFailure) return;
  fLocalFailureTold = true;
  fToldFailure = latest->Failure.Reason;
  fStatusShown = true;
  fWindow.ShowStatus(fToldFailure);
}

void TScanCycle::Advance() {
  const bool roundOver = fOut.empty() && fNextIndex >= DeviceCount();
  if (roundOver) {
    fRoundOpen = false;
    fNextIndex = 0;
    fWindow.SetPingTimerInterval(fSettings->ScanInterval() * 1000);
    EndPass();
    emit fEvents.RoundFinished(fRoundClock.nsecsElapsed() / 1000);
  } else if (OnePingAtATime()) {
    fWindow.SetPingTimerInterval(NextDeviceDelayMs);
  } else {
    // The prober spaces the requests; a free place is filled at once.
    if (PingStatus == psRunning) SendDue();
    return;
  }
  if (PingStatus == psRunning) fWindow.SetPingTimerEnabled(true);
}

void TScanCycle::EndPass() {
  // A whole pass without a local failure: this machine pings again, nothing to say.
  if (fStatusShown && !fPassHadLocalFailure) {
    fStatusShown = false;
    fWindow.ShowStatus(QString());
  }
  fPassHadLocalFailure = false;
}

void TScanCycle::Unmark(std::uint64_t ADeviceId) {
  if (fMarked.erase(ADeviceId) == 0) return;
  if (const int row = fRows.RowOf(ADeviceId)) fWindow.RemoveImageIdx(ColMarker, row);
}

void TScanCycle::Unsend(const TOut& AOut) {
  const auto index = static_cast<std::size_t>(AOut.Index);
  if (!fRoundOpen || index >= fSent.size()) return;
  fSent[index] = false;
  fNextIndex = std::min(fNextIndex, AOut.Index);
}

void TScanCycle::DropAll(bool AResend) {
  if (fOut.empty()) return;
  fService->CancelAll();
  if (AResend)
    for (const auto& [tag, out] : fOut) Unsend(out);
  fOut.clear();
}

void TScanCycle::DropPings() { DropAll(/*AResend=*/true); }

void TScanCycle::ListChanged() {
  // The grid was filled anew: it shows no marker.
  fMarked.clear();
  fRows.Rebuild(fSettings ? &fSettings->PingList : nullptr);
  if (fSent.size() != static_cast<std::size_t>(DeviceCount())) fRoundOpen = false;
  for (auto it = fOut.begin(); it != fOut.end();) {
    const TOut& out = it->second;
    const int row = fRows.RowOf(out.DeviceId);
    if (row != 0 && row == out.Index + 1 && fSettings->PingList.GetItem(out.Index)->IP == out.IP) {
      ++it;
      continue;
    }
    // Its result would land on a row it no longer belongs to.
    fService->Cancel(it->first);
    Unsend(out);
    it = fOut.erase(it);
  }
}

void TScanCycle::MacUpdate(std::uint64_t ADeviceId, const QString& AMAC) {
  // By the device's id: each device shows its own lookup's answer, and a refill of thousands
  // of devices does not search the list once per answer.
  const int row = fRows.RowOf(ADeviceId);
  if (row > 0) fWindow.SetCells(ColMAC, row, AMAC);
}

void TScanCycle::UpdateButtons() {
  const bool hasDevices = DeviceCount() > 0;
  fWindow.EnableButtons(/*AStop=*/PingStatus == psPaused || PingStatus == psRunning,
                        /*APause=*/PingStatus == psRunning,
                        /*ARun=*/(PingStatus == psStopped || PingStatus == psPaused) && hasDevices,
                        /*AAdd=*/PingStatus == psStopped,
                        /*ADelete=*/PingStatus == psStopped && hasDevices);
}
