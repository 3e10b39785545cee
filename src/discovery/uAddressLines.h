// The text the user pastes into Add Many, one device or block of devices a line:
//   10.0.0.5                  an address; its name is the address
//   printer, 10.0.0.5         a name, a comma, an address (the last comma splits)
//   10.0.0.5 printer          an address, blanks, a name
//   nas.example.org           a host name, kept as typed
//   10.0.0.1-10.0.0.50        a range, both ends included; also 10.0.0.1-50
//   10.0.0.0/24               a CIDR block: without its network and broadcast addresses up
//                             to /30; every address for /31 and /32
// A range or block with a name gives each device the name followed by its address.
// Blank lines and lines starting with # are skipped.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// At most this many addresses are added at once, and the list never holds more devices.
inline constexpr std::size_t MaxAddressesAtOnce = 65536;
inline constexpr std::int32_t MaxDevices = 65536;
// Unreadable lines beyond this many are counted but not listed one by one.
inline constexpr std::size_t MaxListedUnreadable = 1000;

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
  // reading must be refused as a whole.
  bool OverLimit = false;
};

// Reads every line of AText; at most ALimit + 1 entries are made.
TAddressReading ReadAddressLines(const QString& AText, std::size_t ALimit = MaxAddressesAtOnce);

// Reads one line (without its line end) into AReading; false when the reading is over the
// limit and later lines need not be read.
bool ReadAddressLine(const QString& ALine, std::int32_t ALineNumber, TAddressReading& AReading, std::size_t ALimit);

// A range to sweep, as Discover's range box takes it: one address, a range or a CIDR block as
// above (no host names, no name), at most MaxAddressesAtOnce addresses.
struct TSweepRange {
  std::uint32_t First = 0;  // host byte order
  std::uint32_t Last = 0;
  QString Reason;  // why the text is refused; empty when read
};
TSweepRange ReadSweepRange(const QString& AText);
