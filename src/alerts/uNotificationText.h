// What a desktop notification says about one change, or about a group of them.
#pragma once

#include <QString>

#include <vector>

#include "uAlertTypes.h"

struct TNotificationText {
  QString Summary;  // plain text, as the notification protocol has it
  QString Body;     // markup: `<`, `>` and `&` of names and addresses are escaped
};

// AText with `<`, `>` and `&` written as entities, so that a server showing markup shows it as typed.
QString EscapedForMarkup(const QString& AText);

// "Printer is down" / "10.77.0.12 — no answer since 14:03:12" (local time).
TNotificationText NotificationTextOf(const TAlert& AAlert);
// AAlerts: the latest change of each device, in the order they came. "5 devices down, 2 up" /
// "down: Printer, NAS, …; up: Camera, Switch"; one device alone reads as NotificationTextOf.
TNotificationText GroupTextOf(const std::vector<TAlert>& AAlerts);
