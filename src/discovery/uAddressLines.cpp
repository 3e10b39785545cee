/*
 * Splits pasted text into lines for ReadAddressEntry, and reads the text of a sweep into a
 * TSweepRange. ReadAddressLines checks the length first, then steps through the text with LineEnd
 * and NextLine until the end or until an entry asks it to stop. ReadSweepRange tries the ff02::1
 * form before ordinary spans and reports a refusal through Reason. SweepAddressText turns one
 * value of such a range back into an address.
 */
#include "uAddressLines.h"

#include "uIPv4.h"
#include "uIPv6.h"

#include <QLocale>
#include <QStringView>

#include <optional>

namespace {

// As the reader trims: other control characters are refused, not taken as blanks.
bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Splits a line into its address part and its name part.
void SplitLine(QStringView ALine, QStringView& AAddress, QStringView& AName) {
  if (const qsizetype comma = ALine.lastIndexOf(u','); comma >= 0) {
    AName = ALine.left(comma);
    AAddress = ALine.mid(comma + 1);
    return;
  }
  qsizetype blank = 0;
  while (blank < ALine.size() && !IsBlank(ALine[blank])) ++blank;
  AAddress = ALine.left(blank);
  AName = ALine.mid(blank);
}

// The end of the line that starts at AStart: its CR, LF or the end of the text.
qsizetype LineEnd(const QString& AText, qsizetype AStart) {
  qsizetype end = AStart;
  while (end < AText.size() && AText[end] != u'\n' && AText[end] != u'\r') ++end;
  return end;
}

// The start of the line after the one ending at AEnd: CR LF, LF and a lone CR each end one.
qsizetype NextLine(const QString& AText, qsizetype AEnd) {
  if (AEnd < AText.size() && AText[AEnd] == u'\r' && AEnd + 1 < AText.size() && AText[AEnd + 1] == u'\n') ++AEnd;
  // For the last line this can be one past the text's size, so callers must compare with >= and
  // not with equality.
  return AEnd + 1;
}

// The line (from 1) holding the character at AIndex.
std::int32_t LineOf(const QString& AText, qsizetype AIndex) {
  std::int32_t line = 1;
  for (qsizetype start = 0;; ++line) {
    start = NextLine(AText, LineEnd(AText, start));
    if (start > AIndex || start >= AText.size()) return line;
  }
}

}  // namespace

QString PasteLengthRefusal(qsizetype ALength, std::int32_t ALineOfTheBound) {
  if (ALength <= MaxPasteLength) return QString();
  return QStringLiteral("The text is longer than %1 characters (line %2 passes the bound); add it in smaller parts")
      .arg(QLocale(QLocale::English).toString(static_cast<qlonglong>(MaxPasteLength)))
      .arg(ALineOfTheBound);
}

bool ReadAddressLine(const QString& ALine, std::int32_t ALineNumber, TAddressReading& AReading, std::size_t ALimit) {
  const QStringView line = TrimmedText(ALine);
  // True means go on with the next line, so blank lines and # comments do not end the reading.
  if (line.isEmpty() || line.front() == u'#') return true;
  QStringView address;
  QStringView name;
  SplitLine(line, address, name);
  return ReadAddressEntry(name, address, ALineNumber, ALine, AReading, ALimit);
}

TAddressReading ReadAddressLines(const QString& AText, std::size_t ALimit) {
  TAddressReading reading;
  if (AText.size() > MaxPasteLength) {
    // The character at index MaxPasteLength is the first one beyond the bound, and it exists
    // because the text is longer than that.
    reading.Refusal = PasteLengthRefusal(AText.size(), LineOf(AText, MaxPasteLength));
    return reading;
  }
  std::int32_t lineNumber = 0;
  for (qsizetype start = 0; start < AText.size();) {
    const qsizetype end = LineEnd(AText, start);
    // The number also rises for skipped lines, so it matches the line in the pasted text. Stopping
    // here keeps what the reading already holds.
    if (!ReadAddressLine(AText.mid(start, end - start), ++lineNumber, reading, ALimit)) break;
    start = NextLine(AText, end);
  }
  return reading;
}

