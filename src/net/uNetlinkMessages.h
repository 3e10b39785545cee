// The rtnetlink messages that the hardware address lookup exchanges with the kernel: building
// requests and decoding what comes back. Pure functions over bytes, no sockets, so captured
// replies can drive tests and a fuzzer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <sys/socket.h>

namespace netlink {

// An IPv4 address in network byte order, as the kernel's messages carry it.
using TIPv4 = std::uint32_t;
// An IPv6 address, its sixteen bytes in network order.
using TIPv6 = std::array<std::uint8_t, 16>;

enum class TMessageKind : std::uint8_t {
  Other,      // a message this lookup has no use for (another family, another type)
  Error,      // NLMSG_ERROR: an acknowledgement (Error 0) or a refusal (minus errno)
  Done,       // NLMSG_DONE: the end of a dump
  Route,      // RTM_NEWROUTE
  Link,       // RTM_NEWLINK
  Address,    // RTM_NEWADDR, IPv4 or IPv6
  Neighbour,  // RTM_NEWNEIGH or RTM_DELNEIGH, IPv4 or IPv6 (ARP or NDP)
};

// Route, Address and Neighbour: Family is AF_INET or AF_INET6, and says which of the
// address fields holds the address.
struct TRoute {
  std::uint8_t Family = 0;
  std::uint8_t Type = 0;  // RTN_UNICAST, RTN_LOCAL, RTN_BROADCAST, ...
  std::int32_t OutInterface = 0;
  bool ViaGateway = false;
};

struct TLink {
  std::int32_t Index = 0;
  std::uint32_t Flags = 0;  // IFF_*
  std::vector<std::uint8_t> Address;
};

struct TAddress {
  std::uint8_t Family = 0;
  std::int32_t Index = 0;
  bool HasLocal = false;
  TIPv4 Local = 0;   // IFA_LOCAL
  TIPv6 Local6{};    // IFA_ADDRESS: an IPv6 address has no IFA_LOCAL
};

struct TNeighbour {
  std::uint8_t Family = 0;
  bool Deleted = false;  // RTM_DELNEIGH
  std::int32_t Index = 0;
  std::uint16_t State = 0;  // NUD_*
  bool HasDestination = false;
  TIPv4 Destination = 0;
  TIPv6 Destination6{};
  std::vector<std::uint8_t> LinkAddress;
};

struct TMessage {
  TMessageKind Kind = TMessageKind::Other;
  std::uint16_t Type = 0;
  std::uint16_t Flags = 0;
  std::uint32_t Sequence = 0;
  std::uint32_t Port = 0;
  std::int32_t Error = 0;
  TRoute Route;
  TLink Link;
  TAddress Address;
  TNeighbour Neighbour;
};

// Splits one datagram read from a netlink socket into its messages and decodes them. Returns
// false when the datagram is malformed (a header, a fixed part or an attribute running past
// its end); Messages then holds the messages decoded before the fault.
bool DecodeMessages(std::span<const std::uint8_t> Datagram, std::vector<TMessage>& Messages);

// RTM_GETROUTE: the route the kernel would take to Destination.
std::vector<std::uint8_t> RouteRequest(TIPv4 Destination, std::uint32_t Sequence);
// The same for an IPv6 destination; a link-local one needs its interface (OutInterface, else 0).
std::vector<std::uint8_t> RouteRequest6(const TIPv6& Destination, std::int32_t OutInterface, std::uint32_t Sequence);
// RTM_GETLINK for one interface.
std::vector<std::uint8_t> LinkRequest(std::int32_t Index, std::uint32_t Sequence);
// RTM_GETADDR dump of every address of Family (AF_INET or AF_INET6).
std::vector<std::uint8_t> AddressDumpRequest(std::uint32_t Sequence, std::uint8_t Family = AF_INET);
// RTM_GETNEIGH for one IPv4 neighbour entry on one interface.
std::vector<std::uint8_t> NeighbourRequest(TIPv4 Destination, std::int32_t Index, std::uint32_t Sequence);
// RTM_GETNEIGH for one IPv6 neighbour (NDP) entry on one interface.
std::vector<std::uint8_t> NeighbourRequest6(const TIPv6& Destination, std::int32_t Index, std::uint32_t Sequence);

}  // namespace netlink
