#include "uNetworkHelpers.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "IdStack.h"
#include "uNetlinkSocket.h"

namespace {

using netlink::TIPv4;
using netlink::TIPv6;
using netlink::TMessage;
using netlink::TMessageKind;
using netlink::TNeighbour;
using TClock = TNetlinkSocket::TClock;

// The longest a lookup waits for the kernel's verdict on an address.
constexpr auto GiveUpAfter = std::chrono::seconds(3);
// The discard service: the datagram that starts a resolution asks nothing of the device.
constexpr std::uint16_t DiscardPort = 9;
// Entry states that carry a usable link-layer address (the kernel's NUD_VALID).
constexpr std::uint16_t ValidStates = NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY;

// The address a lookup is for, IPv4 or IPv6; a link-local IPv6 one with the interface (zone)
// it was written with.
struct TTarget {
  sa_family_t Family = AF_INET;
  TIPv4 IPv4 = 0;
  TIPv6 IPv6{};
  std::int32_t Zone = 0;
};

// The unicast IPv4 address that AIP names, or none for any other text.
std::optional<TIPv4> UnicastAddress(const std::string& AIP) {
  const in_addr_t address = ::inet_addr(AIP.c_str());
  const std::uint32_t host = ntohl(address);
  // INADDR_NONE is both the parser's "no address" and 255.255.255.255.
  if (address == INADDR_NONE || host == INADDR_ANY || IN_MULTICAST(host) || (host >> 24) == IN_LOOPBACKNET)
    return std::nullopt;
  return address;
}

// The unicast IPv6 address that AIP names, or none: loopback, multicast, the unspecified address
// and IPv4-mapped ones name no neighbour, nor does a link-local address without its link.
std::optional<TTarget> UnicastAddress6(const std::string& AIP) {
  in6_addr address{};
  std::uint32_t zone = 0;
  if (!TIdStack::ParseIPv6(AIP, address, zone)) return std::nullopt;
  if (IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_MULTICAST(&address) ||
      IN6_IS_ADDR_V4MAPPED(&address) || (IN6_IS_ADDR_LINKLOCAL(&address) && zone == 0))
    return std::nullopt;
  TTarget target;
  target.Family = AF_INET6;
  std::memcpy(target.IPv6.data(), &address, target.IPv6.size());
  target.Zone = static_cast<std::int32_t>(zone);
  return target;
}

std::optional<TTarget> UnicastTarget(const std::string& AIP) {
  if (const auto address = UnicastAddress(AIP)) return TTarget{AF_INET, *address, {}, 0};
  return UnicastAddress6(AIP);
}

std::string MACText(const std::vector<std::uint8_t>& Address) {
  if (Address.size() != 6) return {};
  return FormatMACAddress(std::span<const std::uint8_t, 6>(Address.data(), 6));
}

// The first message of Kind in a reply; none when the kernel refused the request.
const TMessage* Answer(const std::vector<TMessage>& Reply, TMessageKind Kind) {
  for (const auto& message : Reply)
    if (message.Kind == Kind) return &message;
  return nullptr;
}

std::optional<netlink::TLink> Link(TNetlinkSocket& Socket, std::int32_t Index, TClock::time_point Deadline) {
  const auto reply = Socket.Ask([&](std::uint32_t Sequence) { return netlink::LinkRequest(Index, Sequence); }, Deadline);
  const TMessage* link = Answer(reply, TMessageKind::Link);
  if (!link) return std::nullopt;
  return link->Link;
}

// A loopback interface's address is all zeros, and the MAC text needs six bytes.
bool HasMAC(const netlink::TLink& Link) { return (Link.Flags & IFF_LOOPBACK) == 0 && Link.Address.size() == 6; }

bool Holds(const netlink::TAddress& Address, const TTarget& Target) {
  if (!Address.HasLocal || Address.Family != Target.Family) return false;
  if (Target.Family == AF_INET) return Address.Local == Target.IPv4;
  return Address.Local6 == Target.IPv6 && (Target.Zone == 0 || Address.Index == Target.Zone);
}

std::string OwnInterfaceMAC(TNetlinkSocket& Socket, const TTarget& Target, TClock::time_point Deadline) {
  const auto addresses = Socket.Ask(
      [&](std::uint32_t Sequence) { return netlink::AddressDumpRequest(Sequence, std::uint8_t(Target.Family)); },
      Deadline);
  for (const auto& message : addresses) {
    if (message.Kind != TMessageKind::Address || !Holds(message.Address, Target)) continue;
    const auto link = Link(Socket, message.Address.Index, Deadline);
    return link && HasMAC(*link) ? MACText(link->Address) : std::string();
  }
  return {};
}

bool Concerns(const TMessage& Message, const TTarget& Target, std::int32_t Index) {
  if (Message.Kind != TMessageKind::Neighbour || !Message.Neighbour.HasDestination ||
      Message.Neighbour.Family != Target.Family || Message.Neighbour.Index != Index)
    return false;
  return Target.Family == AF_INET ? Message.Neighbour.Destination == Target.IPv4
                                  : Message.Neighbour.Destination6 == Target.IPv6;
}

std::optional<TNeighbour> Entry(TNetlinkSocket& Socket, const TTarget& Target, std::int32_t Index,
                                TClock::time_point Deadline) {
  const auto reply = Socket.Ask(
      [&](std::uint32_t Sequence) {
        return Target.Family == AF_INET ? netlink::NeighbourRequest(Target.IPv4, Index, Sequence)
                                        : netlink::NeighbourRequest6(Target.IPv6, Index, Sequence);
      },
      Deadline);
  for (const auto& message : reply)
    if (Concerns(message, Target, Index)) return message.Neighbour;
  return std::nullopt;  // ENOENT: the table has no entry
}

bool IsValid(const TNeighbour& Entry) { return (Entry.State & ValidStates) != 0; }

// What an entry seen after the resolution started says: the MAC text, the empty text for a
// failure, or none while the kernel is still asking.
std::optional<std::string> Verdict(const std::optional<TNeighbour>& Entry) {
  if (!Entry || Entry->Deleted || (Entry->State & NUD_FAILED) != 0) return std::string();
  if (IsValid(*Entry)) return MACText(Entry->LinkAddress);
  return std::nullopt;
}

// An empty UDP datagram to the discard port: the kernel queues it and resolves the address
// (ARP or neighbour solicitation).
bool ProvokeResolution(const TTarget& Target) {
  const int udp = ::socket(Target.Family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udp < 0) return false;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (Target.Family == AF_INET) {
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(DiscardPort);
    address.sin_addr.s_addr = Target.IPv4;
    length = sizeof address;
  } else {
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(DiscardPort);
    std::memcpy(&address.sin6_addr, Target.IPv6.data(), Target.IPv6.size());
    address.sin6_scope_id = static_cast<std::uint32_t>(Target.Zone);
    length = sizeof address;
  }
  const char nothing = 0;
  const bool sent =
      ::sendto(udp, &nothing, 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&storage), length) == 0;
  ::close(udp);
  return sent;
}

