// IPv4 addresses as the user types them: four decimal fields, nothing else. The system's
// resolver would also take "10.1", hexadecimal and octal fields; a list the user reads back
// must mean what it shows, so those are refused with a reason.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

struct TIPv4Reading {
  std::optional<std::uint32_t> Address;  // host byte order; empty when refused
  QString Reason;                        // why it was refused; empty when read
};

// Reads a dotted quad: four fields 0..255, no sign, no blanks, no leading zeros ("0" itself
// is fine).
TIPv4Reading ReadIPv4(QStringView AText);
// Whether the text is made of digits and dots only: what the resolver would take as a
// numeric address, so it is never a host name.
bool LooksNumeric(QStringView AText);
// Whether the text could only be an IPv6 address (it holds a colon).
bool LooksIPv6(QStringView AText);
// How a reason shows the text it refuses: at most 40 characters, then "…", so that a pasted
// megabyte never becomes a megabyte of message. Quoted adds the quotes.
QString Shortened(QStringView AText);
QString Quoted(QStringView AText);
// The dotted quad of an address in host byte order.
QString IPv4Text(std::uint32_t AAddress);
// Whether the text is a host name a resolver accepts: labels of letters, digits, hyphens
// and underscores, 1..63 characters each, not starting or ending with a hyphen, 253 in all,
// one trailing dot allowed.
bool IsHostName(QStringView AText);
