// The text the user pastes into Add Many, one device or block of devices a line:
//   10.0.0.5                  an address; its name is the address
//   printer, 10.0.0.5         a name, a comma, an address (the last comma splits)
//   10.0.0.5 printer          an address, blanks, a name
//   nas.example.org           a host name, kept as typed
//   10.0.0.1-10.0.0.50        a range, both ends included; also 10.0.0.1-50
//   10.0.0.0/24               a CIDR block: without its network and broadcast addresses up
//                             to /30; every address for /31 and /32
//   fd77::11, [fd77::11]      an IPv6 address, kept as typed without the brackets; a
//   fe80::1%eth0              link-local one with its zone
//   fd77::1-fd77::ff          an IPv6 range in the last group; also fd77::1-ff
//   fd77::/120                an IPv6 block, /112 and longer, every address
// A range or block with a name gives each device the name followed by its address.
// Blank lines and lines starting with # are skipped. Each address and name is read by the
// address reader (uAddressReader.h), as CSV import and the device dialogs read them.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

#include "uAddressReader.h"

// The longest paste read, in characters: a list of 65,536 devices with names fits well
// below it, and a longer text is refused before any line is read.
inline constexpr qsizetype MaxPasteLength = 1024 * 1024;

// Why a paste of ALength characters is refused, naming the line (from 1) on which it passes
// MaxPasteLength; empty when it is not.
QString PasteLengthRefusal(qsizetype ALength, std::int32_t ALineOfTheBound);

// Reads every line of AText; at most ALimit + 1 entries are made. A text over
// MaxPasteLength is refused whole (Refusal), unread.
TAddressReading ReadAddressLines(const QString& AText, std::size_t ALimit = MaxAddressesAtOnce);

// Reads one line (without its line end) into AReading; false when the reading is refused
// (over the limit or a bound) and later lines need not be read.
bool ReadAddressLine(const QString& ALine, std::int32_t ALineNumber, TAddressReading& AReading, std::size_t ALimit);

// A range to sweep, as Discover's range box takes it: one address, a range or a CIDR block as
// above (no host names, no name), at most MaxAddressesAtOnce addresses. IPv6 takes the same
// forms (fd77::1-fd77::ff, fd77::/112); a link-local one only as a single address with its
// zone. ff02::1%eth0, the link's all-nodes address on an interface, stands for every IPv6 host
// on that link: one request there, and every host answers it.
struct TSweepRange {
  std::uint32_t First = 0;  // host byte order; for IPv6 the last group's value
  std::uint32_t Last = 0;
  QString Reason;  // why the text is refused; empty when read
  bool IPv6 = false;
  TIPv6Bytes Network{};  // for IPv6: the address whose last group First..Last replace
  QString Zone;          // a link-local address's interface, as typed
  QString Link;          // the interface of ff02::1%<interface>; empty for any other range
  std::uint64_t Count() const { return Link.isEmpty() ? std::uint64_t{Last} - First + 1 : 1; }
};
TSweepRange ReadSweepRange(const QString& AText);
// The text of the range's address AValue: a dotted quad, or the IPv6 address whose last group
// it is (with its zone).
QString SweepAddressText(const TSweepRange& ARange, std::uint32_t AValue);
