#include "uIPv6.h"

#include "uIPv4.h"

#include <algorithm>
#include <vector>

namespace {

TIPv6Reading Refused(const QString& AReason) { return {std::nullopt, QString(), AReason}; }

// A Linux interface name or index: at most 15 characters, never "/", ":" or blanks. Kept to
// the characters names are made of, so that the settings file and a command line keep it.
bool IsZone(QStringView AZone) {
  if (AZone.isEmpty() || AZone.size() > 15 || AZone == u"." || AZone == u"..") return false;
  return std::all_of(AZone.begin(), AZone.end(), [](QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' ||
           c == u'_' || c == u'.';
  });
}

std::optional<TIPv6Bytes> AddressOf(QStringView AText) {
  // Checked before converting, so that a pasted megabyte is not copied.
  if (AText.size() > static_cast<qsizetype>(MaxIPv6TextLength)) return std::nullopt;
  if (std::any_of(AText.begin(), AText.end(), [](QChar c) { return c.unicode() >= 128 || c.unicode() == 0; }))
    return std::nullopt;
  return ReadIPv6Bytes(AText.toLatin1().toStdString());
}

}  // namespace

TIPv6Reading ReadIPv6(QStringView AText) {
  const qsizetype percent = AText.indexOf(u'%');
  const QStringView text = percent < 0 ? AText : AText.left(percent);
  const std::optional<TIPv6Bytes> address = AddressOf(text);
  if (!address) return Refused(QStringLiteral("%1 is not an IPv6 address").arg(Quoted(text)));
  if (percent < 0) return {address, QString(), QString()};
  const QStringView zone = AText.mid(percent + 1);
  if (!IsLinkLocal(*address))
    return Refused(QStringLiteral("a zone on an address that is not link-local (only fe80::/10 takes one)"));
  if (!IsZone(zone)) return Refused(QStringLiteral("zone %1 is not an interface name").arg(Quoted(zone)));
  return {address, zone.toString(), QString()};
}

bool IsLinkLocal(const TIPv6Bytes& AAddress) { return AAddress[0] == 0xFE && (AAddress[1] & 0xC0) == 0x80; }

QString IPv6AddressText(const TIPv6Bytes& AAddress) { return QString::fromStdString(IPv6Text(AAddress)); }

QString AddressKey(const QString& AAddress) {
  // A zone is at most 15 characters; a longer text is no address and is compared as it is.
  if (!LooksIPv6(AAddress) || AAddress.size() > static_cast<qsizetype>(MaxIPv6TextLength) + 16) return AAddress;
  const std::string compressed = CompressedIPv6(AAddress.toStdString());
  return compressed.empty() ? AAddress : QString::fromStdString(compressed);
}

QString PowerOfTwoText(int AExponent) {
  // Decimal digits, least significant first: 2^128 has 39 of them.
  std::vector<int> digits{1};
  for (int i = 0; i < AExponent; ++i) {
    int carry = 0;
    for (int& digit : digits) {
      digit = digit * 2 + carry;
      carry = digit / 10;
      digit %= 10;
    }
    if (carry) digits.push_back(carry);
  }
  QString text;
  for (std::size_t i = digits.size(); i-- > 0;) {
    text += QChar(u'0' + digits[i]);
    if (i > 0 && i % 3 == 0) text += u',';
  }
  return text;
}
