// The scan cycle: pings the devices in list order, forever, while it runs. With one ping at
// a time it waits 100 ms after each result; with more it keeps up to that many out at once.
// After the last device's result comes the scan interval. Pings go through a ping service and
// come back as a burst of results on this thread, so the thread never waits on the network;
// the results leave as events (Events()): the window shows them through a TScanGridView that
// it connects, and anyone else subscribes the same way. Like a sweep, the scan never has more
// unresolved neighbours on the attached networks than its share of the kernel's table
// (uNeighbourBudget.h): a device whose request would pass it waits, in list order.
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "uAttachedNetworks.h"
#include "uDeviceRows.h"
#include "uNeighbourBudget.h"
#include "uPingList.h"
#include "uPingService.h"
#include "uScanEvents.h"
#include "uScanWindow.h"

class TSettings;

class TScanCycle {
 public:
  TScanCycle(TScanWindow& AWindow, std::unique_ptr<TPingService> AService);
  ~TScanCycle();
  TScanCycle(const TScanCycle&) = delete;
  TScanCycle& operator=(const TScanCycle&) = delete;

  // The settings whose devices, timings and options the cycle uses; set before the first Run.
  // Pings out for the old list are dropped.
  void SetSettings(TSettings* ASettings);
  TSettings* Settings() const { return fSettings; }
  // The first device of the round not yet sent.
  std::int32_t PingIndex() const { return fNextIndex; }
  // How many pings are out.
  std::int32_t PingsOut() const { return static_cast<std::int32_t>(fOut.size()); }
  TScanEvents& Events() { return fEvents; }
  // Each device's grid row, rebuilt whenever the list is refilled.
  const TDeviceRows& Rows() const { return fRows; }

  // The only operation that changes the scan state (apart from the settings loader).
  void SetPingStatus(TPingStatus Value);
  void btPingRunClick() { SetPingStatus(psRunning); }
  void btPingPauseClick() { SetPingStatus(psPaused); }
  void btPingStopClick() { SetPingStatus(psStopped); }
  void PingTimerTimer();
  // Sends what is due: one device at a time, or as many as free places allow.
  void PingNext();
  // A device's MAC lookup answered; nothing when the device has left the list.
  void MacUpdate(std::uint64_t ADeviceId, const QString& AMAC);
  void UpdateButtons();
  // The grid was refilled from the list (a device added, deleted, moved or edited): rows are
  // found anew, and a ping out for a device that left the list or changed its address is
  // dropped; while the scan is paused that device is sent again when it resumes.
  void ListChanged();
  // Drops every ping out, leaving the state as it is: for a window that closes (should it stay
  // open after all, the next timer tick sends those devices again).
  void DropPings();
  // The share of the neighbour table, how long an entry is resolved, and which networks are
  // attached, for the rounds that open from now on; by default read from the machine at each
  // round.
  void SetNeighbourBudget(std::int32_t ACapacity, std::int64_t AHoldMs, std::vector<TAttachedNetwork> ANetworks);

  TPingStatus PingStatus = psStopped;

 private:
  struct TOut {
    std::uint64_t DeviceId;
    std::int32_t Index;
    QString IP;
    QString Name;
    std::uint32_t OnLink;  // the address when it is on an attached network, else 0
  };

  void StopActions();
  void OpenRound();
  void SendDue();
  TProbeRequest Prepare(std::int32_t AIndex, std::uint32_t AOnLink);
  // The device's address when it is on an attached network (its request makes a neighbour
  // entry), else 0.
  std::uint32_t OnLinkAddress(std::int32_t AIndex) const;
  // Arms the timer for when the neighbour budget frees a place.
  void WaitForNeighbours(std::int64_t ANowMs);
  void Receive(std::vector<TProbeResult>&& AResults);
  TPingOutcomes Claim(const std::vector<TProbeResult>& AResults, std::vector<TOut>& VWithdrawn);
  // Keeps on the device the address its host name was pinged at (TPingItem::ResolvedIP).
  void NoteResolved(const TPingOutcome& AOutcome);
  void TellLocalFailures(const TPingOutcomes& AOutcomes);
  void Advance();
  void EndPass();
  void Unsend(const TOut& AOut);
  void Unmark(std::uint64_t ADeviceId);
  void DropAll(bool AResend);
  bool OnePingAtATime() const { return fRoundWidth <= 1; }
  std::int32_t DeviceCount() const;

  TScanWindow& fWindow;
  std::unique_ptr<TPingService> fService;
  TScanEvents fEvents;
  TDeviceRows fRows;
  TSettings* fSettings = nullptr;
  bool fAnyResolved = false;  // a host name was pinged: devices may hold an address to forget

  bool fRoundOpen = false;
  std::int32_t fRoundWidth = 1;   // SimultaneousPings, taken when a round opens
  std::int32_t fNextIndex = 0;    // the first device of the round not yet sent
  QElapsedTimer fRoundClock;      // since the round opened
  std::vector<bool> fSent;        // per device, in this round
  std::unordered_map<std::uint64_t, TOut> fOut;  // by request tag
  std::uint64_t fLastTag = 0;
  std::unordered_set<std::uint64_t> fMarked;     // devices whose rows show the marker

  std::unique_ptr<TNeighbourBudget> fNeighbours;  // of the round under way
  std::vector<TAttachedNetwork> fAttached;         // of the round under way
  bool fBudgetGiven = false;
  std::int32_t fGivenCapacity = 0;
  std::int64_t fGivenHoldMs = 0;
  std::vector<TAttachedNetwork> fGivenNetworks;
  QElapsedTimer fBudgetClock;  // the budget's milliseconds

  bool fLocalFailureTold = false;     // since the scan last started
  QString fToldFailure;               // the last local failure told
  bool fPassHadLocalFailure = false;  // in the pass under way
  bool fStatusShown = false;
};
