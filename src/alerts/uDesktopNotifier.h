// Tells the desktop of alerts through the freedesktop notification service on the session
// bus. Every call is asynchronous with a short time-out, so the caller's thread never waits;
// where no service runs nothing fails, and stderr hears of it once. A device's change away
// from down goes into the notification that showed it down (same id), so that no screen goes
// on showing a device down that is back.
#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "uAlertTypes.h"
#include "uNotificationText.h"

class QDBusPendingCallWatcher;

class TDesktopNotifier : public QObject {
  Q_OBJECT
 public:
  // Changes within this time of a group's first notification replace it with a grouped one.
  static constexpr int kGroupWindowMs = 10 * 1000;
  static constexpr int kCallTimeoutMs = 2 * 1000;

  // On the session bus.
  explicit TDesktopNotifier(QObject* AParent = nullptr);
  // AGroupWindowMs: tests shorten it, to see a change that comes after a group closed.
  TDesktopNotifier(const QDBusConnection& ABus, QObject* AParent = nullptr, int AGroupWindowMs = kGroupWindowMs);

 public slots:
  // Alerts whose Notify is false are left alone.
  void Show(const TAlert& AAlert);

 signals:
  // A call came back: AOk with the id the service gave, or not (no service, an error, the
  // time-out).
  void CallFinished(bool AOk, quint32 AId);

 private:
  // One notification: the latest change of each device in it, in the order they came.
  struct TNote {
    quint32 Id = 0;        // the service's id; 0 before it answered
    std::vector<TAlert> Alerts;
    std::unordered_map<std::uint64_t, std::size_t> Index;  // device id to its place in Alerts
    bool Dirty = false;    // changed since it was last sent
    bool Sending = false;  // a call for it is out
  };

  QDBusConnection fBus;
  int fGroupWindowMs;
  QElapsedTimer fGroupStarted;
  // The open group and the earlier notifications that still show a device down, oldest first.
  std::map<std::uint64_t, TNote> fNotes;
  std::uint64_t fOpen = 0;  // the open group's key; 0 before the first
  std::uint64_t fLastKey = 0;
  // Each device shown down: the notifications that show it so.
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> fShownDown;
  bool fInFlight = false;
  bool fWarned = false;
  // Whether the server reads bodies as markup, once it has said (asked at the start).
  std::optional<bool> fBodyMarkup;
  bool fAsking = false;  // a GetCapabilities call is out

  // Puts AAlert into the notifications that show its device down; false when none does.
  bool Answer(const TAlert& AAlert);
  void Join(const TAlert& AAlert);
  void Put(std::uint64_t AKey, TNote& ANote, const TAlert& AAlert);
  // Sends the notifications that changed, one call at a time.
  void Pump();
  void AskCapabilities();
  void NotifyNote(std::uint64_t AKey, TNote& ANote, bool AMarkup);
  void Finished(QDBusPendingCallWatcher* AWatcher, std::uint64_t AKey);
  // Forgets the notifications that no longer show a device down, but the open group.
  void Prune();
  void WarnOnce(const QString& AWhy);
};
