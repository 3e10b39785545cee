// What the History window shows of one device: the ranges it offers, the points and outages
// read for one of them, and the texts made of them. Reading is slow on a large file, so
// ReadHistoryView runs off the window thread; nothing here touches a widget.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include "uHistoryTypes.h"

struct THistoryRange {
  const char* Caption;
  THistoryTime Span;  // how far back from now, in milliseconds
};

// "Last hour", "24 hours", "7 days", "30 days", "Year", shortest first.
const std::vector<THistoryRange>& HistoryRanges();

struct THistoryView {
  QString Target;
  THistoryTime From = 0;
  THistoryTime To = 0;   // the end of the range, not included
  THistoryTime Now = 0;  // when it was read: an ongoing outage lasts until then
  THistoryTier Tier = THistoryTier::Raw;
  std::vector<THistoryPoint> Points;
  std::vector<THistoryOutage> Outages;
  QString Problem;  // why the file could not be read; empty when it could
};

// Reads ATarget's points and outages of the ASpan before ANow from the file at APath, from
// the tier that suits the range.
THistoryView ReadHistoryView(const QString& APath, const QString& ATarget, THistoryTime ASpan, THistoryTime ANow,
                             const THistoryRetention& ARetention);

// The latency axis for a range whose highest round trip is AHighestMs: from 0 to Max in
// Count ticks a round step apart (1, 2, 2.5 or 5 times a power of ten, at most five steps),
// each labelled with as many decimals as the step needs ("0, 25, 50 ms", "0, 0.05, 0.1").
struct TAxisTicks {
  double Max = 1;
  int Count = 6;
  int Decimals = 1;
  QString LabelFormat() const { return QStringLiteral("%.%1f").arg(Decimals); }
};
TAxisTicks LatencyAxisTicks(double AHighestMs);

// An outage's length: up to ANow while it lasts.
THistoryTime OutageLength(const THistoryOutage& AOutage, THistoryTime ANow);

// The points (time in ISO 8601 UTC, sent, lost, min, median, max, mean in ms), a blank line,
// then the outages (start, end or "ongoing", duration in seconds). A missing latency is an
// empty field.
QByteArray HistoryCsv(const THistoryView& AView);
