// What the Events window shows: the history's events newest first, as filtered, with the
// devices and states to filter by, and the CSV made of them. Reading is slow on a large file,
// so ReadEventLog runs off the window thread; nothing here touches a widget.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include "uHistoryTypes.h"

// The most events the window reads at once: the newest ones.
constexpr std::int32_t EventLogLimit = 10000;

struct TEventFilter {
  QString Target;  // empty: every device
  QString State;   // the state entered; empty: every state
};

struct TEventLog {
  TEventFilter Filter;
  std::vector<THistoryEvent> Events;        // newest first, at most the limit
  std::vector<THistoryEventTarget> Targets; // every device with events, whatever the filter, by address
  std::vector<QString> States;
  bool Truncated = false;                   // older events matched beyond the limit
  QString Problem;                          // why the file could not be read; empty when it could
};

// Sorts by address as a person reads them: IPv4 addresses by number (10.0.0.2 before
// 10.0.0.10), then IPv6 addresses by number, then host names alphabetically.
void SortByAddress(std::vector<THistoryEventTarget>& ATargets);

TEventLog ReadEventLog(const QString& APath, const TEventFilter& AFilter, std::int32_t ALimit = EventLogLimit);

// One CSV field: enclosed in double quotes, its quotes doubled, when it holds a comma, a quote,
// a line break or blanks at an end (which some readers trim).
QString CsvField(const QString& AText);
// The events as CSV with CR LF line ends: time in ISO 8601 UTC, address, name, old and new
// state, the outage in seconds.
QByteArray EventsCsv(const std::vector<THistoryEvent>& AEvents);
