/*
 * Translates alert states to and from the names used in history events, and builds such an event
 * from an alert. Both lookups walk the same table, so a state added to the enum needs a row there,
 * or its name comes out as "unknown".
 */
#include "uAlertTypes.h"

#include <array>

namespace {

struct TStateName {
  TAlertState State;
  const char* Name;
};

constexpr std::array<TStateName, 5> kStateNames{{{TAlertState::Unknown, "unknown"},
                                                 {TAlertState::Up, "up"},
                                                 {TAlertState::Down, "down"},
                                                 {TAlertState::Slow, "slow"},
                                                 {TAlertState::Flapping, "flapping"}}};

}  // namespace

QString AlertStateName(TAlertState AState) {
  for (const TStateName& entry : kStateNames)
    if (entry.State == AState) return QString::fromLatin1(entry.Name);
  return QStringLiteral("unknown");
}

// The match is exact and case-sensitive: "Up" gives nullopt, which is not the same as the state
// Unknown that "unknown" gives.
std::optional<TAlertState> AlertStateFromName(const QString& AName) {
  for (const TStateName& entry : kStateNames)
    if (AName == QLatin1String(entry.Name)) return entry.State;
  return std::nullopt;
}

TAlertState AlertStateOf(TVerdict AVerdict) {
  switch (AVerdict) {
    case TVerdict::Up: return TAlertState::Up;
    case TVerdict::Down: return TAlertState::Down;
    case TVerdict::Unknown: break;
  }
  return TAlertState::Unknown;
}

THistoryEvent HistoryEventOf(const TAlert& AAlert) {
  THistoryEvent event;
  // Dated by when the state began, not by At, when it was decided.
  event.At = AAlert.Since;
  event.Target = AAlert.Address;
  event.Name = AAlert.Name;
  event.OldState = AlertStateName(AAlert.Old);
  event.NewState = AlertStateName(AAlert.New);
  event.OutageMs = AAlert.OutageMs;
  return event;
}
