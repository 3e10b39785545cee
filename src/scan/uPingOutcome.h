// One finished ping, about one device of the list.
#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>

#include <cstdint>

#include "IdIcmpClient.h"
#include "uPingList.h"

struct TPingOutcome {
  std::uint64_t DeviceId = 0;  // TPingItem::Id
  QString IP;                  // the address pinged, as typed
  QString Name;                // the device's name when it was pinged
  bool Online = false;         // only an echo answer counts
  TReplyStatusTypes Status = rsTimeOut;
  std::int64_t RoundTripMicros = 0;  // for a time-out, the time waited
  // When the ping was sent, in ms since the epoch (for a local failure, when it failed); 0 when
  // not known.
  std::int64_t SentAtMs = 0;
  // Why it failed: empty when online; Local when this machine could not send at all.
  TPingFailure Failure;
  // The address that answered, with an echo or an ICMP error; empty for a time-out or a
  // local failure.
  QString From;
  // The answer's TTL (hop limit for IPv6); -1 when nothing answered with an echo.
  std::int32_t TimeToLive = -1;
  // The address IP was looked up to and pinged at when IP is a host name; empty for an address
  // typed as an address, and for a name not found.
  QString Resolved;
};

using TPingOutcomes = QVector<TPingOutcome>;

Q_DECLARE_METATYPE(TPingOutcome)
