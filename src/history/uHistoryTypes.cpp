/*
 * Supplies the two system clocks, and turns verdicts and lengths of time into text by whole-number
 * division, so parts of a unit are cut off, never rounded up.
 */
#include "uHistoryTypes.h"

#include <QDateTime>

#include <algorithm>
#include <ctime>

THistoryTime SystemHistoryTime() { return QDateTime::currentMSecsSinceEpoch(); }

THistoryTime SystemElapsedTime() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  // Seconds are widened before the multiplication; 12 s and 345,678,901 ns give 12,345.
  return static_cast<THistoryTime>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

THistoryClock::THistoryClock(THistoryTime (*ATime)())
    : fTime(ATime), fElapsed(ATime == &SystemHistoryTime ? &SystemElapsedTime : ATime) {}

QString VerdictName(TVerdict AVerdict) {
  switch (AVerdict) {
    case TVerdict::Up: return QStringLiteral("up");
    case TVerdict::Down: return QStringLiteral("down");
    // Leaves the switch for the shared return, which also names a value outside the enum.
    case TVerdict::Unknown: break;
  }
  return QStringLiteral("unknown");
}

namespace {

QString TwoUnits(THistoryTime AValue, THistoryTime ABig, const char* ABigName, THistoryTime ASmall,
                 const char* ASmallName) {
  const THistoryTime big = AValue / ABig;
  // What the big unit leaves over, in whole small units: 98,000,000 ms in days and hours gives 1
  // and 3, and the last 800 s are dropped.
  const THistoryTime small = (AValue % ABig) / ASmall;
  QString text = QStringLiteral("%1 %2").arg(big).arg(QLatin1String(ABigName));
  if (small > 0) text += QStringLiteral(" %1 %2").arg(small).arg(QLatin1String(ASmallName));
  return text;
}

}  // namespace

QString DurationText(THistoryTime AMilliseconds) {
  constexpr THistoryTime second = 1000, minute = 60 * second, hour = 60 * minute, day = 24 * hour;
  const THistoryTime ms = std::max<THistoryTime>(AMilliseconds, 0);
  // 59,999 ms is still "59 s".
  if (ms < minute) return QStringLiteral("%1 s").arg(ms / second);
  if (ms < hour) return TwoUnits(ms, minute, "min", second, "s");
  if (ms < day) return TwoUnits(ms, hour, "h", minute, "min");
  return TwoUnits(ms, day, "d", hour, "h");
}
