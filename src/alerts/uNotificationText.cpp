/*
 * Turns alert changes into the summary and body of a desktop notification. A single change gets
 * its state as the summary, and its address with a phrase on what happened as the body. A group is
 * walked state by state in a fixed order, building counts for the summary and names for the body
 * side by side. Escaping comes last, on the finished body alone, so the summary stays plain text.
 */
#include "uNotificationText.h"

#include <QDateTime>
#include <QStringList>

#include <array>

namespace {

// Names listed in a grouped notification before "…": enough to recognise, short enough to read.
constexpr int kListedNames = 8;

// The states in the order a group lists them: the bad news first.
constexpr std::array<TAlertState, 5> kGroupOrder{TAlertState::Down, TAlertState::Slow, TAlertState::Flapping,
                                                 TAlertState::Up, TAlertState::Unknown};

QString ClockText(THistoryTime AAt) {
  return QDateTime::fromMSecsSinceEpoch(AAt).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString DisplayName(const TAlert& AAlert) { return AAlert.Name.isEmpty() ? AAlert.Address : AAlert.Name; }

QString DetailOf(const TAlert& AAlert) {
  const QString since = ClockText(AAlert.Since);
  switch (AAlert.New) {
    case TAlertState::Down: return QStringLiteral("no answer since %1").arg(since);
    case TAlertState::Slow: return QStringLiteral("slow answers since %1").arg(since);
    case TAlertState::Flapping: return QStringLiteral("changing state often since %1").arg(since);
    case TAlertState::Up:
      // A known outage goes before the old state: its length says more than the time of recovery.
      if (AAlert.OutageMs > 0) return QStringLiteral("down for %1").arg(DurationText(AAlert.OutageMs));
      if (AAlert.Old == TAlertState::Slow) return QStringLiteral("answering in time since %1").arg(since);
      if (AAlert.Old == TAlertState::Flapping) return QStringLiteral("stable since %1").arg(since);
      return QStringLiteral("answering since %1").arg(since);
    case TAlertState::Unknown: break;
  }
  // Reached for Unknown, and for a value outside the enumerators.
  return QStringLiteral("not judged yet");
}

}  // namespace

QString EscapedForMarkup(const QString& AText) {
  QString escaped;
  escaped.reserve(AText.size());
  for (const QChar c : AText) {
    // One pass over the input, so the `&` of an entity just written is not escaped again: "a<b"
    // gives "a&lt;b".
    if (c == QLatin1Char('<'))
      escaped += QStringLiteral("&lt;");
    else if (c == QLatin1Char('>'))
      escaped += QStringLiteral("&gt;");
    else if (c == QLatin1Char('&'))
      escaped += QStringLiteral("&amp;");
    else
      escaped += c;
  }
  return escaped;
}

TNotificationText NotificationTextOf(const TAlert& AAlert, bool AMarkup) {
  // Both values go into one arg() call: a "%2" within a device's name is then left as it is.
  const QString summary = QStringLiteral("%1 is %2").arg(DisplayName(AAlert), AlertStateName(AAlert.New));
  // The outage's length is told whatever the device shows after it.
  QString detail = DetailOf(AAlert);
  // Up is left out because DetailOf has already told the outage's length there.
  if (AAlert.New != TAlertState::Up && AAlert.OutageMs > 0)
    detail += QStringLiteral(", after %1 down").arg(DurationText(AAlert.OutageMs));
  const QString body = QStringLiteral("%1 — %2").arg(AAlert.Address, detail);
  return {summary, AMarkup ? EscapedForMarkup(body) : body};
}

TNotificationText GroupTextOf(const std::vector<TAlert>& AAlerts, bool AMarkup) {
  if (AAlerts.size() == 1) return NotificationTextOf(AAlerts.front(), AMarkup);
  QStringList counts;
  QStringList parts;
  int listed = 0;
  bool cut = false;
  int statesPresent = 0;
  // Counted ahead of the main loop, as the first part must already know whether to carry its
  // state's name.
  for (TAlertState state : kGroupOrder)
    for (const TAlert& alert : AAlerts)
      if (alert.New == state) {
        ++statesPresent;
        break;
      }
  for (TAlertState state : kGroupOrder) {
    QStringList names;
    int count = 0;
    for (const TAlert& alert : AAlerts) {
      if (alert.New != state) continue;
      ++count;
      // The limit is shared by all states: with 10 down and 2 up, eight down names use it up, and
      // the summary still reads "10 devices down, 2 up".
      if (listed < kListedNames) {
        names << DisplayName(alert);
        ++listed;
      } else {
        cut = true;
      }
    }
    if (count == 0) continue;
    const QString stateName = AlertStateName(state);
    // Only the first count carries the noun.
    counts << (counts.isEmpty() ? QStringLiteral("%1 %2 %3").arg(count).arg(count == 1 ? "device" : "devices", stateName)
                                : QStringLiteral("%1 %2").arg(count).arg(stateName));
    // Counted, but the names before it took every place.
    if (names.isEmpty()) continue;
    const QString list = names.join(QStringLiteral(", "));
    parts << (statesPresent > 1 ? QStringLiteral("%1: %2").arg(stateName, list) : list);
  }
  QString body = parts.join(QStringLiteral("; "));
  if (cut) body += QStringLiteral(", …");
  return {counts.join(QStringLiteral(", ")), AMarkup ? EscapedForMarkup(body) : body};
}
