/*
 * Reads one target's history over a time span into a THistoryView and prepares it for display and
 * export. ReadHistoryView stores the time of reading in the view, and HistoryCsv measures an
 * ongoing outage up to that time, not up to the export. LatencyAxisTicks stands apart and picks
 * round tick steps for a latency axis.
 */
#include "uHistoryView.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include "uHistoryReader.h"

namespace {

constexpr THistoryTime Second = 1000;
constexpr THistoryTime Minute = 60 * Second;
constexpr THistoryTime Hour = 60 * Minute;
constexpr THistoryTime Day = 24 * Hour;

QString IsoUtc(THistoryTime AAt) {
  return QDateTime::fromMSecsSinceEpoch(AAt, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Microseconds as milliseconds with three decimals: the precision the results have.
QString MillisText(double AMicros) {
  if (AMicros < 0) return QString();
  return QString::number(AMicros / 1000.0, 'f', 3);
}

// Two units at most: the reader wants the size of it, not the last second of a day.
}  // namespace

const std::vector<THistoryRange>& HistoryRanges() {
  static const std::vector<THistoryRange> ranges = {
      {"Last hour", Hour}, {"24 hours", Day}, {"7 days", 7 * Day}, {"30 days", 30 * Day}, {"Year", 365 * Day}};
  return ranges;
}

THistoryView ReadHistoryView(const QString& APath, const QString& ATarget, THistoryTime ASpan, THistoryTime ANow,
                             const THistoryRetention& ARetention) {
  THistoryView view;
  view.Target = ATarget;
  view.Now = ANow;
  view.To = ANow + 1;  // a result stamped this very millisecond is shown
  view.From = view.To - ASpan;
  view.Tier = THistoryReader::TierFor(view.From, view.To, ANow, ARetention);
  // Both problem cases return before Points and Outages are filled, so an empty view must be told
  // apart from a failed one by Problem.
  if (!QFileInfo::exists(APath)) {
    view.Problem = QStringLiteral("No history has been recorded yet.");
    return view;
  }
  const THistoryReader reader(APath);
  view.Problem = reader.Problem();
  if (!view.Problem.isEmpty()) return view;
  view.Points = reader.Series(ATarget, view.From, view.To, view.Tier);
  view.Outages = reader.Outages(ATarget, view.From, view.To);
  return view;
}

THistoryTime OutageLength(const THistoryOutage& AOutage, THistoryTime ANow) {
  // End is 0 while an outage goes on: started at 10,000 with ANow at 70,000, it has lasted 60,000
  // ms so far.
  return (AOutage.End != 0 ? AOutage.End : ANow) - AOutage.Start;
}

// Writes two tables with a blank line between them. Negative round trips become empty fields, and
// outage durations are cut to whole seconds.
QByteArray HistoryCsv(const THistoryView& AView) {
  QString text = QStringLiteral("time,sent,lost,min_ms,median_ms,max_ms,mean_ms\n");
  for (const THistoryPoint& point : AView.Points) {
    text += QStringLiteral("%1,%2,%3,%4,%5,%6,%7\n")
                .arg(IsoUtc(point.At))
                .arg(point.Sent)
                .arg(point.Lost)
                .arg(MillisText(static_cast<double>(point.MinMicros)), MillisText(static_cast<double>(point.MedianMicros)),
                     MillisText(static_cast<double>(point.MaxMicros)), MillisText(point.MeanMicros));
  }
  text += QStringLiteral("\noutage_start,outage_end,duration_s\n");
  for (const THistoryOutage& outage : AView.Outages) {
    text += QStringLiteral("%1,%2,%3\n")
                .arg(IsoUtc(outage.Start),
                     outage.End != 0 ? IsoUtc(outage.End) : QStringLiteral("ongoing"))
                .arg(OutageLength(outage, AView.Now) / Second);
  }
  return text.toUtf8();
}

// Aims for at most five steps of 1, 2, 2.5, 5 or 10 times a power of ten. For 10 ms the top is 11
// and a fifth of it 2.2, so the step is 2.5: five steps up to 12.5, six ticks, one decimal.
TAxisTicks LatencyAxisTicks(double AHighestMs) {
  constexpr int MostSteps = 5;
  constexpr double Finest = 0.001;  // a round trip is measured in microseconds
  // Headroom above the highest point, so that it never touches the chart's top; 1 ms for none.
  const double top = AHighestMs > 0 ? std::max(AHighestMs * 1.1, MostSteps * Finest) : 1.0;
  const double rough = top / MostSteps;
  const int power = static_cast<int>(std::floor(std::log10(rough)));
  const double unit = std::pow(10.0, power);
  // Stands when even 5 units are too small, as for 42 ms, where a fifth of the top is 9.24 and the
  // step becomes 10. A full power higher, it needs one decimal fewer.
  double step = 10 * unit;
  int decimals = std::max(0, -power - 1);
  for (double mantissa : {1.0, 2.0, 2.5, 5.0}) {
    // The slack here and in the ceil below keeps floating-point noise from turning an exact fit
    // into a larger step or an extra one.
    if (mantissa * unit >= rough * (1 - 1e-9)) {
      step = mantissa * unit;
      decimals = std::max(0, -power + (mantissa == 2.5 ? 1 : 0));
      break;
    }
  }
  const int steps = std::max(1, static_cast<int>(std::ceil(top / step - 1e-9)));
  return {steps * step, steps + 1, decimals};
}
