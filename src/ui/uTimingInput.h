// Reading the timings and counts as the user types them in the Tools menu's dialogs.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

// Seconds as a decimal number in ALocale (2.0 when the text is no number), in
// milliseconds truncated toward zero. Not yet clamped to the timeout's range.
std::int32_t PingTimeoutFromText(const QString& AText, const QLocale& ALocale = QLocale());
// The timeout in milliseconds as seconds with one decimal in ALocale, halves rounded up
// (300 gives "0.3", 150 gives "0.2", 1234 gives "1.2").
QString PingTimeoutText(std::int32_t AMilliseconds, const QLocale& ALocale = QLocale());
// Whole seconds (10 when the text is no integer). Not yet clamped to the interval's range.
std::int32_t ScanIntervalFromText(const QString& AText);
// A whole number of pings (ACurrent when the text is no integer). Not yet clamped.
std::int32_t SimultaneousPingsFromText(const QString& AText, std::int32_t ACurrent);
