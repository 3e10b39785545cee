#include "uAddressLines.h"

#include "uIPv4.h"

#include <QLocale>
#include <QStringView>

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
  if (line.isEmpty() || line.front() == u'#') return true;
  QStringView address;
  QStringView name;
  SplitLine(line, address, name);
  return ReadAddressEntry(name, address, ALineNumber, ALine, AReading, ALimit);
}

TAddressReading ReadAddressLines(const QString& AText, std::size_t ALimit) {
  TAddressReading reading;
  if (AText.size() > MaxPasteLength) {
    reading.Refusal = PasteLengthRefusal(AText.size(), LineOf(AText, MaxPasteLength));
    return reading;
  }
  std::int32_t lineNumber = 0;
  for (qsizetype start = 0; start < AText.size();) {
    const qsizetype end = LineEnd(AText, start);
    if (!ReadAddressLine(AText.mid(start, end - start), ++lineNumber, reading, ALimit)) break;
    start = NextLine(AText, end);
  }
  return reading;
}

TSweepRange ReadSweepRange(const QString& AText) {
  const QStringView text = TrimmedText(AText);
  if (text.isEmpty()) return {0, 0, QStringLiteral("no range")};
  // A sweep sends over IPv4 only.
  if (LooksIPv6(text)) return {0, 0, QStringLiteral("IPv4 only")};
  const TAddressSpan span = ReadAddressSpan(text);
  if (!span.Reason.isEmpty()) return {0, 0, span.Reason};
  if (!span.HostName.isEmpty()) return {0, 0, QStringLiteral("an address, a range or a CIDR block, not a host name")};
  if (span.Count() > MaxAddressesAtOnce)
    return {0, 0, QStringLiteral("more than %1 addresses").arg(MaxAddressesAtOnce)};
  return {span.First, span.Last, QString()};
}
