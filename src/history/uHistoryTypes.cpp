#include "uHistoryTypes.h"

#include <QDateTime>

THistoryTime SystemHistoryTime() { return QDateTime::currentMSecsSinceEpoch(); }

QString VerdictName(TVerdict AVerdict) {
  switch (AVerdict) {
    case TVerdict::Up: return QStringLiteral("up");
    case TVerdict::Down: return QStringLiteral("down");
    case TVerdict::Unknown: break;
  }
  return QStringLiteral("unknown");
}
