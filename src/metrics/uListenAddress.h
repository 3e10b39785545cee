// Where the metrics endpoint listens: a literal IPv4 or bracketed IPv6 address and a port
// ("127.0.0.1:29427", "[::1]:29427", "[::]:29427" for every address, IPv4 ones included).
// Host names are refused: a listener on a name that resolves elsewhere tomorrow is a listener
// nobody asked for. An IPv6 address without brackets is refused too: "::1:9100" is the address
// ::1:9100 as much as ::1 and port 9100.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Ours, unclaimed by the exporters Prometheus lists (their range is 9100-10000 or so).
inline constexpr std::uint16_t DefaultMetricsPort = 29427;

struct TListenAddress {
  QString Address = QStringLiteral("127.0.0.1");  // without brackets
  std::uint16_t Port = DefaultMetricsPort;        // 0: any free port (tests)

  bool IsIPv6() const { return Address.contains(u':'); }
  // "127.0.0.1:29427", "[::1]:29427": as users write it, and as the web server takes it.
  QString ToString() const;
  bool operator==(const TListenAddress&) const = default;
};

// The address in AText, or nothing with the reason in AError.
std::optional<TListenAddress> ParseListenAddress(const QString& AText, QString& AError);