namespace {

TSweepRange SweepRefused(const QString& AReason) {
  TSweepRange range;
  range.Reason = AReason;
  return range;
}

// ff02::1%<interface>: the link of that interface. Nullopt when AText is not ff02::1.
std::optional<TSweepRange> ReadLinkRange(QStringView AText) {
  const qsizetype percent = AText.indexOf(u'%');
  const QStringView address = percent < 0 ? AText : AText.left(percent);
  static const TIPv6Bytes allNodes = *ReadIPv6Bytes("ff02::1");
  const std::optional<TIPv6Bytes> bytes = ReadIPv6Bytes(address.toString().toStdString());
  // Nullopt lets ReadSweepRange try the text as an ordinary span, while a range with a Reason ends
  // the reading there.
  if (!bytes || *bytes != allNodes) return std::nullopt;
  const QStringView link = percent < 0 ? QStringView() : AText.mid(percent + 1);
  if (link.isEmpty()) return SweepRefused(QStringLiteral("ff02::1 needs its interface, as in ff02::1%eth0"));
  TSweepRange range;
  range.IPv6 = true;
  range.Network = allNodes;
  range.Link = link.toString();
  return range;
}

}  // namespace

TSweepRange ReadSweepRange(const QString& AText) {
  const QStringView text = TrimmedText(AText);
  if (text.isEmpty()) return SweepRefused(QStringLiteral("no range"));
  // This has to come before the multicast check below, which would refuse ff02::1 for its first
  // byte, 0xFF.
  if (std::optional<TSweepRange> link = ReadLinkRange(text)) return *link;
  const TAddressSpan span = ReadAddressSpan(text);
  if (!span.Reason.isEmpty()) return SweepRefused(span.Reason);
  if (!span.HostName.isEmpty())
    return SweepRefused(QStringLiteral("an address, a range or a CIDR block, not a host name"));
  if (span.Count() > MaxAddressesAtOnce)
    return SweepRefused(QStringLiteral("more than %1 addresses").arg(MaxAddressesAtOnce));
  if (span.IPv6 && span.Network[0] == 0xFF)
    return SweepRefused(QStringLiteral("a multicast address is answered by many hosts; ff02::1%eth0 finds every host "
                                       "on the link"));
  TSweepRange range;
  range.First = span.First;
  range.Last = span.Last;
  range.IPv6 = span.IPv6;
  range.Network = span.Network;
  if (span.IPv6 && IsLinkLocal(span.Network)) {
    // Only a single address carries its zone; without one the interface is unknown.
    const TIPv6Reading single = ReadIPv6(span.Typed);
    // The zone is read again from the typed text, as the range's own fields do not hold it. A
    // link-local range of two or more addresses is refused even when a zone was typed.
    if (span.Count() != 1 || single.Zone.isEmpty())
      return SweepRefused(QStringLiteral("a link-local address is swept alone with its interface (fe80::1%eth0); "
                                         "ff02::1%eth0 finds every host on the link"));
    range.Zone = single.Zone;
  }
  return range;
}

QString SweepAddressText(const TSweepRange& ARange, std::uint32_t AValue) {
  if (!ARange.IPv6) return IPv4Text(AValue);
  // The network supplies the first 14 bytes and the low 16 bits of AValue the last two: for
  // 2001:db8:: the value 258 (0x0102) sets them to 1 and 2, giving 2001:db8::102.
  TIPv6Bytes address = ARange.Network;
  address[14] = static_cast<std::uint8_t>(AValue >> 8);
  address[15] = static_cast<std::uint8_t>(AValue & 0xFF);
  const QString text = IPv6AddressText(address);
  return ARange.Zone.isEmpty() ? text : text + QLatin1Char('%') + ARange.Zone;
}
