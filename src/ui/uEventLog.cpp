/*
 * Reads a filtered slice of the recorded history into a plain structure and formats events as CSV.
 * ReadEventLog reports trouble through Problem and returns early, leaving the lists empty;
 * otherwise it fetches the events, then the targets and states to choose from, with the targets
 * sorted by address. EventsCsv works on whatever events it is given and reads no file.
 */
#include "uEventLog.h"

#include <QDateTime>
#include <QFileInfo>

#include "uHistoryReader.h"
#include "uIPv4.h"

#include <algorithm>
#include <array>
#include <tuple>

#include <arpa/inet.h>

namespace {

// IPv4 first (kind 0, the address in the last four bytes), IPv6 next (kind 1), names last.
std::tuple<int, std::array<unsigned char, 16>, QString> AddressKey(const QString& ATarget) {
  std::array<unsigned char, 16> bytes{};
  if (const TIPv4Reading v4 = ReadIPv4(ATarget); v4.Address) {
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(12 + i)] = static_cast<unsigned char>(*v4.Address >> (24 - 8 * i));
    return {0, bytes, QString()};
  }
  if (::inet_pton(AF_INET6, ATarget.toLatin1().constData(), bytes.data()) == 1) return {1, bytes, QString()};
  // Fresh zero bytes make names compare by their lower-case text alone.
  return {2, {}, ATarget.toLower()};
}

QString IsoUtc(THistoryTime AAt) {
  return QDateTime::fromMSecsSinceEpoch(AAt, Qt::UTC).toString(Qt::ISODateWithMs);
}

}  // namespace

TEventLog ReadEventLog(const QString& APath, const TEventFilter& AFilter, std::int32_t ALimit) {
  TEventLog log;
  log.Filter = AFilter;
  if (!QFileInfo::exists(APath)) {
    log.Problem = QStringLiteral("No history has been recorded yet.");
    return log;
  }
  const THistoryReader reader(APath);
  log.Problem = reader.Problem();
  if (!log.Problem.isEmpty()) return log;
  // One more than shown tells whether there are older ones.
  log.Events = reader.NewestEvents(AFilter.Target, AFilter.State, ALimit + 1);
  if (static_cast<std::int64_t>(log.Events.size()) > ALimit) {
    // The events come newest first, so the one cut off is the oldest. With a limit of 100, 101
    // events lose one and set Truncated, while exactly 100 stay whole.
    log.Events.resize(static_cast<std::size_t>(ALimit));
    log.Truncated = true;
  }
  log.Targets = reader.EventTargets();
  SortByAddress(log.Targets);
  log.States = reader.EventStates();
  return log;
}

void SortByAddress(std::vector<THistoryEventTarget>& ATargets) {
  std::vector<std::pair<std::tuple<int, std::array<unsigned char, 16>, QString>, THistoryEventTarget>> keyed;
  keyed.reserve(ATargets.size());
  // Each key is parsed once here, not at every comparison. Moving target in the same call is sound
  // because the key is complete before the pair is constructed. The stable sort then keeps targets
  // with equal keys, such as names differing only in case, in their given order.
  for (THistoryEventTarget& target : ATargets) keyed.emplace_back(AddressKey(target.Target), std::move(target));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) ATargets[i] = std::move(keyed[i].second);
}

QString CsvField(const QString& AText) {
  // Turns a "b", c into "a ""b"", c", while plain text and empty text are returned unchanged.
  const bool quote = AText.contains(QLatin1Char(',')) || AText.contains(QLatin1Char('"')) ||
                     AText.contains(QLatin1Char('\n')) || AText.contains(QLatin1Char('\r')) ||
                     (!AText.isEmpty() && (AText.front().isSpace() || AText.back().isSpace()));
  if (!quote) return AText;
  QString text = AText;
  text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + text + QLatin1Char('"');
}

QByteArray EventsCsv(const std::vector<THistoryEvent>& AEvents) {
  static const QString lineEnd = QStringLiteral("\r\n");
  QString text = QStringLiteral("time,address,name,old_state,new_state,outage_s") + lineEnd;
  for (const THistoryEvent& event : AEvents) {
    // The time and the outage contain none of the characters that need quoting, so they skip
    // CsvField. The division drops part seconds: 1999 ms is written as 1.
    const QStringList fields = {IsoUtc(event.At),       CsvField(event.Target),   CsvField(event.Name),
                                CsvField(event.OldState), CsvField(event.NewState), QString::number(event.OutageMs / 1000)};
    text += fields.join(QLatin1Char(',')) + lineEnd;
  }
  return text.toUtf8();
}
