/*
 * Gathers alerts into notes and sends the changed ones to the notification service, one call at a
 * time. Show passes an alert to Answer or Join; both write it through Put, which marks the note
 * dirty. Pump then sends the oldest dirty note, and Finished stores the id that came back and
 * pumps again. fShownDown ties a device to the notes that show it down, so its next change can
 * reach them after their group has closed.
 */
#include "uDesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The service's urgency levels: a device down may stay on screen until seen.
constexpr uchar kUrgencyNormal = 1;
constexpr uchar kUrgencyCritical = 2;

// One device down makes the whole group critical; once the last has changed, the next sending is
// normal again.
uchar UrgencyOf(const std::vector<TAlert>& AGroup) {
  const bool anyDown = std::any_of(AGroup.begin(), AGroup.end(),
                                   [](const TAlert& AAlert) { return AAlert.New == TAlertState::Down; });
  return anyDown ? kUrgencyCritical : kUrgencyNormal;
}

}  // namespace

TDesktopNotifier::TDesktopNotifier(QObject* AParent) : TDesktopNotifier(QDBusConnection::sessionBus(), AParent) {}

TDesktopNotifier::TDesktopNotifier(const QDBusConnection& ABus, QObject* AParent, int AGroupWindowMs)
    : QObject(AParent), fBus(ABus), fGroupWindowMs(AGroupWindowMs) {
  // Asked now, so that the answer is in before the first change is told.
  AskCapabilities();
}

void TDesktopNotifier::Show(const TAlert& AAlert) {
  if (!AAlert.Notify) return;
  // A device going down belongs in the open group, even if an older note shows it. Other changes
  // join only when no note took them.
  if (AAlert.New == TAlertState::Down || !Answer(AAlert)) Join(AAlert);
  Pump();
}

bool TDesktopNotifier::Answer(const TAlert& AAlert) {
  const auto shown = fShownDown.find(AAlert.DeviceId);
  if (shown == fShownDown.end()) return false;
  // Moved out first, since the erase destroys the list. Put does not add the entry back, as the
  // alerts that get here are not Down.
  const std::vector<std::uint64_t> keys = std::move(shown->second);
  fShownDown.erase(shown);
  bool answered = false;
  for (std::uint64_t key : keys) {
    const auto note = fNotes.find(key);
    if (note == fNotes.end()) continue;
    Put(key, note->second, AAlert);
    answered = true;
  }
  return answered;
}

void TDesktopNotifier::Join(const TAlert& AAlert) {
  // The window runs from the group's opening and is not extended by later changes: with 10000 ms,
  // a change at 9 s joins and one at 11 s opens a new group.
  if (fOpen == 0 || !fGroupStarted.isValid() || fGroupStarted.hasExpired(fGroupWindowMs)) {
    fOpen = ++fLastKey;
    // Creates the note, still empty and not dirty; only being fOpen keeps it from the Prune below.
    // Growing keys keep the map in order of age.
    fNotes[fOpen];
    fGroupStarted.start();
    Prune();  // the group closed may show no device down
  }
  Put(fOpen, fNotes[fOpen], AAlert);
}

void TDesktopNotifier::Put(std::uint64_t AKey, TNote& ANote, const TAlert& AAlert) {
  // A burst of thousands joins in one go: found by id, not by a walk through the group.
  const auto [place, added] = ANote.Index.try_emplace(AAlert.DeviceId, ANote.Alerts.size());
  if (added)
    ANote.Alerts.push_back(AAlert);
  else
    ANote.Alerts[place->second] = AAlert;
  // Alerts are replaced in place and never removed, so the places in Index stay valid. A device
  // down and then up in one group shows only as up.
  ANote.Dirty = true;
  if (AAlert.New != TAlertState::Down) return;
  std::vector<std::uint64_t>& keys = fShownDown[AAlert.DeviceId];
  if (std::find(keys.begin(), keys.end(), AKey) == keys.end()) keys.push_back(AKey);
}

void TDesktopNotifier::Pump() {
  // With one call out at a time, a note's id is known before it is sent again, so the new text
  // replaces the old instead of appearing beside it. Changes made meanwhile wait as dirty and go
  // out together.
  while (!fInFlight) {
    const auto next = std::find_if(fNotes.begin(), fNotes.end(), [](const auto& AEntry) { return AEntry.second.Dirty; });
    if (next == fNotes.end()) return;
    // Cleared before the call, so that a change arriving while it is out marks the note again.
    // Without a bus this is also what ends the loop.
    next->second.Dirty = false;
    if (!fBus.isConnected()) {
      WarnOnce(QStringLiteral("there is no session bus"));
      emit CallFinished(false, 0);
      continue;
    }
    // Until the server has said whether it reads markup, markup, as most servers read it.
    if (!fBodyMarkup) AskCapabilities();
    NotifyNote(next->first, next->second, fBodyMarkup.value_or(true));
  }
}

void TDesktopNotifier::Prune() {
  std::erase_if(fNotes, [this](const auto& AEntry) {
    const TNote& note = AEntry.second;
    const bool showsDown = std::any_of(note.Alerts.begin(), note.Alerts.end(),
                                       [](const TAlert& AAlert) { return AAlert.New == TAlertState::Down; });
    // A dirty note has yet to be sent, and a sending one must still receive its id.
    return AEntry.first != fOpen && !note.Dirty && !note.Sending && !showsDown;
  });
}

void TDesktopNotifier::AskCapabilities() {
  if (fAsking || !fBus.isConnected()) return;
  fAsking = true;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(fBus.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* AWatcher) {
    AWatcher->deleteLater();
    fAsking = false;
    // A server that could not say (none runs yet) is asked again at the next notification.
    const QDBusPendingReply<QStringList> reply = *AWatcher;
    if (!reply.isError()) fBodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
  });
}

void TDesktopNotifier::NotifyNote(std::uint64_t AKey, TNote& ANote, bool AMarkup) {
  const TNotificationText text = GroupTextOf(ANote.Alerts, AMarkup);
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  // The service expects the urgency as a byte, which the uchar gives.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(UrgencyOf(ANote.Alerts)));
  // An id of 0 asks for a new notification, another replaces the one shown; the -1 leaves the
  // display time to the server.
  call << QStringLiteral("Ostavel") << ANote.Id << QString() << text.Summary << text.Body << QStringList() << hints
       << qint32(-1);
  auto* watcher = new QDBusPendingCallWatcher(fBus.asyncCall(call, kCallTimeoutMs), this);
  fInFlight = true;
  ANote.Sending = true;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, AKey](QDBusPendingCallWatcher* AWatcher) { Finished(AWatcher, AKey); });
}

void TDesktopNotifier::Finished(QDBusPendingCallWatcher* AWatcher, std::uint64_t AKey) {
  AWatcher->deleteLater();
  fInFlight = false;
  const QDBusPendingReply<quint32> reply = *AWatcher;
  const bool ok = !reply.isError();
  const quint32 id = ok ? reply.value() : 0;
  if (const auto note = fNotes.find(AKey); note != fNotes.end()) {
    note->second.Sending = false;
    // A failed call keeps the earlier id, so the next change still replaces what is on screen. The
    // failed text is not sent again by itself.
    if (ok) note->second.Id = id;
  }
  if (!ok) WarnOnce(reply.error().message());
  emit CallFinished(ok, id);
  Prune();
  Pump();
}

void TDesktopNotifier::WarnOnce(const QString& AWhy) {
  if (fWarned) return;
  fWarned = true;
  std::fprintf(stderr, "Ostavel: desktop notifications are not shown: %s\n", qPrintable(AWhy));
}
