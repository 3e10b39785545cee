/*
 * Turns rtnetlink datagrams into TMessage records and builds the requests that ask for them.
 * Decoding goes from the outside in: DecodeMessages cuts a datagram at its headers, DecodeBody
 * picks a decoder by message type, and that decoder splits off the fixed part and walks the
 * attributes. Lengths are checked against the bytes left before anything is read, and false means
 * malformed, while a message that is merely of no use keeps the kind Other and returns true.
 * Requests are put together by TRequest, which pads after each piece and fills in the total length
 * last.
 */
#include "uNetlinkMessages.h"

#include <linux/if_addr.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace netlink {

namespace {

// Linux's link-layer addresses are at most MAX_ADDR_LEN (32) bytes; a longer one is not believed.
constexpr std::size_t MaxLinkAddress = 32;

// Rounds up to the next multiple of NLMSG_ALIGNTO (4): 5 becomes (5 + 3) & ~3 = 8, and 8 stays 8.
// Attributes use the same alignment, so this serves both levels.
constexpr std::size_t Align(std::size_t Length) { return (Length + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1}; }

// Copies a fixed-size record out of the bytes; they need not be aligned for it.
template <typename T>
T Read(std::span<const std::uint8_t> Bytes) {
  T value;
  // No length check here: the caller must have made sure that Bytes holds at least sizeof(T).
  std::memcpy(&value, Bytes.data(), sizeof value);
  return value;
}

// Calls Visit(type, value) for each attribute. False when one runs past the end.
template <typename Visitor>
bool ForEachAttribute(std::span<const std::uint8_t> Bytes, Visitor Visit) {
  // A rest too short for an attribute header ends the walk without counting as a fault.
  while (Bytes.size() >= sizeof(rtattr)) {
    const auto header = Read<rtattr>(Bytes);
    // The length includes the attribute's own header. A smaller one would make the subtraction
    // below wrap around, and a zero would keep the loop on the same spot.
    if (header.rta_len < sizeof(rtattr) || header.rta_len > Bytes.size()) return false;
    // The nesting and byte-order bits are flags, not part of the type.
    Visit(static_cast<std::uint16_t>(header.rta_type & NLA_TYPE_MASK),
          Bytes.subspan(sizeof(rtattr), header.rta_len - sizeof(rtattr)));
    // The last attribute may lack its padding: with length 6 and 6 bytes left, Align gives 8 and
    // the minimum keeps the step at 6.
    Bytes = Bytes.subspan(std::min(Align(header.rta_len), Bytes.size()));
  }
  return true;
}

// Takes a value only when its size matches the integer or address type exactly; otherwise Out
// keeps what it had. The address decoders use the result as their "has an address" flag.
template <typename Integer>
bool ReadExact(std::span<const std::uint8_t> Value, Integer& Out) {
  if (Value.size() != sizeof(Integer)) return false;
  Out = Read<Integer>(Value);
  return true;
}

// The fixed part of a message body and the attributes after it; false when the body is short.
template <typename Fixed>
bool SplitBody(std::span<const std::uint8_t> Body, Fixed& Head, std::span<const std::uint8_t>& Attributes) {
  if (Body.size() < sizeof(Fixed)) return false;
  Head = Read<Fixed>(Body);
  // The fixed part is padded too, and a body that ends right after it simply has no attributes.
  Attributes = Body.subspan(std::min(Align(sizeof(Fixed)), Body.size()));
  return true;
}

bool DecodeRoute(std::span<const std::uint8_t> Body, TMessage& Message) {
  rtmsg head;
  std::span<const std::uint8_t> attributes;
  if (!SplitBody(Body, head, attributes)) return false;
  // True, not false: a route of another family is well formed, and false would make DecodeMessages
  // give up on the rest of the datagram.
  if (head.rtm_family != AF_INET && head.rtm_family != AF_INET6) return true;
  Message.Kind = TMessageKind::Route;
  Message.Route.Family = head.rtm_family;
  Message.Route.Type = head.rtm_type;
  return ForEachAttribute(attributes, [&](std::uint16_t Type, std::span<const std::uint8_t> Value) {
    if (Type == RTA_OIF) ReadExact(Value, Message.Route.OutInterface);
    // RTA_VIA names a next hop of another address family than the route's, so it counts as a
    // gateway as well.
    if (Type == RTA_GATEWAY || Type == RTA_VIA) Message.Route.ViaGateway = true;
  });
}

bool DecodeLink(std::span<const std::uint8_t> Body, TMessage& Message) {
  ifinfomsg head;
  std::span<const std::uint8_t> attributes;
  if (!SplitBody(Body, head, attributes)) return false;
  Message.Kind = TMessageKind::Link;
  Message.Link.Index = head.ifi_index;
  Message.Link.Flags = head.ifi_flags;
  return ForEachAttribute(attributes, [&](std::uint16_t Type, std::span<const std::uint8_t> Value) {
    // An overlong address is skipped but the message is kept, with Address left empty.
    if (Type == IFLA_ADDRESS && Value.size() <= MaxLinkAddress) Message.Link.Address.assign(Value.begin(), Value.end());
  });
}

bool DecodeAddress(std::span<const std::uint8_t> Body, TMessage& Message) {
  ifaddrmsg head;
  std::span<const std::uint8_t> attributes;
  if (!SplitBody(Body, head, attributes)) return false;
  if (head.ifa_family != AF_INET && head.ifa_family != AF_INET6) return true;
  Message.Kind = TMessageKind::Address;
  Message.Address.Family = head.ifa_family;
  Message.Address.Index = static_cast<std::int32_t>(head.ifa_index);
  const bool ipv6 = head.ifa_family == AF_INET6;
  return ForEachAttribute(attributes, [&](std::uint16_t Type, std::span<const std::uint8_t> Value) {
    // On a point-to-point link IFA_ADDRESS is the peer's IPv4 address, so the interface's own is
    // taken from IFA_LOCAL.
    if (!ipv6 && Type == IFA_LOCAL) Message.Address.HasLocal = ReadExact(Value, Message.Address.Local);
    if (ipv6 && Type == IFA_ADDRESS) Message.Address.HasLocal = ReadExact(Value, Message.Address.Local6);
  });
}

bool DecodeNeighbour(std::span<const std::uint8_t> Body, TMessage& Message) {
  ndmsg head;
  std::span<const std::uint8_t> attributes;
  if (!SplitBody(Body, head, attributes)) return false;
  if (head.ndm_family != AF_INET && head.ndm_family != AF_INET6) return true;
  Message.Kind = TMessageKind::Neighbour;
  Message.Neighbour.Family = head.ndm_family;
  // Needs Message.Type, which DecodeMessages sets before it decodes the body; both neighbour
  // message types come through here.
  Message.Neighbour.Deleted = Message.Type == RTM_DELNEIGH;
  Message.Neighbour.Index = head.ndm_ifindex;
  Message.Neighbour.State = head.ndm_state;
  const bool ipv6 = head.ndm_family == AF_INET6;
  return ForEachAttribute(attributes, [&](std::uint16_t Type, std::span<const std::uint8_t> Value) {
    // The family from the fixed part decides which field is filled. A destination of the wrong
    // size leaves HasDestination false, so the entry matches no address.
    if (Type == NDA_DST)
      Message.Neighbour.HasDestination = ipv6 ? ReadExact(Value, Message.Neighbour.Destination6)
                                              : ReadExact(Value, Message.Neighbour.Destination);
    if (Type == NDA_LLADDR && Value.size() <= MaxLinkAddress)
      Message.Neighbour.LinkAddress.assign(Value.begin(), Value.end());
  });
}

bool DecodeError(std::span<const std::uint8_t> Body, TMessage& Message) {
  // The kernel sends struct nlmsgerr; only its leading error code is needed.
  if (Body.size() < sizeof(std::int32_t)) return false;
  Message.Kind = TMessageKind::Error;
  Message.Error = Read<std::int32_t>(Body);
  return true;
}

bool DecodeBody(std::span<const std::uint8_t> Body, TMessage& Message) {
  switch (Message.Type) {
    case NLMSG_ERROR: return DecodeError(Body, Message);
    case NLMSG_DONE: Message.Kind = TMessageKind::Done; return true;
    case RTM_NEWROUTE: return DecodeRoute(Body, Message);
    case RTM_NEWLINK: return DecodeLink(Body, Message);
    case RTM_NEWADDR: return DecodeAddress(Body, Message);
    case RTM_NEWNEIGH:
    case RTM_DELNEIGH: return DecodeNeighbour(Body, Message);
    // Types without a decoder pass as Other, so they do not stop the messages behind them from
    // being read.
    default: return true;
  }
}

// A request: header, fixed part, then attributes, each padded to the alignment.
class TRequest {
 public:
  // The length field stays zero here, since the final size is known only once the attributes are
  // in; Bytes writes it.
  TRequest(std::uint16_t Type, std::uint16_t Flags, std::uint32_t Sequence) {
    nlmsghdr header{};
    header.nlmsg_type = Type;
    header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | Flags);
    header.nlmsg_seq = Sequence;
    Append(&header, sizeof header);
  }
  template <typename T>
  TRequest& Fixed(const T& Value) {
    Append(&Value, sizeof Value);
    return *this;
  }
  TRequest& Attribute(std::uint16_t Type, const void* Value, std::size_t Length) {
    rtattr header{};
    header.rta_type = Type;
    // The attribute length counts header and value but not the padding: a 4-byte address gives 8,
    // a 16-byte one 20.
    header.rta_len = static_cast<std::uint16_t>(RTA_LENGTH(Length));
    Append(&header, sizeof header);
    Append(Value, Length);
    return *this;
  }
  // Call this after the last attribute, as it stamps the size reached so far into the header. An
  // IPv4 route request comes to 16 (header) + 12 (rtmsg) + 8 (destination) = 36 bytes.
  std::vector<std::uint8_t> Bytes() {
    const auto length = static_cast<std::uint32_t>(fBytes.size());
    std::memcpy(fBytes.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
    return fBytes;
  }

 private:
  void Append(const void* Data, std::size_t Length) {
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    fBytes.insert(fBytes.end(), bytes, bytes + Length);
    // Padding with zeros after each piece keeps the buffer's size a multiple of the alignment, so
    // the next piece starts where the kernel looks for it.
    fBytes.resize(Align(fBytes.size()), 0);
  }
  std::vector<std::uint8_t> fBytes;
};

}  // namespace

