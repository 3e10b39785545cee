// The one reader of device addresses and names that come from outside: the Add Many paste
// box, CSV import and the device dialogs take and refuse the same texts with the same
// reasons. An address is a dotted quad, a host name, a range (10.0.0.1-10.0.0.50 or
// 10.0.0.1-50) or a CIDR block (10.0.0.0/24: without its network and broadcast addresses up
// to /30; every address for /31 and /32). An IPv6 address (uIPv6.h) may stand in brackets
// ([fd77::11], as in a URL); it is kept as typed without them, so that the settings file holds
// the address text the resolver and every label take. IPv6 ranges vary the last group only
// (fd77::1-fd77::ff or fd77::1-ff) and blocks are /112 and longer, every address included
// (IPv6 has no broadcast); the addresses of both are written in the compressed form. A range
// or block stands for many devices; with a name, each device is named by the name followed
// by its address. Names and addresses are trimmed of blanks (space, tab, CR, LF) at both
// ends; any other control character in a name is refused.
#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "uIPv6Text.h"

// At most this many addresses are added at once, and the list never holds more devices.
inline constexpr std::size_t MaxAddressesAtOnce = 65536;
inline constexpr std::int32_t MaxDevices = 65536;
// Unreadable lines beyond this many are counted but not listed one by one.
inline constexpr std::size_t MaxListedUnreadable = 1000;
// The longest device name, in characters after trimming.
inline constexpr qsizetype MaxNameLength = 1024;
// The names one reading may make, in characters all told: a range repeats its name for each
// address, and 65,536 copies of a long name would take gigabytes.
inline constexpr std::size_t MaxNameCharacters = 8 * 1024 * 1024;

struct TAddressEntry {
  QString Name;
  QString Address;
  std::int32_t Line = 0;  // from 1
  bool operator==(const TAddressEntry&) const = default;
};

struct TUnreadableLine {
  std::int32_t Line = 0;  // from 1
  QString Text;
  QString Reason;
};

struct TAddressReading {
  std::vector<TAddressEntry> Entries;
  std::vector<TUnreadableLine> Unreadable;  // the first MaxListedUnreadable of them
  std::size_t UnreadableCount = 0;
  // More than the limit's addresses were asked for: Entries stops at limit + 1 and the
  // reading must be refused as a whole (Refusal says so).
  bool OverLimit = false;
  // Why nothing at all may be added (a bound passed, naming the line); empty otherwise.
  QString Refusal;
  std::size_t NameCharacters = 0;  // in the names of Entries
};

// The addresses an address text stands for: First..Last, or a single host name.
struct TAddressSpan {
  std::uint32_t First = 0;  // host byte order; for IPv6 the last group's value
  std::uint32_t Last = 0;
  QString HostName;  // set for a host name; First and Last are then unused
  QString Reason;    // why the text is refused; empty when read
  bool IPv6 = false;
  TIPv6Bytes Network{};  // for IPv6: the address whose last group First..Last replace
  QString Typed;         // a single IPv6 address as typed, without brackets: the device keeps it so
  std::uint64_t Count() const { return HostName.isEmpty() ? std::uint64_t{Last} - First + 1 : 1; }
};

// The text without blanks at either end.
QStringView TrimmedText(QStringView AText);
// Reads a trimmed address text.
TAddressSpan ReadAddressSpan(QStringView AText);
// Why a trimmed name cannot be a device's name; empty when it can (an empty name is fine: the
// device is then named by its address).
QString NameProblem(QStringView AName);

// Reads one device's name and address, as split from a pasted line or a CSV record, into
// AReading: its devices, or an unreadable line quoting ALineText with the reason, or a
// refusal of the whole reading when a bound is passed. False when the reading is refused
// and later lines need not be read. At most ALimit + 1 entries are made.
bool ReadAddressEntry(QStringView AName, QStringView AAddress, std::int32_t ALine, const QString& ALineText,
                      TAddressReading& AReading, std::size_t ALimit);
// The refusal of a reading that passes MaxAddressesAtOnce on line ALine.
QString OverLimitRefusal(std::int32_t ALine);
// Lists ALineText as unreadable for AReason (the text shortened).
void AddUnreadable(TAddressReading& AReading, std::int32_t ALine, const QString& ALineText, const QString& AReason);

// What a one-device dialog takes: the trimmed text, or why not. A range or block stands for
// more than one device and is refused here (Add Many adds them); a /32 is its address.
struct TDeviceText {
  QString Text;
  QString Reason;  // empty when taken
};
TDeviceText ReadDeviceAddress(QStringView AText);
TDeviceText ReadDeviceName(QStringView AText);
