#include "uAddressReader.h"

#include "uIPv4.h"

#include <QLocale>

#include <algorithm>

namespace {

// Control characters other than these are not trimmed away but refused, wherever they are.
bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

QString Number(std::uint64_t AValue) { return QLocale(QLocale::English).toString(static_cast<qulonglong>(AValue)); }

TAddressSpan Refused(const QString& AReason) {
  TAddressSpan span;
  span.Reason = AReason;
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
  if (last < *first.Address) return Refused(QStringLiteral("reversed range (the end comes before the start)"));
  return {*first.Address, last, QString(), QString()};
}

TAddressSpan SpanOfBlock(QStringView ANetwork, QStringView APrefix) {
  const TIPv4Reading network = ReadIPv4(ANetwork);
  if (!network.Address) return Refused(network.Reason);
  bool numeric = !APrefix.isEmpty() && APrefix.size() <= 2 && LooksNumeric(APrefix);
  const unsigned prefix = numeric ? APrefix.toUInt() : 99;
  if (!numeric || prefix > 32 || (APrefix.size() > 1 && APrefix[0] == u'0'))
    return Refused(QStringLiteral("\"/%1\" is not a prefix length 0..32").arg(Shortened(APrefix)));
  const std::uint32_t hostBits = prefix == 0 ? 0xFFFFFFFFu : (prefix == 32 ? 0u : (0xFFFFFFFFu >> prefix));
  // Refused rather than normalised: 10.0.0.7/24 may be a typo for either /24 or a /32.
  if (*network.Address & hostBits)
    return Refused(QStringLiteral("host bits set in a CIDR block (did you mean %1/%2?)")
                       .arg(IPv4Text(*network.Address & ~hostBits))
                       .arg(prefix));
  const std::uint32_t first = *network.Address;
  const std::uint32_t last = first | hostBits;
  if (prefix <= 30) return {first + 1, last - 1, QString(), QString()};
  return {first, last, QString(), QString()};
}

// Characters the settings file (XML 1.0) cannot keep; tab, CR and LF it can.
bool IsUnkeepable(QChar c) {
  const char16_t u = c.unicode();
  return (u < 32 && u != u'\t' && u != u'\r' && u != u'\n') || u == 0xFFFE || u == 0xFFFF;
}

// Why the addresses of ASpan named AName may not be added to AReading: more than ALimit in
// all, or more name characters than the reading may make. Counted before any is made.
QString BoundPassed(const TAddressSpan& ASpan, QStringView AName, std::int32_t ALine, const TAddressReading& AReading,
                    std::size_t ALimit) {
  // Past the limit the expansion stops at limit + 1 (OverLimit), so only those are made.
  const std::uint64_t made = std::min<std::uint64_t>(ASpan.Count(), ALimit + 1 - std::min(ALimit + 1, AReading.Entries.size()));
  // The longest name of a device: the name, a blank and a dotted quad, or the address alone.
  const std::uint64_t longest = static_cast<std::uint64_t>(AName.size()) + 16 + static_cast<std::uint64_t>(ASpan.HostName.size());
  if (AReading.NameCharacters + made * longest <= MaxNameCharacters) return QString();
  return QStringLiteral("Line %1: %2 devices named %3 would take more than %4 characters of names; "
                        "give them a shorter name or add them in parts")
      .arg(ALine)
      .arg(Number(ASpan.Count()), Quoted(AName), Number(MaxNameCharacters));
}

void Add(TAddressReading& AReading, QString AName, QString AAddress, std::int32_t ALine) {
  AReading.NameCharacters += static_cast<std::size_t>(AName.size());
  AReading.Entries.push_back({std::move(AName), std::move(AAddress), ALine});
}

// Adds the span's addresses; false when the limit is passed.
bool AddSpan(const TAddressSpan& ASpan, QStringView AName, std::int32_t ALine, TAddressReading& AReading,
             std::size_t ALimit) {
  if (!ASpan.HostName.isEmpty()) {
    Add(AReading, AName.isEmpty() ? ASpan.HostName : AName.toString(), ASpan.HostName, ALine);
  } else {
    const bool single = ASpan.First == ASpan.Last;
    for (std::uint64_t address = ASpan.First; address <= ASpan.Last; ++address) {
      if (AReading.Entries.size() > ALimit) break;
      const QString text = IPv4Text(static_cast<std::uint32_t>(address));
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

QStringView TrimmedText(QStringView AText) {
  while (!AText.isEmpty() && IsBlank(AText.front())) AText = AText.mid(1);
  while (!AText.isEmpty() && IsBlank(AText.back())) AText.chop(1);
  return AText;
}

TAddressSpan ReadAddressSpan(QStringView AText) {
  if (AText.isEmpty()) return Refused(QStringLiteral("no address"));
  if (LooksIPv6(AText)) return Refused(QStringLiteral("IPv4 only"));
  if (const qsizetype slash = AText.indexOf(u'/'); slash >= 0)
    return SpanOfBlock(AText.left(slash), AText.mid(slash + 1));
  const qsizetype dash = AText.indexOf(u'-');
  if (dash >= 0 && LooksNumeric(AText.left(dash)) && LooksNumeric(AText.mid(dash + 1)))
    return SpanOfRange(AText.left(dash), AText.mid(dash + 1));
  if (LooksNumeric(AText)) {
    const TIPv4Reading reading = ReadIPv4(AText);
    if (!reading.Address) return Refused(reading.Reason);
    return {*reading.Address, *reading.Address, QString(), QString()};
  }
  if (!IsHostName(AText)) return Refused(QStringLiteral("neither an IPv4 address nor a host name"));
  TAddressSpan span;
  span.HostName = AText.toString();
  return span;
}

QString NameProblem(QStringView AName) {
  if (AName.size() > MaxNameLength)
    return QStringLiteral("a name of more than %1 characters").arg(Number(static_cast<std::uint64_t>(MaxNameLength)));
  if (std::any_of(AName.begin(), AName.end(), IsUnkeepable))
    return QStringLiteral("a control character in the name (the settings file cannot keep it)");
  return QString();
}

void AddUnreadable(TAddressReading& AReading, std::int32_t ALine, const QString& ALineText, const QString& AReason) {
  ++AReading.UnreadableCount;
  // A pasted megabyte on one line is shown by its start.
  constexpr qsizetype shownLength = 200;
  if (AReading.Unreadable.size() < MaxListedUnreadable)
    AReading.Unreadable.push_back(
        {ALine, ALineText.size() > shownLength ? ALineText.left(shownLength) + u'…' : ALineText, AReason});
}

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
  if (span.Count() > 1 && name.size() > MaxNameLength - 16) {
    AddUnreadable(AReading, ALine, ALineText,
                  QStringLiteral("a name of more than %1 characters for a range or block (its devices are named by "
                                 "the name and their address)")
                      .arg(Number(static_cast<std::uint64_t>(MaxNameLength - 16))));
    return true;
  }
  if (QString bound = BoundPassed(span, name, ALine, AReading, ALimit); !bound.isEmpty()) {
    AReading.Refusal = std::move(bound);
    return false;
  }
  return AddSpan(span, name, ALine, AReading, ALimit);
}

TDeviceText ReadDeviceAddress(QStringView AText) {
  const QStringView text = TrimmedText(AText);
  const TAddressSpan span = ReadAddressSpan(text);
  if (!span.Reason.isEmpty()) return {QString(), span.Reason};
  if (!span.HostName.isEmpty()) return {span.HostName, QString()};
  if (span.Count() > 1)
    return {QString(), QStringLiteral("a range or block of %1 addresses, not one device (Add Many adds them)")
                           .arg(Number(span.Count()))};
  return {IPv4Text(span.First), QString()};
}

TDeviceText ReadDeviceName(QStringView AText) {
  const QStringView name = TrimmedText(AText);
  if (QString problem = NameProblem(name); !problem.isEmpty()) return {QString(), std::move(problem)};
  return {name.toString(), QString()};
}
