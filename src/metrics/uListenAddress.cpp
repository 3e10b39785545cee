#include "uListenAddress.h"

#include <arpa/inet.h>

#include <array>

namespace {

bool IsAddressOf(int AFamily, const QString& AText) {
  std::array<unsigned char, 16> buffer{};
  return inet_pton(AFamily, AText.toLatin1().constData(), buffer.data()) == 1;
}

std::optional<std::uint16_t> ParsePort(const QString& AText) {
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
  const qsizetype colon = AText.lastIndexOf(u':');
  if (colon < 0) {
    AError = QStringLiteral("'%1' is not ADDRESS:PORT").arg(AText);
    return std::nullopt;
  }
  QString host = AText.left(colon);
  const bool bracketed = host.startsWith(u'[') && host.endsWith(u']');
  if (bracketed) host = host.mid(1, host.size() - 2);
  const bool valid = bracketed ? IsAddressOf(AF_INET6, host) : IsAddressOf(AF_INET, host);
  if (!valid) {
    AError = QStringLiteral("'%1' is not an IPv4 address or a bracketed IPv6 address").arg(AText.left(colon));
    return std::nullopt;
  }
  const std::optional<std::uint16_t> port = ParsePort(AText.mid(colon + 1));
  if (!port) {
    AError = QStringLiteral("'%1' is not a port number (0 to 65535)").arg(AText.mid(colon + 1));
    return std::nullopt;
  }
  return TListenAddress{host, *port};
}
