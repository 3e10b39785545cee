/*
 * Turns a device's stats into the texts and sparkline bars the grid shows, and column choices and
 * widths into option strings and back. HistoryColumnName supplies the names for both reading and
 * writing an option, and AllHistoryColumns decides the order of what comes out. LatencyText,
 * LossText and SinceText format the cells, and HistoryColumnLongestTexts runs sample values
 * through the same functions, so column widths follow their formats. Nothing here keeps state: the
 * current time and the time zone come in as arguments.
 */
#include "uHistoryColumns.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

constexpr THistoryTime SecondMs = 1000;
constexpr THistoryTime MinuteMs = 60 * SecondMs;
constexpr THistoryTime HourMs = 60 * MinuteMs;
constexpr THistoryTime DayMs = 24 * HourMs;
constexpr int SparkBarWidth = 2;

}  // namespace

QString HistoryColumnName(THistoryColumn AColumn) {
  switch (AColumn) {
    case THistoryColumn::Latency: return QStringLiteral("Latency");
    case THistoryColumn::Loss: return QStringLiteral("Loss");
    case THistoryColumn::Since: return QStringLiteral("Since");
    case THistoryColumn::History: return QStringLiteral("History");
  }
  return {};
}

int HistoryColumnWidth(THistoryColumn AColumn) {
  switch (AColumn) {
    case THistoryColumn::Latency: return 64;
    case THistoryColumn::Loss: return 58;
    case THistoryColumn::Since: return 76;
    case THistoryColumn::History: return static_cast<int>(TDeviceStats::kRecentCount) * SparkBarWidth + 6;
  }
  return 0;
}