std::string AwaitVerdict(TNetlinkSocket& Socket, const TTarget& Target, std::int32_t Index,
                         TClock::time_point Deadline) {
  std::vector<TMessage> messages;
  for (;;) {
    messages.clear();
    switch (Socket.Receive(Deadline, messages)) {
      case TNetlinkSocket::TStatus::TimedOut:
        return {};
      case TNetlinkSocket::TStatus::Overrun:
        // Our notification may be among those dropped: the table itself says where things stand.
        if (auto verdict = Verdict(Entry(Socket, Target, Index, Deadline))) return *verdict;
        break;
      case TNetlinkSocket::TStatus::Received:
        for (const auto& message : messages)
          if (Concerns(message, Target, Index))
            if (auto verdict = Verdict(message.Neighbour)) return *verdict;
        break;
    }
  }
}

std::string NeighbourMAC(TNetlinkSocket& Socket, const TTarget& Target, std::int32_t Index,
                         TClock::time_point Deadline) {
  const auto link = Link(Socket, Index, Deadline);
  if (!link || !HasMAC(*link) || (link->Flags & IFF_NOARP) != 0) return {};  // nothing to resolve through
  // Subscribed before the table is read, so no change can slip in between the two.
  Socket.SubscribeNeighbourEvents();
  const auto entry = Entry(Socket, Target, Index, Deadline);
  if (entry && IsValid(*entry)) return MACText(entry->LinkAddress);
  // An entry still incomplete is being resolved already; a failed one is an old verdict.
  if (!(entry && (entry->State & NUD_INCOMPLETE) != 0) && !ProvokeResolution(Target)) return {};
  return AwaitVerdict(Socket, Target, Index, Deadline);
}

std::string LookUp(const TTarget& Target) {
  const auto deadline = TClock::now() + GiveUpAfter;
  TNetlinkSocket socket;
  const auto reply = socket.Ask(
      [&](std::uint32_t Sequence) {
        return Target.Family == AF_INET ? netlink::RouteRequest(Target.IPv4, Sequence)
                                        : netlink::RouteRequest6(Target.IPv6, Target.Zone, Sequence);
      },
      deadline);
  const TMessage* route = Answer(reply, TMessageKind::Route);
  if (!route) return {};  // no route at all: unreachable, prohibited
  switch (route->Route.Type) {
    case RTN_LOCAL:
      return OwnInterfaceMAC(socket, Target, deadline);
    case RTN_UNICAST:
      // Behind a gateway only the gateway's MAC could be had, and it is not this address's.
      if (route->Route.ViaGateway) return {};
      return NeighbourMAC(socket, Target, route->Route.OutInterface, deadline);
    default:
      return {};  // broadcast, blackhole and the like hold no device
  }
}

}  // namespace

std::string GetMACAddress(const std::string& AIP) {
  const auto target = UnicastTarget(AIP);
  if (!target) return {};
  try {
    return LookUp(*target);
  } catch (const std::exception&) {
    return {};  // a lookup that cannot be made knows no address
  }
}

std::string FormatMACAddress(std::span<const std::uint8_t, 6> Bytes) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(17);
  for (std::size_t i = 0; i < Bytes.size(); ++i) {
    if (i > 0) text += ':';
    text += Digits[Bytes[i] >> 4];
    text += Digits[Bytes[i] & 0x0F];
  }
  return text;
}