// Appends to Messages without clearing it, so a caller that reuses the vector empties it first.
bool DecodeMessages(std::span<const std::uint8_t> Datagram, std::vector<TMessage>& Messages) {
  while (!Datagram.empty()) {
    if (Datagram.size() < sizeof(nlmsghdr)) return false;
    const auto header = Read<nlmsghdr>(Datagram);
    // The same two bounds as for attributes: the length covers its own header and must not reach
    // past the datagram.
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > Datagram.size()) return false;
    TMessage message;
    message.Type = header.nlmsg_type;
    message.Flags = header.nlmsg_flags;
    message.Sequence = header.nlmsg_seq;
    message.Port = header.nlmsg_pid;
    // The body is cut to this message's own length, so an attribute cannot run into the next
    // message. A message that fails to decode is not added.
    if (!DecodeBody(Datagram.subspan(sizeof(nlmsghdr), header.nlmsg_len - sizeof(nlmsghdr)), message)) return false;
    Messages.push_back(std::move(message));
    // The last message of a datagram may go without its padding.
    Datagram = Datagram.subspan(std::min(Align(header.nlmsg_len), Datagram.size()));
  }
  return true;
}

std::vector<std::uint8_t> RouteRequest(TIPv4 Destination, std::uint32_t Sequence) {
  rtmsg head{};
  head.rtm_family = AF_INET;
  // The full prefix length, 32 bits here and 128 for IPv6, asks about the single address rather
  // than a network.
  head.rtm_dst_len = 32;
  return TRequest(RTM_GETROUTE, 0, Sequence).Fixed(head).Attribute(RTA_DST, &Destination, sizeof Destination).Bytes();
}

