// The kernel's unprivileged ICMP socket (SOCK_DGRAM with IPPROTO_ICMP or IPPROTO_ICMPV6) hands
// over ICMP messages without their IPv4 header, with the echo identifier replaced by the
// socket's own, and ICMP errors through the socket's error queue. These functions turn what
// it hands over into the datagrams a raw socket would have delivered, so that the echo client
// reads one kind of datagram whichever socket it got. They read nothing but their arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "IdStruct.h"

namespace IdPingSocket {

using TAddress4 = std::array<std::uint8_t, 4>;    // an IPv4 address, wire order
using TAddress6 = std::array<std::uint8_t, 16>;  // an IPv6 address, wire order

// An ICMP error as the error queue reports it: type, code and the number that goes with them
// (next-hop MTU, pointer or gateway, in host order).
struct TIcmpError {
  std::uint8_t Type = 0;
  std::uint8_t Code = 0;
  std::uint32_t Info = 0;
};

// Writes into VBuffer, from index 0 and as much as fits, the IPv4 datagram that carried the
// ICMP message AIcmp from ASource to ADest with time to live ATTL. Answers the count written.
std::size_t ComposeIPv4Datagram(TIdBytes& VBuffer, const TAddress4& ASource, const TAddress4& ADest, std::uint8_t ATTL,
                                const std::uint8_t* AIcmp, std::size_t AIcmpLength);

// Writes into VBuffer, as above, the IPv4 datagram of the ICMP error AError that AOffender sent
// to ALocal with time to live ATTL, quoting our request to AOriginalDest: its IPv4 header
// (rebuilt, time to live AQuotedTTL) and the AQuotedLength bytes of ICMP message at AQuoted.
std::size_t ComposeIPv4Error(TIdBytes& VBuffer, const TIcmpError& AError, const TAddress4& AOffender,
                             const TAddress4& ALocal, std::uint8_t ATTL, const TAddress4& AOriginalDest,
                             std::uint8_t AQuotedTTL, const std::uint8_t* AQuoted, std::size_t AQuotedLength);

// Writes into VBuffer, as above, the ICMPv6 error message AError that AOffender sent to ALocal,
// quoting our request to AOriginalDest: its IPv6 header (rebuilt, hop limit AQuotedHopLimit)
// and the AQuotedLength bytes of ICMPv6 message at AQuoted.
std::size_t ComposeIPv6Error(TIdBytes& VBuffer, const TIcmpError& AError, const TAddress6& AOffender,
                             const TAddress6& ALocal, const TAddress6& AOriginalDest, std::uint8_t AQuotedHopLimit,
                             const std::uint8_t* AQuoted, std::size_t AQuotedLength);

// In an echo request or reply (ICMP or ICMPv6) of ALength bytes at AIcmp whose identifier is
// AKernelId, puts back AOwnId, the identifier the request was sent with, and keeps the
// checksum right. Any other message is left as it is.
void RestoreEchoIdentifier(std::uint8_t* AIcmp, std::size_t ALength, std::uint16_t AKernelId, std::uint16_t AOwnId);

}  // namespace IdPingSocket
