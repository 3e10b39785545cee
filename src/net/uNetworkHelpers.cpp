#include "uNetworkHelpers.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include "uNetlinkSocket.h"

namespace {

using netlink::TIPv4;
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

// The unicast address that AIP names, or none for any other text.
std::optional<TIPv4> UnicastAddress(const std::string& AIP) {
  const in_addr_t address = ::inet_addr(AIP.c_str());
  const std::uint32_t host = ntohl(address);
  // INADDR_NONE is both the parser's "no address" and 255.255.255.255.
  if (address == INADDR_NONE || host == INADDR_ANY || IN_MULTICAST(host) || (host >> 24) == IN_LOOPBACKNET)
    return std::nullopt;
  return address;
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

std::string OwnInterfaceMAC(TNetlinkSocket& Socket, TIPv4 Address, TClock::time_point Deadline) {
  const auto addresses =
      Socket.Ask([](std::uint32_t Sequence) { return netlink::AddressDumpRequest(Sequence); }, Deadline);
  for (const auto& message : addresses) {
    if (message.Kind != TMessageKind::Address || !message.Address.HasLocal || message.Address.Local != Address) continue;
    const auto link = Link(Socket, message.Address.Index, Deadline);
    return link && HasMAC(*link) ? MACText(link->Address) : std::string();
  }
  return {};
}

bool Concerns(const TMessage& Message, TIPv4 Address, std::int32_t Index) {
  return Message.Kind == TMessageKind::Neighbour && Message.Neighbour.HasDestination &&
         Message.Neighbour.Destination == Address && Message.Neighbour.Index == Index;
}

std::optional<TNeighbour> Entry(TNetlinkSocket& Socket, TIPv4 Address, std::int32_t Index, TClock::time_point Deadline) {
  const auto reply =
      Socket.Ask([&](std::uint32_t Sequence) { return netlink::NeighbourRequest(Address, Index, Sequence); }, Deadline);
  for (const auto& message : reply)
    if (Concerns(message, Address, Index)) return message.Neighbour;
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

// An empty UDP datagram to the discard port: the kernel queues it and resolves the address.
bool ProvokeResolution(TIPv4 Address) {
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udp < 0) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(DiscardPort);
  target.sin_addr.s_addr = Address;
  const char nothing = 0;
  const bool sent =
      ::sendto(udp, &nothing, 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
  ::close(udp);
  return sent;
}

std::string AwaitVerdict(TNetlinkSocket& Socket, TIPv4 Address, std::int32_t Index, TClock::time_point Deadline) {
  std::vector<TMessage> messages;
  for (;;) {
    messages.clear();
    switch (Socket.Receive(Deadline, messages)) {
      case TNetlinkSocket::TStatus::TimedOut:
        return {};
      case TNetlinkSocket::TStatus::Overrun:
        // Our notification may be among those dropped: the table itself says where things stand.
        if (auto verdict = Verdict(Entry(Socket, Address, Index, Deadline))) return *verdict;
        break;
      case TNetlinkSocket::TStatus::Received:
        for (const auto& message : messages)
          if (Concerns(message, Address, Index))
            if (auto verdict = Verdict(message.Neighbour)) return *verdict;
        break;
    }
  }
}

std::string NeighbourMAC(TNetlinkSocket& Socket, TIPv4 Address, std::int32_t Index, TClock::time_point Deadline) {
  const auto link = Link(Socket, Index, Deadline);
  if (!link || !HasMAC(*link) || (link->Flags & IFF_NOARP) != 0) return {};  // nothing to resolve through
  // Subscribed before the table is read, so no change can slip in between the two.
  Socket.SubscribeNeighbourEvents();
  const auto entry = Entry(Socket, Address, Index, Deadline);
  if (entry && IsValid(*entry)) return MACText(entry->LinkAddress);
  // An entry still incomplete is being resolved already; a failed one is an old verdict.
  if (!(entry && (entry->State & NUD_INCOMPLETE) != 0) && !ProvokeResolution(Address)) return {};
  return AwaitVerdict(Socket, Address, Index, Deadline);
}

std::string LookUp(TIPv4 Address) {
  const auto deadline = TClock::now() + GiveUpAfter;
  TNetlinkSocket socket;
  const auto reply = socket.Ask([&](std::uint32_t Sequence) { return netlink::RouteRequest(Address, Sequence); }, deadline);
  const TMessage* route = Answer(reply, TMessageKind::Route);
  if (!route) return {};  // no route at all: unreachable, prohibited
  switch (route->Route.Type) {
    case RTN_LOCAL:
      return OwnInterfaceMAC(socket, Address, deadline);
    case RTN_UNICAST:
      // Behind a gateway only the gateway's MAC could be had, and it is not this address's.
      if (route->Route.ViaGateway) return {};
      return NeighbourMAC(socket, Address, route->Route.OutInterface, deadline);
    default:
      return {};  // broadcast, blackhole and the like hold no device
  }
}

}  // namespace

std::string GetMACAddress(const std::string& AIP) {
  const auto address = UnicastAddress(AIP);
  if (!address) return {};
  try {
    return LookUp(*address);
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
