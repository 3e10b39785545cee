#include "uAddressLines.h"

#include "uIPv4.h"

#include <QStringView>

#include <optional>

namespace {

// The addresses a line stands for: First..Last, or a single host name.
struct TAddressSpan {
  std::uint32_t First = 0;
  std::uint32_t Last = 0;
  QString HostName;  // set for a host name; First and Last are then unused
  QString Reason;    // set when the address part is unreadable
};

bool IsBlank(QChar c) { return c.unicode() <= 32; }

QStringView Trimmed(QStringView AText) {
  while (!AText.isEmpty() && IsBlank(AText.front())) AText = AText.mid(1);
  while (!AText.isEmpty() && IsBlank(AText.back())) AText.chop(1);
  return AText;
}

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
    return Refused(QStringLiteral("\"/%1\" is not a prefix length 0..32").arg(APrefix.toString()));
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

TAddressSpan SpanOf(QStringView AText) {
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

void AddUnreadable(TAddressReading& AReading, std::int32_t ALine, const QString& AText, const QString& AReason) {
  ++AReading.UnreadableCount;
  // A pasted megabyte on one line is shown by its start.
  constexpr qsizetype shownLength = 200;
  if (AReading.Unreadable.size() < MaxListedUnreadable)
    AReading.Unreadable.push_back({ALine, AText.size() > shownLength ? AText.left(shownLength) + u'…' : AText, AReason});
}

// Splits a line into its address part and its name part.
void SplitLine(QStringView ALine, QStringView& AAddress, QStringView& AName) {
  if (const qsizetype comma = ALine.lastIndexOf(u','); comma >= 0) {
    AName = Trimmed(ALine.left(comma));
    AAddress = Trimmed(ALine.mid(comma + 1));
    return;
  }
  qsizetype blank = 0;
  while (blank < ALine.size() && !IsBlank(ALine[blank])) ++blank;
  AAddress = ALine.left(blank);
  AName = Trimmed(ALine.mid(blank));
}

// Adds the span's addresses; false when the limit is passed.
bool AddSpan(const TAddressSpan& ASpan, QStringView AName, std::int32_t ALine, TAddressReading& AReading,
             std::size_t ALimit) {
  if (!ASpan.HostName.isEmpty()) {
    AReading.Entries.push_back({AName.isEmpty() ? ASpan.HostName : AName.toString(), ASpan.HostName, ALine});
  } else {
    const bool single = ASpan.First == ASpan.Last;
    for (std::uint64_t address = ASpan.First; address <= ASpan.Last; ++address) {
      if (AReading.Entries.size() > ALimit) break;
      const QString text = IPv4Text(static_cast<std::uint32_t>(address));
      QString name = text;
      if (!AName.isEmpty()) name = single ? AName.toString() : AName.toString() + u' ' + text;
      AReading.Entries.push_back({name, text, ALine});
    }
  }
  AReading.OverLimit = AReading.Entries.size() > ALimit;
  return !AReading.OverLimit;
}

}  // namespace

bool ReadAddressLine(const QString& ALine, std::int32_t ALineNumber, TAddressReading& AReading, std::size_t ALimit) {
  const QStringView line = Trimmed(ALine);
  if (line.isEmpty() || line.front() == u'#') return true;
  QStringView address;
  QStringView name;
  SplitLine(line, address, name);
  if (address.isEmpty()) {
    AddUnreadable(AReading, ALineNumber, ALine, QStringLiteral("no address"));
    return true;
  }
  const TAddressSpan span = SpanOf(address);
  if (!span.Reason.isEmpty()) {
    AddUnreadable(AReading, ALineNumber, ALine, span.Reason);
    return true;
  }
  return AddSpan(span, name, ALineNumber, AReading, ALimit);
}

TAddressReading ReadAddressLines(const QString& AText, std::size_t ALimit) {
  TAddressReading reading;
  std::int32_t lineNumber = 0;
  qsizetype start = 0;
  while (start < AText.size()) {
    qsizetype end = start;
    while (end < AText.size() && AText[end] != u'\n' && AText[end] != u'\r') ++end;
    if (!ReadAddressLine(AText.mid(start, end - start), ++lineNumber, reading, ALimit)) break;
    // CR LF, LF and a lone CR each end one line.
    if (end < AText.size() && AText[end] == u'\r' && end + 1 < AText.size() && AText[end + 1] == u'\n') ++end;
    start = end + 1;
  }
  return reading;
}

TSweepRange ReadSweepRange(const QString& AText) {
  const QStringView text = Trimmed(AText);
  if (text.isEmpty()) return {0, 0, QStringLiteral("no range")};
  const TAddressSpan span = SpanOf(text);
  if (!span.Reason.isEmpty()) return {0, 0, span.Reason};
  if (!span.HostName.isEmpty()) return {0, 0, QStringLiteral("an address, a range or a CIDR block, not a host name")};
  if (std::uint64_t{span.Last} - span.First + 1 > MaxAddressesAtOnce)
    return {0, 0, QStringLiteral("more than %1 addresses").arg(MaxAddressesAtOnce)};
  return {span.First, span.Last, QString()};
}
