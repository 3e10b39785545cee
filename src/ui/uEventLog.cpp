#include "uEventLog.h"

#include <QDateTime>
#include <QFileInfo>

#include "uHistoryReader.h"

namespace {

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
    log.Events.resize(static_cast<std::size_t>(ALimit));
    log.Truncated = true;
  }
  log.Targets = reader.EventTargets();
  log.States = reader.EventStates();
  return log;
}

QString CsvField(const QString& AText) {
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
    const QStringList fields = {IsoUtc(event.At),       CsvField(event.Target),   CsvField(event.Name),
                                CsvField(event.OldState), CsvField(event.NewState), QString::number(event.OutageMs / 1000)};
    text += fields.join(QLatin1Char(',')) + lineEnd;
  }
  return text.toUtf8();
}
