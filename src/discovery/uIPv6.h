// IPv6 addresses as the user types them: any form the system reads (fd77::11, FD77:0:0::11,
// the full eight groups, ::ffff:10.0.0.1), and a zone (fe80::1%eth0) on a link-local address
// only, where it names the interface; elsewhere a zone means nothing and is refused.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

#include "uIPv6Text.h"

struct TIPv6Reading {
  std::optional<TIPv6Bytes> Address;  // empty when refused
  QString Zone;                       // after the "%", as typed; empty when none
  QString Reason;                     // why it was refused; empty when read
};

// Reads an IPv6 address; a link-local one may carry a zone.
TIPv6Reading ReadIPv6(QStringView AText);
// Whether the address is link-local unicast (fe80::/10).
bool IsLinkLocal(const TIPv6Bytes& AAddress);
// The compressed form of the address.
QString IPv6AddressText(const TIPv6Bytes& AAddress);
// What two device addresses are compared on: an IPv6 address's compressed form with its zone,
// so that one host typed two ways is one device; any other text as it is.
QString AddressKey(const QString& AAddress);
// 2 to the power AExponent (0..128) in decimal with thousands separators: the size of a block.
QString PowerOfTwoText(int AExponent);
