/*
 * Parses and checks typed address text by hand, without the system's resolver. ReadIPv4 walks the
 * fields from left to right and lets ReadField judge each; the first reason it gives ends the
 * reading. The functions share no state, so they may run on several threads at once.
 */
#include "uIPv4.h"

namespace {

// ASCII digits only; QChar::isDigit would also take those of other scripts.
bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool IsLabelChar(QChar c) {
  return IsDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' || c == u'_';
}

TIPv4Reading Refused(const QString& AReason) { return {std::nullopt, AReason}; }

// One field of a dotted quad; a reason on refusal.
QString ReadField(QStringView AField, std::uint32_t& AValue) {
  if (AField.isEmpty()) return QStringLiteral("an empty address field");
  for (QChar c : AField)
    if (!IsDigit(c)) return QStringLiteral("%1 is not a decimal address field").arg(Quoted(AField));
  if (AField.size() > 1 && AField[0] == u'0')
    return QStringLiteral("leading zero in %1 (octal or decimal?)").arg(Quoted(AField));
  // Tested before the conversion, so toUInt sees at most three digits and cannot overflow.
  if (AField.size() > 3) return QStringLiteral("address field %1 is over 255").arg(Shortened(AField));
  AValue = AField.toUInt();
  if (AValue > 255) return QStringLiteral("address field %1 is over 255").arg(AField.toString());
  return QString();
}

}  // namespace

TIPv4Reading ReadIPv4(QStringView AText) {
  if (LooksIPv6(AText)) return Refused(QStringLiteral("IPv4 only"));
  std::uint32_t address = 0;
  int fields = 0;
  qsizetype start = 0;
  // The "<=" lets the empty field after a last dot be read: "1.2.3." is refused for an empty
  // field, not for having three.
  while (start <= AText.size()) {
    qsizetype dot = AText.indexOf(u'.', start);
    if (dot < 0) dot = AText.size();
    if (++fields > 4) return Refused(QStringLiteral("more than four address fields"));
    std::uint32_t value = 0;
    const QString reason = ReadField(AText.mid(start, dot - start), value);
    if (!reason.isEmpty()) return Refused(reason);
    address = (address << 8) | value;
    start = dot + 1;
  }
  if (fields < 4) return Refused(QStringLiteral("an IPv4 address needs four fields"));
  return {address, QString()};
}

bool LooksNumeric(QStringView AText) {
  if (AText.isEmpty()) return false;
  for (QChar c : AText)
    if (!IsDigit(c) && c != u'.') return false;
  return true;
}

bool LooksIPv6(QStringView AText) { return AText.contains(u':'); }

QString Shortened(QStringView AText) {
  constexpr qsizetype shown = 40;
  if (AText.size() <= shown) return AText.toString();
  // Never half a surrogate pair.
  const qsizetype cut = AText[shown - 1].isHighSurrogate() ? shown - 1 : shown;
  return AText.left(cut).toString() + u'…';
}

QString Quoted(QStringView AText) { return u'"' + Shortened(AText) + u'"'; }

QString IPv4Text(std::uint32_t AAddress) {
  return QStringLiteral("%1.%2.%3.%4")
      .arg(AAddress >> 24)
      .arg((AAddress >> 16) & 0xFF)
      .arg((AAddress >> 8) & 0xFF)
      .arg(AAddress & 0xFF);
}

bool IsHostName(QStringView AText) {
  // The view is a copy, so the caller's text keeps its dot. Only one is dropped: "a.." becomes
  // "a." and fails on its empty last label. The 253 limit is applied after this.
  if (AText.endsWith(u'.')) AText.chop(1);
  if (AText.isEmpty() || AText.size() > 253) return false;
  qsizetype start = 0;
  while (start <= AText.size()) {
    qsizetype dot = AText.indexOf(u'.', start);
    if (dot < 0) dot = AText.size();
    const QStringView label = AText.mid(start, dot - start);
    if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-') return false;
    for (QChar c : label)
      if (!IsLabelChar(c)) return false;
    start = dot + 1;
  }
  return true;
}
