// What a desktop notification says about one change, or about a group of them.
#pragma once

#include <QString>

#include <vector>

#include "uAlertTypes.h"

struct TNotificationText {
  QString Summary;
  QString Body;
};

// "Printer is down" / "10.77.0.12 — no answer since 14:03:12" (local time).
TNotificationText NotificationTextOf(const TAlert& AAlert);
// AAlerts: the latest change of each device, in the order they came. "5 devices down, 2 up" /
// "down: Printer, NAS, …; up: Camera, Switch"; one device alone reads as NotificationTextOf.
TNotificationText GroupTextOf(const std::vector<TAlert>& AAlerts);
