/*
 * Turns a typed ADDRESS:PORT into a TListenAddress and back into text. ParseListenAddress splits
 * at the closing bracket when the text starts with an opening one and at the last colon otherwise,
 * has inet_pton check the host against the family that form implies, and checks the port last for
 * both forms. A refusal fills AError through one lambda; on success AError is left as it was.
 */
#include "uListenAddress.h"

#include <arpa/inet.h>

#include <array>

namespace {

bool IsAddressOf(int AFamily, const QString& AText) {
  // Sixteen bytes hold an IPv6 address, the larger of the two results; the bytes are dropped, as
  // only the verdict counts.
  std::array<unsigned char, 16> buffer{};
  return inet_pton(AFamily, AText.toLatin1().constData(), buffer.data()) == 1;
}

std::optional<std::uint16_t> ParsePort(const QString& AText) {
  // Five characters at most keep toInt from overflowing: 99999 still fits an int and falls to the
  // range check. The digit test refuses the signs and spaces that toInt would accept.
  if (AText.isEmpty() || AText.size() > 5) return std::nullopt;
  for (QChar c : AText)
    if (c < u'0' || c > u'9') return std::nullopt;
  const int port = AText.toInt();
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

QString TListenAddress::ToString() const {
  const QString host = IsIPv6() ? u'[' + Address + u']' : Address;
  return host + u':' + QString::number(Port);
}

std::optional<TListenAddress> ParseListenAddress(const QString& AText, QString& AError) {
  const auto refuse = [&AError](const QString& AReason) -> std::optional<TListenAddress> {
    AError = AReason;
    return std::nullopt;
  };
  QString host;
  QString port;
  if (AText.startsWith(u'[')) {
    const qsizetype close = AText.indexOf(u']');
    if (close < 0) return refuse(QStringLiteral("'%1' has no closing bracket: write [ADDRESS]:PORT").arg(AText));
    // In "[::1]:9100" close is 4, so the host is the 3 characters from 1 and the port starts at 6.
    host = AText.mid(1, close - 1);
    if (close + 1 == AText.size())
      return refuse(QStringLiteral("'%1' has no port: write %1:PORT").arg(AText));
    if (AText[close + 1] != u':') return refuse(QStringLiteral("'%1' is not [ADDRESS]:PORT").arg(AText));
    if (!IsAddressOf(AF_INET6, host))
      return refuse(QStringLiteral("'%1' is not an IPv6 address").arg(AText.left(close + 1)));
    port = AText.mid(close + 2);
  } else {
    const qsizetype colon = AText.lastIndexOf(u':');
    if (colon < 0)
      return refuse(QStringLiteral("'%1' is not ADDRESS:PORT (as in 127.0.0.1:%2 or [::1]:%2)").arg(AText).arg(DefaultMetricsPort));
    host = AText.left(colon);
    port = AText.mid(colon + 1);
    // "::1:9100" reads as the address ::1:9100 or as ::1 and port 9100: only brackets tell.
    if (host.contains(u':')) {
      // "::1:9100" splits into a valid address and port, so the example is [::1]:9100; "fe80::1"
      // leaves the host "fe80:", which is no address, so the whole text is bracketed:
      // [fe80::1]:PORT.
      const QString example = IsAddressOf(AF_INET6, host) && ParsePort(port) ? u'[' + host + QStringLiteral("]:") + port
                                                                             : u'[' + AText + QStringLiteral("]:PORT");
      return refuse(QStringLiteral("'%1' is ambiguous: an IPv6 address goes in brackets, as in %2").arg(AText, example));
    }
    if (!IsAddressOf(AF_INET, host))
      return refuse(QStringLiteral("'%1' is not an IPv4 address or a bracketed IPv6 address").arg(host));
  }
  const std::optional<std::uint16_t> number = ParsePort(port);
  if (!number) return refuse(QStringLiteral("'%1' is not a port number (0 to 65535)").arg(port));
  return TListenAddress{host, *number};
}
