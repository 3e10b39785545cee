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

uchar UrgencyOf(const std::vector<TAlert>& AGroup) {
  const bool anyDown = std::any_of(AGroup.begin(), AGroup.end(),
                                   [](const TAlert& AAlert) { return AAlert.New == TAlertState::Down; });
  return anyDown ? kUrgencyCritical : kUrgencyNormal;
}

}  // namespace

TDesktopNotifier::TDesktopNotifier(QObject* AParent) : TDesktopNotifier(QDBusConnection::sessionBus(), AParent) {}

TDesktopNotifier::TDesktopNotifier(const QDBusConnection& ABus, QObject* AParent) : QObject(AParent), fBus(ABus) {
  // Asked now, so that the answer is in before the first change is told.
  AskCapabilities();
}

void TDesktopNotifier::Show(const TAlert& AAlert) {
  if (!AAlert.Notify) return;
  Join(AAlert);
  if (fInFlight) {
    fPending = true;
    return;
  }
  Send();
}

void TDesktopNotifier::Join(const TAlert& AAlert) {
  if (!fGroupStarted.isValid() || fGroupStarted.hasExpired(kGroupWindowMs)) {
    fGroup.clear();
    fGroupIndex.clear();
    fId = 0;
    ++fGeneration;
    fGroupStarted.start();
  }
  // A burst of thousands joins in one go: found by id, not by a walk through the group.
  const auto [place, added] = fGroupIndex.try_emplace(AAlert.DeviceId, fGroup.size());
  if (added)
    fGroup.push_back(AAlert);
  else
    fGroup[place->second] = AAlert;
}

void TDesktopNotifier::Send() {
  fPending = false;
  if (!fBus.isConnected()) {
    WarnOnce(QStringLiteral("there is no session bus"));
    emit CallFinished(false, 0);
    return;
  }
  // Until the server has said whether it reads markup, markup, as most servers read it.
  if (!fBodyMarkup) AskCapabilities();
  NotifyGroup(fBodyMarkup.value_or(true));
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

void TDesktopNotifier::NotifyGroup(bool AMarkup) {
  const TNotificationText text = GroupTextOf(fGroup, AMarkup);
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(UrgencyOf(fGroup)));
  call << QStringLiteral("Ostavel") << fId << QString() << text.Summary << text.Body << QStringList() << hints
       << qint32(-1);
  auto* watcher = new QDBusPendingCallWatcher(fBus.asyncCall(call, kCallTimeoutMs), this);
  fInFlight = true;
  const std::uint64_t generation = fGeneration;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, generation](QDBusPendingCallWatcher* AWatcher) { Finished(AWatcher, generation); });
}

void TDesktopNotifier::Finished(QDBusPendingCallWatcher* AWatcher, std::uint64_t AGeneration) {
  AWatcher->deleteLater();
  fInFlight = false;
  const QDBusPendingReply<quint32> reply = *AWatcher;
  const bool ok = !reply.isError();
  const quint32 id = ok ? reply.value() : 0;
  // An answer to an older group's call says nothing of the current one's notification.
  if (ok && AGeneration == fGeneration) fId = id;
  if (!ok) WarnOnce(reply.error().message());
  emit CallFinished(ok, id);
  if (fPending) Send();
}

void TDesktopNotifier::WarnOnce(const QString& AWhy) {
  if (fWarned) return;
  fWarned = true;
  std::fprintf(stderr, "Ostavel: desktop notifications are not shown: %s\n", qPrintable(AWhy));
}
