#include "uTimingInput.h"

#include <cmath>
#include <limits>

namespace {

constexpr double DefaultPingTimeoutSeconds = 2.0;
constexpr std::int32_t DefaultScanIntervalSeconds = 10;

}  // namespace

std::int32_t PingTimeoutFromText(const QString& AText, const QLocale& ALocale) {
  QLocale locale(ALocale);
  locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
  bool ok = false;
  double seconds = locale.toDouble(AText.trimmed(), &ok);
  if (!ok || !std::isfinite(seconds)) seconds = DefaultPingTimeoutSeconds;
  // Keep the product within the integer range: the settings clamp it afterwards anyway.
  const double milliseconds = std::trunc(seconds * 1000.0);
  constexpr double lowest = std::numeric_limits<std::int32_t>::min();
  constexpr double highest = std::numeric_limits<std::int32_t>::max();
  if (milliseconds <= lowest) return std::numeric_limits<std::int32_t>::min();
  if (milliseconds >= highest) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(milliseconds);
}

QString PingTimeoutText(std::int32_t AMilliseconds, const QLocale& ALocale) {
  return ALocale.toString(AMilliseconds / 1000.0, 'f', 1);
}

std::int32_t ScanIntervalFromText(const QString& AText) {
  bool ok = false;
  const int seconds = AText.trimmed().toInt(&ok, 10);
  return ok ? seconds : DefaultScanIntervalSeconds;
}
