// What a desktop notification says about one change, or about a group of them.
#pragma once

#include <QString>

#include <vector>

#include "uAlertTypes.h"

struct TNotificationText {
  QString Summary;  // plain text, as the notification protocol has it
  // Markup where the server reads it (`<`, `>` and `&` of names and addresses escaped);
  // plain text otherwise, as such a server shows the body as it comes.
  QString Body;
};

// AText with `<`, `>` and `&` written as entities, so that a server showing markup shows it as typed.
QString EscapedForMarkup(const QString& AText);

// "Printer is down" / "10.77.0.12 — no answer since 14:03:12" (local time).
// AMarkup: the server reads the body as markup (its "body-markup" capability).
TNotificationText NotificationTextOf(const TAlert& AAlert, bool AMarkup = true);
// AAlerts: the latest change of each device, in the order they came. "5 devices down, 2 up" /
// "down: Printer, NAS, …; up: Camera, Switch"; one device alone reads as NotificationTextOf.
TNotificationText GroupTextOf(const std::vector<TAlert>& AAlerts, bool AMarkup = true);
