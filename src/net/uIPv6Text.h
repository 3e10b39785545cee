// IPv6 address texts: read and written by the socket layer (TIdStack) in the one compressed form
// (RFC 5952: lower case, leading zeros dropped, the longest run of zero groups as "::"), so
// that "FD77:0:0::11" and "fd77::11" are known as one host. No Qt, no name lookups.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using TIPv6Bytes = std::array<std::uint8_t, 16>;

// The longest IPv6 text without a zone: eight groups of four digits, or six and a dotted quad.
inline constexpr std::size_t MaxIPv6TextLength = 45;

// The sixteen bytes of an IPv6 address in any text form inet_pton takes (full, compressed,
// either case, with a dotted-quad tail); empty for anything else, a zone included.
std::optional<TIPv6Bytes> ReadIPv6Bytes(std::string_view AText);
// The compressed form of the address.
std::string IPv6Text(const TIPv6Bytes& AAddress);
// The compressed form of an IPv6 address text, its zone ("%eth0") kept as it is; the empty
// text when AText is no IPv6 address (an IPv4 address, a host name).
std::string CompressedIPv6(std::string_view AText);
