/*
 * Turns Booleans, 32-bit integers and strings into XML text and back, for attributes and for child
 * elements. The text converters return an empty optional for text they reject, and the Get
 * functions turn that into the caller's default. Booleans are read through the current locale's
 * decimal separator, while integers are parsed digit by digit without any locale. String
 * attributes pass through the CR LF encoding on the way in and its reverse on the way out.
 */
#include "uXMLHelpers.h"

#include <QLocale>

#include <limits>

namespace {

const QString CRLF = QStringLiteral("\r\n");
const QString CRLFMark = QStringLiteral("&#xD;");

// Gives -1 for a character that is no digit in Base, so letters count only when Base is 16.
int DigitValue(QChar c, int Base) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (Base == 16 && u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (Base == 16 && u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

qsizetype SkipSpaces(const QString& Text, qsizetype Pos) {
  while (Pos < Text.size() && Text[Pos] == u' ') ++Pos;
  return Pos;
}

// NonZero is only ever raised, never reset, so one flag can gather over the integer and fraction
// digits: with "." as separator, "0.05" leaves it false after "0" and true after "05".
qsizetype SkipDigits(const QString& Text, qsizetype Pos, bool& NonZero) {
  while (Pos < Text.size() && Text[Pos] >= u'0' && Text[Pos] <= u'9') {
    NonZero = NonZero || Text[Pos] != u'0';
    ++Pos;
  }
  return Pos;
}

// A decimal number as the user writes it: leading spaces, a sign, digits with the
// locale's decimal separator, an exponent. Gives whether it differs from zero.
std::optional<bool> NumberIsNonZero(const QString& Text) {
  const QString separator = QLocale().decimalPoint();
  qsizetype pos = SkipSpaces(Text, 0);
  if (pos < Text.size() && (Text[pos] == u'+' || Text[pos] == u'-')) ++pos;
  bool nonZero = false;
  const qsizetype integerStart = pos;
  pos = SkipDigits(Text, pos, nonZero);
  qsizetype digits = pos - integerStart;
  // The separator is a string, so the position advances by its whole length. Digits on either side
  // are enough: ".5" and "5." both pass, a lone "." does not.
  if (!separator.isEmpty() && QStringView(Text).mid(pos).startsWith(separator)) {
    const qsizetype fractionStart = pos + separator.size();
    pos = SkipDigits(Text, fractionStart, nonZero);
    digits += pos - fractionStart;
  }
  if (digits == 0) return std::nullopt;
  if (pos < Text.size() && (Text[pos] == u'e' || Text[pos] == u'E')) {
    qsizetype exponent = pos + 1;
    if (exponent < Text.size() && (Text[exponent] == u'+' || Text[exponent] == u'-')) ++exponent;
    // An exponent cannot make zero non-zero or the reverse, so its digits are checked for presence
    // but their value is dropped: "0e5" is false and "1e-999" is true.
    bool ignored = false;
    const qsizetype end = SkipDigits(Text, exponent, ignored);
    if (end == exponent) return std::nullopt;
    pos = end;
  }
  // Trailing characters, spaces included, reject the whole text.
  if (pos != Text.size()) return std::nullopt;
  return nonZero;
}

}  // namespace

QString EncodeCRLF(const QString& Text) {
  if (!Text.contains(CRLF)) return Text;
  QString result = Text;
  return result.replace(CRLF, CRLFMark);
}

QString DecodeCRLF(const QString& Text) {
  if (!Text.contains(CRLFMark)) return Text;
  QString result = Text;
  return result.replace(CRLFMark, CRLF);
}

// "-1" reads back as true because the sign is skipped and the digit 1 is not zero.
QString BoolToXMLText(bool Value) { return Value ? QStringLiteral("-1") : QStringLiteral("0"); }

std::optional<bool> XMLTextToBool(const QString& Text) {
  // The condition tests whether a number was found, not its value, so "0" returns false here
  // instead of falling through to the words.
  if (const std::optional<bool> number = NumberIsNonZero(Text)) return number;
  if (Text.compare(u"True", Qt::CaseInsensitive) == 0) return true;
  if (Text.compare(u"False", Qt::CaseInsensitive) == 0) return false;
  return std::nullopt;
}

std::optional<std::int32_t> XMLTextToInt(const QString& Text) {
  qsizetype pos = SkipSpaces(Text, 0);
  bool negative = false;
  if (pos < Text.size() && (Text[pos] == u'+' || Text[pos] == u'-')) {
    negative = Text[pos] == u'-';
    ++pos;
  }
  int base = 10;
  if (pos < Text.size() && (Text[pos] == u'$' || Text[pos] == u'x' || Text[pos] == u'X')) {
    base = 16;
    ++pos;
  } else if (pos + 1 < Text.size() && Text[pos] == u'0' && (Text[pos + 1] == u'x' || Text[pos + 1] == u'X')) {
    base = 16;
    pos += 2;
  }
  if (pos == Text.size()) return std::nullopt;
  // One above the largest value, so that -2147483648 can be built as a positive magnitude before
  // the sign is applied.
  constexpr std::int64_t Limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
  std::int64_t value = 0;
  for (; pos < Text.size(); ++pos) {
    const int digit = DigitValue(Text[pos], base);
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
    // Checking after every digit keeps the 64-bit value small however long the text is, so the
    // multiplication cannot overflow.
    if (value > Limit) return std::nullopt;
  }
  if (negative) value = -value;
  // Only a positive 2147483648 is still out of range here; the same digits after a minus sign are
  // accepted.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool AddChildBool(TXMLNode& Node, const QString& Name, bool Value) {
  try {
    // A second call with the same name appends another element, and GetChildBool keeps reading the
    // first.
    Node.AddChild(Name).SetText(BoolToXMLText(Value));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool AddChildInt(TXMLNode& Node, const QString& Name, std::int32_t Value) {
  try {
    Node.AddChild(Name).SetText(QString::number(Value));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void AddAttrBool(TXMLNode& Node, const QString& Name, bool Value) { Node.SetAttribute(Name, BoolToXMLText(Value)); }

void AddAttrInt(TXMLNode& Node, const QString& Name, std::int32_t Value) {
  Node.SetAttribute(Name, QString::number(Value));
}

void AddAttrStr(TXMLNode& Node, const QString& Name, const QString& Value) {
  Node.SetAttribute(Name, EncodeCRLF(Value));
}

bool GetAttrBool(const TXMLNode& Node, const QString& Name, bool Default) {
  if (!Node.HasAttribute(Name)) return Default;
  try {
    return XMLTextToBool(Node.Attribute(Name)).value_or(Default);
  } catch (const std::exception&) {
    return Default;
  }
}

std::int32_t GetAttrInt(const TXMLNode& Node, const QString& Name, std::int32_t Default) {
  if (!Node.HasAttribute(Name)) return Default;
  try {
    return XMLTextToInt(Node.Attribute(Name)).value_or(Default);
  } catch (const std::exception&) {
    return Default;
  }
}

QString GetAttrStr(const TXMLNode& Node, const QString& Name, const QString& Default) {
  if (!Node.HasAttribute(Name)) return Default;
  // An attribute that is present but empty gives an empty string, not Default.
  return DecodeCRLF(Node.Attribute(Name));
}

bool GetChildBool(const TXMLNode& Node, const QString& Name, bool Default) {
  const TXMLNode* child = Node.FindChild(Name);
  if (child == nullptr) return Default;
  try {
    // An empty element gives empty text, which does not convert, so it reads as Default.
    return XMLTextToBool(child->Text()).value_or(Default);
  } catch (const std::exception&) {
    return Default;
  }
}

std::int32_t GetChildInt(const TXMLNode& Node, const QString& Name, std::int32_t Default) {
  const TXMLNode* child = Node.FindChild(Name);
  if (child == nullptr) return Default;
  try {
    return XMLTextToInt(child->Text()).value_or(Default);
  } catch (const std::exception&) {
    return Default;
  }
}
