/*
 * Turns the text of one address into a span of numbers or a host name, and a span with its name
 * into the entries of a TAddressReading. ReadAddressSpan picks the syntax and passes the text to a
 * SpanOf helper; a failure travels back as a span whose Reason is set. ReadAddressEntry checks the
 * name, reads the span and tests the bound on name characters before AddSpan makes the entries.
 * The reading passed in grows from call to call, so the limits cover the whole list, and a false
 * result means the caller stops. ReadDeviceAddress and ReadDeviceName apply the same checks to a
 * single device.
 */
#include "uAddressReader.h"

#include "uIPv4.h"
#include "uIPv6.h"

#include <QLocale>

#include <algorithm>

namespace {

// Control characters other than these are not trimmed away but refused, wherever they are.
bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The fixed English locale groups the digits the same way on every system: 65536 becomes 65,536.
QString Number(std::uint64_t AValue) { return QLocale(QLocale::English).toString(static_cast<qulonglong>(AValue)); }

TAddressSpan Refused(const QString& AReason) {
  TAddressSpan span;
  span.Reason = AReason;
  return span;
}

// Both ends are included. IPv6 stays false, which makes AddressText write the numbers as dotted
// quads.
TAddressSpan IPv4Span(std::uint32_t AFirst, std::uint32_t ALast) {
  TAddressSpan span;
  span.First = AFirst;
  span.Last = ALast;
  return span;
}

TAddressSpan SpanOfRange(QStringView AFirst, QStringView ALast) {
  const TIPv4Reading first = ReadIPv4(AFirst);
  if (!first.Address) return Refused(first.Reason);
  std::uint32_t last = 0;
  if (ALast.contains(u'.')) {
    const TIPv4Reading reading = ReadIPv4(ALast);
    if (!reading.Address) return Refused(reading.Reason);
    last = *reading.Address;
  } else {
    // The short form replaces the last field only: 10.0.0.1-50.
    const TIPv4Reading field = ReadIPv4(QStringLiteral("0.0.0.%1").arg(ALast.toString()));
    if (!field.Address) return Refused(field.Reason);
    last = (*first.Address & 0xFFFFFF00u) | *field.Address;
  }
  // Equal ends pass and give one address. Count() subtracts First from Last unsigned, so a
  // reversed pair must not get further.
  if (last < *first.Address) return Refused(QStringLiteral("reversed range (the end comes before the start)"));
  return IPv4Span(*first.Address, last);
}

TAddressSpan SpanOfBlock(QStringView ANetwork, QStringView APrefix) {
  const TIPv4Reading network = ReadIPv4(ANetwork);
  if (!network.Address) return Refused(network.Reason);
  // At most two characters reach toUInt, so the number cannot overflow.
  bool numeric = !APrefix.isEmpty() && APrefix.size() <= 2 && LooksNumeric(APrefix);
  const unsigned prefix = numeric ? APrefix.toUInt() : 99;
  // A leading zero is refused, as in /08, while a plain /0 passes.
  if (!numeric || prefix > 32 || (APrefix.size() > 1 && APrefix[0] == u'0'))
    return Refused(QStringLiteral("\"/%1\" is not a prefix length 0..32").arg(Shortened(APrefix)));
  // The bits below the prefix: /24 gives 0xFF, /30 gives 3. A shift by all 32 bits is undefined in
  // C++, so /32 has its own case.
  const std::uint32_t hostBits = prefix == 0 ? 0xFFFFFFFFu : (prefix == 32 ? 0u : (0xFFFFFFFFu >> prefix));
  // Refused rather than normalised: 10.0.0.7/24 may be a typo for either /24 or a /32.
  if (*network.Address & hostBits)
    return Refused(QStringLiteral("host bits set in a CIDR block (did you mean %1/%2?)")
                       .arg(IPv4Text(*network.Address & ~hostBits))
                       .arg(prefix));
  const std::uint32_t first = *network.Address;
  const std::uint32_t last = first | hostBits;
  if (prefix <= 30) return IPv4Span(first + 1, last - 1);
  return IPv4Span(first, last);
}

// The bytes stand in network order, high byte first: fd77::1ff ends in 0x01, 0xFF, which gives
// 511.
std::uint32_t LastGroup(const TIPv6Bytes& AAddress) { return (std::uint32_t{AAddress[14]} << 8) | AAddress[15]; }

// AAddress is a copy, so the caller's address stays as it was. With group 0 the result is the part
// that all addresses of a span share.
TIPv6Bytes WithLastGroup(TIPv6Bytes AAddress, std::uint32_t AGroup) {
  AAddress[14] = static_cast<std::uint8_t>(AGroup >> 8);
  AAddress[15] = static_cast<std::uint8_t>(AGroup & 0xFF);
  return AAddress;
}

// The last group is cleared in Network and lives in First..Last alone. Typed stays empty here, so
// AddressText builds each text from the bytes.
TAddressSpan SpanOfIPv6(const TIPv6Bytes& AAddress, std::uint32_t AFirst, std::uint32_t ALast) {
  TAddressSpan span;
  span.IPv6 = true;
  span.Network = WithLastGroup(AAddress, 0);
  span.First = AFirst;
  span.Last = ALast;
  return span;
}

// Four digits at most keep the value within the 16 bits of a group.
bool IsHexGroup(QStringView AText) {
  return !AText.isEmpty() && AText.size() <= 4 && std::all_of(AText.begin(), AText.end(), [](QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
  });
}

TAddressSpan SpanOfIPv6Range(QStringView AFirst, QStringView ALast) {
  const TIPv6Reading first = ReadIPv6(AFirst);
  if (!first.Address) return Refused(first.Reason);
  TIPv6Bytes last{};
  if (ALast.contains(u':')) {
    const TIPv6Reading reading = ReadIPv6(ALast);
    if (!reading.Address) return Refused(reading.Reason);
    last = *reading.Address;
  } else {
    // The short form replaces the last group only: fd77::1-ff.
    if (!IsHexGroup(ALast))
      return Refused(QStringLiteral("%1 is not an address group (1 to 4 hexadecimal digits)").arg(Quoted(ALast)));
    // The short end is hexadecimal, like any group: fd77::1-10 ends at 16 and stands for 16
    // addresses.
    last = WithLastGroup(*first.Address, ALast.toUInt(nullptr, 16));
  }
  // With the last groups cleared this compares the other 14 bytes. A span holds one Network, so an
  // end such as fd77::1:5 after fd77::1 cannot be expressed.
  if (WithLastGroup(last, 0) != WithLastGroup(*first.Address, 0))
    return Refused(QStringLiteral("an IPv6 range varies in its last group only (as in fd77::1-fd77::ff)"));
  if (LastGroup(last) < LastGroup(*first.Address))
    return Refused(QStringLiteral("reversed range (the end comes before the start)"));
  // Either end may supply the network, as the two are equal by now.
  return SpanOfIPv6(last, LastGroup(*first.Address), LastGroup(last));
}

TAddressSpan SpanOfIPv6Block(QStringView ANetwork, QStringView APrefix) {
  const TIPv6Reading network = ReadIPv6(ANetwork);
  if (!network.Address) return Refused(network.Reason);
  const bool numeric = !APrefix.isEmpty() && APrefix.size() <= 3 &&
                       std::all_of(APrefix.begin(), APrefix.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  // 999 stands for a text that is not a number and fails the range test below.
  const unsigned prefix = numeric ? APrefix.toUInt() : 999;
  if (prefix > 128 || (APrefix.size() > 1 && APrefix[0] == u'0'))
    return Refused(QStringLiteral("\"/%1\" is not a prefix length 0..128").arg(Shortened(APrefix)));
  // Refused by its size before any is made: nobody means 2^64 devices.
  if (prefix < 112)
    return Refused(QStringLiteral("a /%1 block of %2 addresses; at most %3 are added at once (/112 and longer)")
                       .arg(prefix)
                       .arg(PowerOfTwoText(static_cast<int>(128 - prefix)), Number(MaxAddressesAtOnce)));
  // The prefix is 112 to 128 here, so the shift is 0 to 16: /112 gives 0xFFFF, /120 gives 0xFF and
  // /128 gives 0.
  const std::uint32_t hostBits = 0xFFFFu >> (prefix - 112);
  const std::uint32_t group = LastGroup(*network.Address);
  // fd77::7/120 has group 7 within the mask 0xFF and is refused, with fd77::/120 offered instead.
  if (group & hostBits)
    return Refused(QStringLiteral("host bits set in a CIDR block (did you mean %1/%2?)")
                       .arg(IPv6AddressText(WithLastGroup(*network.Address, group & ~hostBits)))
                       .arg(prefix));
  // fd77::/120 becomes groups 0 to 255, which is 256 addresses.
  return SpanOfIPv6(*network.Address, group, group | hostBits);
}

TAddressSpan SpanOfIPv6Address(QStringView AText) {
  const TIPv6Reading reading = ReadIPv6(AText);
  if (!reading.Address) return Refused(reading.Reason);
  TAddressSpan span = SpanOfIPv6(*reading.Address, LastGroup(*reading.Address), LastGroup(*reading.Address));
  // Typed keeps the spelling and any zone, neither of which the address bytes and the two group
  // numbers can hold.
  span.Typed = AText.toString();
  return span;
}

TAddressSpan SpanOfIPv6Text(QStringView AText) {
  // One address in brackets, as in a URL; the brackets are not kept.
  if (AText.startsWith(u'[')) {
    // Brackets must enclose the whole text, so [fd77::]/120 is refused here. What stands inside is
    // read as one address, never as a range or block.
    if (!AText.endsWith(u']') || AText.size() < 2)
      return Refused(QStringLiteral("%1 is not an IPv6 address in brackets").arg(Quoted(AText)));
    return SpanOfIPv6Address(AText.mid(1, AText.size() - 2));
  }
  const qsizetype percent = AText.indexOf(u'%');
  // Slash and dash are looked for only before the percent sign, because an interface name may hold
  // a dash: fe80::1%br-lan is one address.
  const QStringView address = percent < 0 ? AText : AText.left(percent);
  const qsizetype slash = address.indexOf(u'/');
  const qsizetype dash = address.indexOf(u'-');
  // Catches fe80::1-fe80::5%eth0. The addresses of a range are written from bytes, which would
  // drop the zone.
  if (percent >= 0 && (slash >= 0 || dash >= 0))
    return Refused(QStringLiteral("a zone on a range or block (add link-local addresses one by one)"));
  if (slash >= 0) return SpanOfIPv6Block(AText.left(slash), AText.mid(slash + 1));
  if (dash >= 0) return SpanOfIPv6Range(AText.left(dash), AText.mid(dash + 1));
  return SpanOfIPv6Address(AText);
}

// The text of the span's address AAddress (a dotted quad's number, or an IPv6 last group).
QString AddressText(const TAddressSpan& ASpan, std::uint32_t AAddress) {
  if (!ASpan.IPv6) return IPv4Text(AAddress);
  // A typed span holds a single address, so AAddress has nothing to add.
  if (!ASpan.Typed.isEmpty()) return ASpan.Typed;
  return IPv6AddressText(WithLastGroup(ASpan.Network, AAddress));
}

// The room an address of the span takes after a name: a blank and the longest address text.
qsizetype AddressRoom(const TAddressSpan& ASpan) { return ASpan.IPv6 ? 40 : 16; }

// Characters the settings file (XML 1.0) cannot keep; tab, CR and LF it can.
bool IsUnkeepable(QChar c) {
  // One UTF-16 unit is tested at a time; the halves of a surrogate pair pass.
  const char16_t u = c.unicode();
  return (u < 32 && u != u'\t' && u != u'\r' && u != u'\n') || u == 0xFFFE || u == 0xFFFF;
}

// Why the addresses of ASpan named AName may not be added to AReading: more than ALimit in
// all, or more name characters than the reading may make. Counted before any is made.
QString BoundPassed(const TAddressSpan& ASpan, QStringView AName, std::int32_t ALine, const TAddressReading& AReading,
                    std::size_t ALimit) {
  // Past the limit the expansion stops at limit + 1 (OverLimit), so only those are made.
  const std::uint64_t made = std::min<std::uint64_t>(ASpan.Count(), ALimit + 1 - std::min(ALimit + 1, AReading.Entries.size()));
  // The longest name of a device: the name, a blank and its address, or the address alone.
  const std::uint64_t longest = static_cast<std::uint64_t>(AName.size() + AddressRoom(ASpan) + ASpan.HostName.size() +
                                                           ASpan.Typed.size());
  // The sum takes the longest possible address for each device, so it can only overestimate. In an
  // empty reading a /16 block makes 65,534 devices: a name of 100 characters comes to 65,534 * 116
  // = 7,601,944 and passes, one of 120 comes to 8,912,624 and exceeds 8,388,608.
  if (AReading.NameCharacters + made * longest <= MaxNameCharacters) return QString();
  return QStringLiteral("Line %1: %2 devices named %3 would take more than %4 characters of names; "
                        "give them a shorter name or add them in parts")
      .arg(ALine)
      .arg(Number(ASpan.Count()), Quoted(AName), Number(MaxNameCharacters));
}

void Add(TAddressReading& AReading, QString AName, QString AAddress, std::int32_t ALine) {
  // Counted before the name is moved from on the next line. BoundPassed relies on this total for
  // the lines that follow.
  AReading.NameCharacters += static_cast<std::size_t>(AName.size());
  AReading.Entries.push_back({std::move(AName), std::move(AAddress), ALine});
}

// Adds the span's addresses; false when the limit is passed.
bool AddSpan(const TAddressSpan& ASpan, QStringView AName, std::int32_t ALine, TAddressReading& AReading,
             std::size_t ALimit) {
  // A host name makes one entry and leaves First and Last unused, so it must not enter the loop.
  if (!ASpan.HostName.isEmpty()) {
    Add(AReading, AName.isEmpty() ? ASpan.HostName : AName.toString(), ASpan.HostName, ALine);
  } else {
    const bool single = ASpan.First == ASpan.Last;
    for (std::uint64_t address = ASpan.First; address <= ASpan.Last; ++address) {
      // One entry past the limit is let in on purpose: it is how the test after the loop tells a
      // full list from an overfull one.
      if (AReading.Entries.size() > ALimit) break;
      const QString text = AddressText(ASpan, static_cast<std::uint32_t>(address));
      QString name = text;
      if (!AName.isEmpty()) name = single ? AName.toString() : AName.toString() + u' ' + text;
      Add(AReading, std::move(name), text, ALine);
    }
  }
  AReading.OverLimit = AReading.Entries.size() > ALimit;
  if (AReading.OverLimit) AReading.Refusal = OverLimitRefusal(ALine);
  return !AReading.OverLimit;
}

}  // namespace

QString OverLimitRefusal(std::int32_t ALine) {
  return QStringLiteral("More than %1 addresses at once (line %2 passes the limit); add them in smaller parts")
      .arg(Number(MaxAddressesAtOnce))
      .arg(ALine);
}

// The result is a view into the caller's text and must not outlive it. A text of blanks alone
// comes back empty.
QStringView TrimmedText(QStringView AText) {
  while (!AText.isEmpty() && IsBlank(AText.front())) AText = AText.mid(1);
  while (!AText.isEmpty() && IsBlank(AText.back())) AText.chop(1);
  return AText;
}

// Expects trimmed text. The order of the tests matters: IPv6 texts have their own slash and dash
// rules and go first, and a host name is what remains when no numeric form fits.
TAddressSpan ReadAddressSpan(QStringView AText) {
  if (AText.isEmpty()) return Refused(QStringLiteral("no address"));
  if (LooksIPv6(AText)) return SpanOfIPv6Text(AText);
  if (const qsizetype slash = AText.indexOf(u'/'); slash >= 0)
    return SpanOfBlock(AText.left(slash), AText.mid(slash + 1));
  const qsizetype dash = AText.indexOf(u'-');
  // Both sides must look numeric, since host names hold dashes too: nas-2.example.org goes on to
  // the host name test.
  if (dash >= 0 && LooksNumeric(AText.left(dash)) && LooksNumeric(AText.mid(dash + 1)))
    return SpanOfRange(AText.left(dash), AText.mid(dash + 1));
  // Once a text looks numeric, a failure in ReadIPv4 is final. It is not tried as a host name, so
  // a mistyped address gets the reason that concerns addresses.
  if (LooksNumeric(AText)) {
    const TIPv4Reading reading = ReadIPv4(AText);
    if (!reading.Address) return Refused(reading.Reason);
    return IPv4Span(*reading.Address, *reading.Address);
  }
  if (!IsHostName(AText)) return Refused(QStringLiteral("neither an IPv4 address nor a host name"));
  TAddressSpan span;
  span.HostName = AText.toString();
  return span;
}

QString NameProblem(QStringView AName) {
  if (AName.size() > MaxNameLength)
    return QStringLiteral("a name of more than %1 characters").arg(Number(static_cast<std::uint64_t>(MaxNameLength)));
  // Tabs and line ends inside a name pass; only the ends were trimmed.
  if (std::any_of(AName.begin(), AName.end(), IsUnkeepable))
    return QStringLiteral("a control character in the name (the settings file cannot keep it)");
  return QString();
}

void AddUnreadable(TAddressReading& AReading, std::int32_t ALine, const QString& ALineText, const QString& AReason) {
  // Counted before the list is tested: 1,500 bad lines give a count of 1,500 and 1,000 listed.
  ++AReading.UnreadableCount;
  // A pasted megabyte on one line is shown by its start.
  constexpr qsizetype shownLength = 200;
  if (AReading.Unreadable.size() < MaxListedUnreadable)
    AReading.Unreadable.push_back(
        {ALine, ALineText.size() > shownLength ? ALineText.left(shownLength) + u'…' : ALineText, AReason});
}

// An unreadable line returns true, because the lines after it are still worth reading. False comes
// only with Refusal set, and then the entries already made must not be used.
bool ReadAddressEntry(QStringView AName, QStringView AAddress, std::int32_t ALine, const QString& ALineText,
                      TAddressReading& AReading, std::size_t ALimit) {
  const QStringView name = TrimmedText(AName);
  const QStringView address = TrimmedText(AAddress);
  if (address.isEmpty()) {
    AddUnreadable(AReading, ALine, ALineText, QStringLiteral("no address"));
    return true;
  }
  if (const QString problem = NameProblem(name); !problem.isEmpty()) {
    AddUnreadable(AReading, ALine, ALineText, problem);
    return true;
  }
  const TAddressSpan span = ReadAddressSpan(address);
  if (!span.Reason.isEmpty()) {
    AddUnreadable(AReading, ALine, ALineText, span.Reason);
    return true;
  }
  // Each device of a range is named by the name and its address, and that name too must fit.
  if (span.Count() > 1 && name.size() > MaxNameLength - AddressRoom(span)) {
    // The room is a blank and the longest address, so the name may have 1024 - 16 = 1008
    // characters for IPv4 and 1024 - 40 = 984 for IPv6.
    AddUnreadable(AReading, ALine, ALineText,
                  QStringLiteral("a name of more than %1 characters for a range or block (its devices are named by "
                                 "the name and their address)")
                      .arg(Number(static_cast<std::uint64_t>(MaxNameLength - AddressRoom(span)))));
    return true;
  }
  // Has to come before AddSpan, which makes the strings this bound is there to prevent.
  if (QString bound = BoundPassed(span, name, ALine, AReading, ALimit); !bound.isEmpty()) {
    // OverLimit stays false in this case, so a caller has to look at Refusal to learn that the
    // reading failed.
    AReading.Refusal = std::move(bound);
    return false;
  }
  return AddSpan(span, name, ALine, AReading, ALimit);
}

TDeviceText ReadDeviceAddress(QStringView AText) {
  const QStringView text = TrimmedText(AText);
  const TAddressSpan span = ReadAddressSpan(text);
  if (!span.Reason.isEmpty()) return {QString(), span.Reason};
  // Answered before AddressText, which knows only numbers and would write First, 0 for a host
  // name, as an address.
  if (!span.HostName.isEmpty()) return {span.HostName, QString()};
  if (span.Count() > 1)
    return {QString(), QStringLiteral("a range or block of %1 addresses, not one device (Add Many adds them)")
                           .arg(Number(span.Count()))};
  return {AddressText(span, span.First), QString()};
}

// An empty name comes back with both fields empty, so success is told by Reason and not by Text.
TDeviceText ReadDeviceName(QStringView AText) {
  const QStringView name = TrimmedText(AText);
  if (QString problem = NameProblem(name); !problem.isEmpty()) return {QString(), std::move(problem)};
  return {name.toString(), QString()};
}
