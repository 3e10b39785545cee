// The monitored devices and their ordered list.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "IdIcmpClient.h"
#include "uMacThread.h"

// The scan state; one byte, in this order.
enum TPingStatus : std::uint8_t { psStopped = 0, psPaused = 1, psRunning = 2 };

using TOnPingResult = std::function<void(const QString& AIP, bool Online)>;

// Why a ping found no echo answer: the time-out, the ICMP error's text, or (Local) this
// machine's own error, when no request could be sent at all (no socket, a name that does
// not resolve). The user needs the local text: it says what to fix on this machine.
struct TPingFailure {
  QString Reason;  // empty after an answered ping
  bool Local = false;
  bool operator==(const TPingFailure&) const = default;
};

using TOnPingFailure = std::function<void(const QString& AIP, const TPingFailure& AFailure)>;
using TOnMacUpdate = std::function<void(const QString& AIP, const QString& AMAC)>;

// What a reply other than the echo says: the engine's own text, else "Timeout" for a
// time-out and "No echo reply" for anything else.
QString ReplyFailureText(const TReplyStatus& AReplyStatus);

// AText without the blanks and control characters (codes up to 32) at either end: the
// trimming a device's name gets, and its address when it becomes a URL.
QString TrimBlanks(const QString& AText);

// One monitored device: a display name, the address as typed, the last MAC reported
// for it and its own echo client.
class TPingItem {
 public:
  TPingItem();
  // Takes the echo client to ping with; the item owns it from here on.
  explicit TPingItem(std::unique_ptr<TIdIcmpClient> AICMPClient);
  ~TPingItem();
  TPingItem(const TPingItem&) = delete;
  TPingItem& operator=(const TPingItem&) = delete;

  // Names this device for as long as the process runs, whatever its address or place in the
  // list: results are matched to devices by it, so two devices with one address stay apart.
  std::uint64_t Id() const { return fId; }
  const QString& Name() const { return fName; }
  // Stores the value without leading and trailing blanks and control characters.
  void SetName(const QString& Value);
  const QString& MAC() const { return fMAC; }
  // The lookup most recently started for this device while it is pending, or null.
  const TMacThread* MacThread() const { return fMacThread; }
  // Why the last ping failed; empty when it was answered or none was made.
  const TPingFailure& LastFailure() const { return fLastFailure; }
  // The address the device's host name was last looked up to and pinged at, while IP is still
  // that name; empty for an address typed as an address, and before the first ping. Never saved.
  QString ResolvedIP() const { return IP == fResolvedFor ? fResolvedIP : QString(); }
  // AHost: the IP the address AAddress is for.
  void SetResolvedIP(const QString& AHost, const QString& AAddress) {
    fResolvedFor = AHost;
    fResolvedIP = AAddress;
  }

  // Pings the device once, blocking; ends in exactly one OnPingResult (when assigned), and
  // a failed ping tells OnPingFailure just before it.
  void Ping();
  // Starts a lookup of the device's MAC address for its current IP (queued behind others when
  // TMacThread::MaxThreads are running); older lookups of the device still queued are dropped.
  // Raises EThread when no thread can be created, keeping the lookups started before.
  void UpdateMAC();
  // Completion of a MAC lookup, run on the window thread: only the lookup that fMacThread
  // names sets the MAC and raises OnMacUpdate; older overlapping ones change nothing.
  void MacThreadTerminate(TMacThread* Sender);
  // The echo client's OnReply handler: only an echo answer counts as online.
  void ICMPReply(TIdCustomIcmpClient* ASender, const TReplyStatus& AReplyStatus);

  TOnMacUpdate OnMacUpdate;
  TOnPingResult OnPingResult;
  TOnPingFailure OnPingFailure;
  QString IP;
  std::int32_t PingTimeout = 0;

 private:
  const std::uint64_t fId;
  QString fMAC;
  TMacThread* fMacThread = nullptr;
  // Every lookup started for this device whose completion has not run: all of them are
  // detached when the device is destroyed, not only the newest.
  std::vector<TMacThread*> fPendingMacThreads;
  QString fName;
  std::unique_ptr<TIdIcmpClient> fICMPClient;
  bool fReported = false;  // whether the ping under way has already called OnPingResult
  TPingFailure fLastFailure;
  QString fResolvedFor;
  QString fResolvedIP;

  void ReportLocalFailure(const QString& AText);
  void ReportFailure(const TPingFailure& AFailure);
};

// The devices in display and scan order. The list owns its items.
class TPingList {
 public:
  TPingList() = default;
  ~TPingList() = default;
  TPingList(const TPingList&) = delete;
  TPingList& operator=(const TPingList&) = delete;

  std::int32_t Count() const { return static_cast<std::int32_t>(fItems.size()); }
  TPingItem* GetItem(std::int32_t Index) const { return fItems.at(static_cast<std::size_t>(Index)).get(); }
  // Appends the item and returns its position.
  std::int32_t Add(std::unique_ptr<TPingItem> AItem);
  // Removes and destroys the item at Index; later items move up one place.
  void Delete(std::int32_t Index);
  // Removes and destroys the items at these positions (in any order; repeats and positions
  // outside the list are ignored) in one pass: thousands cost what one does.
  void DeleteMany(std::vector<std::int32_t> AIndexes);
  // Removes the item at Index and hands it over; later items move up one place.
  std::unique_ptr<TPingItem> Take(std::int32_t Index);
  // Takes the item out of CurIndex and inserts it at NewIndex.
  void Move(std::int32_t CurIndex, std::int32_t NewIndex);
  // Position of the first item whose IP equals AIP exactly, or -1.
  std::int32_t IndexOfIP(const QString& AIP) const;
  // Starts a MAC lookup for every item, first to last. When the system refuses threads, the
  // items after a refused one still get theirs, and the first EThread is raised at the end.
  void UpdateMACs();

 private:
  std::vector<std::unique_ptr<TPingItem>> fItems;
};
