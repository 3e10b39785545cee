// Tells the desktop of alerts through the freedesktop notification service on the session
// bus. Every call is asynchronous with a short time-out, so the caller's thread never waits;
// where no service runs nothing fails, and stderr hears of it once.
#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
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
  TDesktopNotifier(const QDBusConnection& ABus, QObject* AParent = nullptr);

 public slots:
  // Alerts whose Notify is false are left alone.
  void Show(const TAlert& AAlert);

 signals:
  // A call came back: AOk with the id the service gave, or not (no service, an error, the
  // time-out).
  void CallFinished(bool AOk, quint32 AId);

 private:
  QDBusConnection fBus;
  QElapsedTimer fGroupStarted;  // invalid while no group is open
  std::vector<TAlert> fGroup;   // the latest change of each device in the group, in order
  std::unordered_map<std::uint64_t, std::size_t> fGroupIndex;  // device id to its place in fGroup
  std::uint64_t fGeneration = 0;  // which group a call in flight belongs to
  quint32 fId = 0;              // the service's id for the group's notification; 0 before
  bool fInFlight = false;
  bool fPending = false;        // the group changed while a call was in flight
  bool fWarned = false;
  // Whether the server reads bodies as markup, once it has said (asked at the start).
  std::optional<bool> fBodyMarkup;
  bool fAsking = false;  // a GetCapabilities call is out

  void Join(const TAlert& AAlert);
  void Send();
  void AskCapabilities();
  void NotifyGroup(bool AMarkup);
  void Finished(QDBusPendingCallWatcher* AWatcher, std::uint64_t AGeneration);
  void WarnOnce(const QString& AWhy);
};
