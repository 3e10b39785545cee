#include "uTimingInput.h"

#include <cmath>
#include <limits>

namespace {

constexpr double DefaultPingTimeoutSeconds = 2.0;
constexpr std::int32_t DefaultScanIntervalSeconds = 10;

std::int64_t FloorDiv(std::int64_t ANumerator, std::int64_t ADenominator) {
  const std::int64_t quotient = ANumerator / ADenominator;
  return (ANumerator % ADenominator != 0 && (ANumerator < 0) != (ADenominator < 0)) ? quotient - 1 : quotient;
}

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
  // Rounded in whole tenths before it becomes a double: 0.15 s has no exact binary form,
  // and formatting it directly would give 0.1 for 150 ms but 0.3 for 250 ms.
  const std::int64_t tenths = FloorDiv(std::int64_t{AMilliseconds} + 50, 100);
  return ALocale.toString(static_cast<double>(tenths) / 10.0, 'f', 1);
}

std::int32_t ScanIntervalFromText(const QString& AText) {
  bool ok = false;
  const int seconds = AText.trimmed().toInt(&ok, 10);
  return ok ? seconds : DefaultScanIntervalSeconds;
}

std::int32_t SimultaneousPingsFromText(const QString& AText, std::int32_t ACurrent) {
  bool ok = false;
  const int count = AText.trimmed().toInt(&ok, 10);
  return ok ? count : ACurrent;
}