std::vector<std::uint8_t> RouteRequest6(const TIPv6& Destination, std::int32_t OutInterface, std::uint32_t Sequence) {
  rtmsg head{};
  head.rtm_family = AF_INET6;
  head.rtm_dst_len = 128;
  TRequest request(RTM_GETROUTE, 0, Sequence);
  request.Fixed(head).Attribute(RTA_DST, Destination.data(), Destination.size());
  // Without this attribute the kernel chooses the interface itself.
  if (OutInterface != 0) request.Attribute(RTA_OIF, &OutInterface, sizeof OutInterface);
  return request.Bytes();
}

std::vector<std::uint8_t> LinkRequest(std::int32_t Index, std::uint32_t Sequence) {
  ifinfomsg head{};
  head.ifi_family = AF_UNSPEC;
  head.ifi_index = Index;
  return TRequest(RTM_GETLINK, 0, Sequence).Fixed(head).Bytes();
}

std::vector<std::uint8_t> AddressDumpRequest(std::uint32_t Sequence, std::uint8_t Family) {
  ifaddrmsg head{};
  head.ifa_family = Family;
  // NLM_F_DUMP asks for the whole list, which arrives as a multipart reply closed by NLMSG_DONE;
  // the other requests here ask for one object.
  return TRequest(RTM_GETADDR, NLM_F_DUMP, Sequence).Fixed(head).Bytes();
}

std::vector<std::uint8_t> NeighbourRequest(TIPv4 Destination, std::int32_t Index, std::uint32_t Sequence) {
  ndmsg head{};
  head.ndm_family = AF_INET;
  // A neighbour entry belongs to an interface, so the address alone would not identify it.
  head.ndm_ifindex = Index;
  return TRequest(RTM_GETNEIGH, 0, Sequence).Fixed(head).Attribute(NDA_DST, &Destination, sizeof Destination).Bytes();
}

std::vector<std::uint8_t> NeighbourRequest6(const TIPv6& Destination, std::int32_t Index, std::uint32_t Sequence) {
  ndmsg head{};
  head.ndm_family = AF_INET6;
  head.ndm_ifindex = Index;
  return TRequest(RTM_GETNEIGH, 0, Sequence)
      .Fixed(head)
      .Attribute(NDA_DST, Destination.data(), Destination.size())
      .Bytes();
}

}  // namespace netlink
