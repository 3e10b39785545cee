// The grid's optional history columns and the Result cell's tooltip, as texts: which columns
// the option names, and how a device's stats read in each of them.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "uHistoryRecorder.h"
#include "uHistoryTypes.h"

// In the order they stand in the grid, after Result.
enum class THistoryColumn : std::uint8_t { Latency, Loss, Since, History };
inline constexpr std::array<THistoryColumn, 4> AllHistoryColumns = {THistoryColumn::Latency, THistoryColumn::Loss,
                                                                    THistoryColumn::Since, THistoryColumn::History};

// "Latency", "Loss", "Since", "History": the header, the menu item and the name in the option.
QString HistoryColumnName(THistoryColumn AColumn);
int HistoryColumnWidth(THistoryColumn AColumn);
// The widest texts a column shows: what its width must fit.
QStringList HistoryColumnLongestTexts(THistoryColumn AColumn);
// Widths the user gave columns, in AllHistoryColumns' order; 0 for a column left as it came.
using THistoryColumnWidths = std::array<int, AllHistoryColumns.size()>;
inline constexpr int MinHistoryColumnWidth = 16;
inline constexpr int MaxHistoryColumnWidth = 2000;
// Reads "Since:96,Loss:70" (names as in the option Columns, any case); unknown names and
// unreadable widths are ignored, widths kept within the bounds above.
THistoryColumnWidths HistoryColumnWidthsFromOption(const QString& AOption);
// The option's text: the columns given a width, in the grid's order; empty for none.
QString HistoryColumnWidthsOption(const THistoryColumnWidths& AWidths);
// The columns the option names, in the grid's order, each once; unknown names are ignored.
std::vector<THistoryColumn> HistoryColumnsFromOption(const QString& AOption);
// The option's text for these columns: their names in the grid's order, comma separated.
QString HistoryColumnsOption(const std::vector<THistoryColumn>& AColumns);

// "0.42 ms" below 10 ms, "153 ms" from there; empty for -1 (no answer yet).
QString LatencyText(std::int64_t AMicros);
// "0 %", "12.5 %", "100 %"; "< 0.1 %" and "> 99.9 %" for losses that would round away;
// empty for -1 (no ping in the last hour).
QString LossText(double APercent);
// A device up but answering slowly, as the alerts judge it.
struct TSlowness {
  THistoryTime Since = 0;       // since when; 0: not slow
  std::int32_t AboveMs = 0;     // the threshold its round trips are above
};

// "up 42 s", "down 3 min", "up 5 h", "down 2 d": whole units elapsed; empty while unknown.
// An up device that answers slowly reads "slow 3 min", from when it turned slow.
QString SinceText(TVerdict AVerdict, THistoryTime ASince, THistoryTime ANow, const TSlowness& ASlow = {});
// When the current verdict began: "14:03:12", with the date in front ("2026-12-15 14:03:12")
// when that is not ANow's day, both in AZone.
QString SinceClockText(THistoryTime ASince, THistoryTime ANow, const QTimeZone& AZone);
// The Result cell's tooltip: the failure reason (may be empty), then the last round trip, the
// loss over the last hour and since when the device is up, slow or down. AStats may be null.
QString ResultTooltip(const QString& AReason, const TDeviceStats* AStats, THistoryTime ANow, const QTimeZone& AZone,
                      const TSlowness& ASlow = {});

// One bar of the History column's sparkline.
struct TSparkBar {
  QRect Rect;
  bool Lost = false;
};
// The bars of the recent results (oldest first, -1 lost) in ARect: newest at the right edge, an
// answer as high as its round trip against the slowest shown, a lost ping full height.
std::vector<TSparkBar> SparklineBars(const std::deque<std::int64_t>& ARecent, const QRect& ARect);