QStringList HistoryColumnLongestTexts(THistoryColumn AColumn) {
  switch (AColumn) {
    case THistoryColumn::Latency:
      return {LatencyText(9'999), LatencyText(9'999'999), QStringLiteral("\u2014")};
    case THistoryColumn::Loss:
      // These read "100 %", "> 99.9 %", "< 0.1 %" and "55.5 %"; which of them is widest depends on
      // the font.
      return {LossText(100), LossText(99.99), LossText(0.01), LossText(55.5)};
    case THistoryColumn::Since: {
      QStringList texts;
      // Two digits of each unit but days, which may reach three or more.
      for (TVerdict verdict : {TVerdict::Up, TVerdict::Down})
        for (THistoryTime lasted : {59 * SecondMs, 59 * MinuteMs, 23 * HourMs, 9999 * DayMs})
          texts.append(SinceText(verdict, 0, lasted));
      return texts;
    }
    case THistoryColumn::History: break;
  }
  return {};
}

// An entry without a colon or whose width is no integer is skipped, and a name given twice takes
// the later width. "since : 5,Loss:abc" sets Since to 16, the lower bound, and leaves Loss at 0.
THistoryColumnWidths HistoryColumnWidthsFromOption(const QString& AOption) {
  THistoryColumnWidths widths{};
  for (const QString& entry : AOption.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    if (colon < 0) continue;
    bool read = false;
    const int width = entry.mid(colon + 1).trimmed().toInt(&read);
    if (!read) continue;
    for (std::size_t i = 0; i < AllHistoryColumns.size(); ++i)
      if (entry.left(colon).trimmed().compare(HistoryColumnName(AllHistoryColumns[i]), Qt::CaseInsensitive) == 0)
        widths[i] = std::clamp(width, MinHistoryColumnWidth, MaxHistoryColumnWidth);
  }
  return widths;
}

// Zero widths are left out, and HistoryColumnWidthsFromOption gives 0 for a missing column, so
// widths within the bounds survive writing and reading back.
QString HistoryColumnWidthsOption(const THistoryColumnWidths& AWidths) {
  QStringList entries;
  for (std::size_t i = 0; i < AllHistoryColumns.size(); ++i)
    if (AWidths[i] > 0) entries.append(QStringLiteral("%1:%2").arg(HistoryColumnName(AllHistoryColumns[i])).arg(AWidths[i]));
  return entries.join(QLatin1Char(','));
}

std::vector<THistoryColumn> HistoryColumnsFromOption(const QString& AOption) {
  const QStringList names = AOption.split(QLatin1Char(','));
  std::vector<THistoryColumn> columns;
  // Going through the known columns rather than the names gives the grid's order and drops
  // repeats: "loss,Latency,Loss" becomes Latency, Loss.
  for (THistoryColumn column : AllHistoryColumns) {
    const auto named = [&column](const QString& AName) {
      return AName.trimmed().compare(HistoryColumnName(column), Qt::CaseInsensitive) == 0;
    };
    if (std::any_of(names.begin(), names.end(), named)) columns.push_back(column);
  }
  return columns;
}

QString HistoryColumnsOption(const std::vector<THistoryColumn>& AColumns) {
  QStringList names;
  for (THistoryColumn column : AllHistoryColumns)
    if (std::find(AColumns.begin(), AColumns.end(), column) != AColumns.end()) names.append(HistoryColumnName(column));
  return names.join(QLatin1Char(','));
}

QString LatencyText(std::int64_t AMicros) {
  if (AMicros < 0) return {};
  // Rounded once, so 9.999 ms reads "10 ms" rather than "10.00 ms".
  const std::int64_t hundredths = (AMicros + 5) / 10;
  // 9994 microseconds give 999 hundredths and read "9.99 ms"; 9995 give 1000 and go on to whole
  // milliseconds as "10 ms".
  if (hundredths < 1000) return QString::number(static_cast<double>(hundredths) / 100.0, 'f', 2) + QStringLiteral(" ms");
  // Rounds from the microseconds, not from the hundredths, so the value is not rounded twice:
  // 10499 reads "10 ms", 10500 "11 ms".
  return QString::number((AMicros + 500) / 1000) + QStringLiteral(" ms");
}

QString LossText(double APercent) {
  if (APercent < 0) return {};
  // Rounding to tenths first lets the checks below judge the value as it would be printed: 12.34
  // becomes 123 and reads "12.3 %".
  const double tenths = std::round(APercent * 10.0);
  // A loss that rounds to none or to all would hide that some pings came back or got lost.
  if (APercent > 0 && tenths < 1) return QStringLiteral("< 0.1 %");
  // 99.96 rounds to 1000 tenths and would read "100 %", so it ends here; 99.94 rounds to 999 and
  // reads "99.9 %".
  if (APercent < 100 && tenths > 999) return QStringLiteral("> 99.9 %");
  QString text = QString::number(tenths / 10.0, 'f', 1);
  if (text.endsWith(QStringLiteral(".0"))) text.chop(2);
  return text + QStringLiteral(" %");
}

QString SinceText(TVerdict AVerdict, THistoryTime ASince, THistoryTime ANow, const TSlowness& ASlow) {
  if (AVerdict == TVerdict::Unknown) return {};
  // Slowness counts only while the device is up; with any other verdict ASlow is ignored.
  const bool slow = AVerdict == TVerdict::Up && ASlow.Since > 0;
  if (slow) ASince = ASlow.Since;
  // A clock set back makes the start lie ahead; it has lasted no time yet.
  const THistoryTime lasted = std::max<THistoryTime>(ANow - ASince, 0);
  QString amount;
  // Each division drops the remainder, so 59,999 ms read "59 s" and 90 minutes read "1 h".
  if (lasted < MinuteMs)
    amount = QStringLiteral("%1 s").arg(lasted / SecondMs);
  else if (lasted < HourMs)
    amount = QStringLiteral("%1 min").arg(lasted / MinuteMs);
  else if (lasted < DayMs)
    amount = QStringLiteral("%1 h").arg(lasted / HourMs);
  else
    amount = QStringLiteral("%1 d").arg(lasted / DayMs);
  return (slow ? QStringLiteral("slow") : VerdictName(AVerdict)) + QLatin1Char(' ') + amount;
}

QString SinceClockText(THistoryTime ASince, THistoryTime ANow, const QTimeZone& AZone) {
  const QDateTime since = QDateTime::fromMSecsSinceEpoch(ASince, AZone);
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(ANow, AZone);
  // Calendar days are compared, not elapsed time: a start at 23:59:50 is shown with its date from
  // midnight on.
  if (since.date() == now.date()) return since.toString(QStringLiteral("HH:mm:ss"));
  return since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString ResultTooltip(const QString& AReason, const TDeviceStats* AStats, THistoryTime ANow, const QTimeZone& AZone,
                      const TSlowness& ASlow) {
  QStringList lines;
  if (!AReason.isEmpty()) lines.append(AReason);
  if (!AStats) return lines.join(QLatin1Char('\n'));
  const QString latency = LatencyText(AStats->LastRoundTripMicros());
  lines.append(QStringLiteral("Last round trip: ") + (latency.isEmpty() ? QStringLiteral("none yet") : latency));
  const QString loss = LossText(AStats->LossPercentLastHour(ANow));
  lines.append(QStringLiteral("Loss over the last hour: ") + (loss.isEmpty() ? QStringLiteral("no pings") : loss));
  switch (AStats->Verdict()) {
    case TVerdict::Up:
      if (ASlow.Since > 0)
        lines.append(QStringLiteral("Slow since %1 (round trips above %2 ms)")
                         .arg(SinceClockText(ASlow.Since, ANow, AZone))
                         .arg(ASlow.AboveMs));
      else
        lines.append(QStringLiteral("Up since ") + SinceClockText(AStats->Since(), ANow, AZone));
      break;
    case TVerdict::Down:
      lines.append(QStringLiteral("Down since ") + SinceClockText(AStats->Since(), ANow, AZone));
      break;
    case TVerdict::Unknown:
      break;
  }
  return lines.join(QLatin1Char('\n'));
}

std::vector<TSparkBar> SparklineBars(const std::deque<std::int64_t>& ARecent, const QRect& ARect) {
  std::vector<TSparkBar> bars;
  if (ARecent.empty() || ARect.width() < 1 || ARect.height() < 1) return bars;
  // At least 1, because with nothing but lost pings (-1) or round trips of 0 the division below
  // would have no usable divisor.
  const std::int64_t slowest = std::max<std::int64_t>(*std::max_element(ARecent.begin(), ARecent.end()), 1);
  const int fits = std::max(ARect.width() / SparkBarWidth, 1);
  const std::size_t shown = std::min(ARecent.size(), static_cast<std::size_t>(fits));
  bars.reserve(shown);
  // One past the last pixel, where the newest bar ends.
  int right = ARect.left() + ARect.width();
  int x = right - static_cast<int>(shown) * SparkBarWidth;
  // Skips the oldest results when not all fit. With a width of 7 and five results, three fit:
  // their bars start 1, 3 and 5 pixels from the left edge.
  for (std::size_t i = ARecent.size() - shown; i < ARecent.size(); ++i, x += SparkBarWidth) {
    const std::int64_t micros = ARecent[i];
    const bool lost = micros < 0;
    // An answer of 500 against a slowest of 2000 in a height of 20 is 5 pixels high; the minimum
    // of 1 keeps very quick answers visible.
    const int height = lost ? ARect.height()
                            : std::max(1, static_cast<int>(std::llround(static_cast<double>(micros) * ARect.height() /
                                                                        static_cast<double>(slowest))));
    const int width = std::min(SparkBarWidth, right - x);
    bars.push_back({QRect(std::max(x, ARect.left()), ARect.top() + ARect.height() - height, width, height), lost});
  }
  return bars;
}
