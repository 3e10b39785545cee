// What an alert is about: a device's state as the alerts see it (the history's verdict, plus
// slow and flapping), and one change of it.
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

#include "uHistoryTypes.h"

enum class TAlertState : std::uint8_t { Unknown, Up, Down, Slow, Flapping };

// "unknown", "up", "down", "slow", "flapping": the names events use in the history file.
QString AlertStateName(TAlertState AState);
std::optional<TAlertState> AlertStateFromName(const QString& AName);
TAlertState AlertStateOf(TVerdict AVerdict);

// One change of a device's state.
struct TAlert {
  std::uint64_t DeviceId = 0;
  THistoryTime At = 0;      // when the change was decided
  QString Name;             // the device's name at the time
  QString Address;          // the address as the device has it
  TAlertState Old = TAlertState::Unknown;
  TAlertState New = TAlertState::Unknown;
  THistoryTime Since = 0;   // when the new state began (the first ping of the deciding run)
  THistoryTime OutageMs = 0;  // on the way up from down: how long it was down; else 0
  // False for the changes of a flapping device: recorded, but the user hears of them only
  // when it starts and stops flapping.
  bool Notify = true;
};

// The event the history store keeps for AAlert.
THistoryEvent HistoryEventOf(const TAlert& AAlert);

Q_DECLARE_METATYPE(TAlert)
