/*
 * Checks how netlink::DecodeMessages turns raw datagrams into TMessage records for routes, errors,
 * links, addresses and neighbours, in IPv4 and IPv6. The input comes from the captured byte
 * vectors, used as they are, joined, or copied and then edited at fixed offsets. Sound datagrams
 * go through Decoded, which expects success, while the malformed ones call DecodeMessages
 * directly, since they expect false and still inspect what was decoded before the damage. The
 * tests keep two outcomes apart: a broken length refuses the datagram, but an attribute of the
 * wrong size or a foreign family or type does not.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>
#include <functional>
#include <vector>

#include "CapturedNetlink.h"
#include "uNetlinkMessages.h"

using netlink::TMessage;
using netlink::TMessageKind;

namespace {

// A failed decode is only recorded here, not fatal, and whatever was decoded is still returned.
// Callers therefore assert the number of messages before they index into them.
std::vector<TMessage> Decoded(const std::vector<std::uint8_t>& Datagram) {
  std::vector<TMessage> messages;
  EXPECT_TRUE(netlink::DecodeMessages(Datagram, messages));
  return messages;
}

// inet_addr gives the address in network byte order, the order in which netlink attributes carry
// it, so the two compare without swapping.
netlink::TIPv4 Address(const char* Text) { return ::inet_addr(Text); }

netlink::TIPv6 Address6(const char* Text) {
  netlink::TIPv6 address{};
  EXPECT_EQ(::inet_pton(AF_INET6, Text, address.data()), 1) << Text;
  return address;
}

// Overwrites bytes in place and never grows the vector, so Offset + 4 must lie within it. The
// value goes in with the host's byte order, which is what netlink uses for its header and
// attribute lengths, and memcpy needs no alignment.
void PutU32(std::vector<std::uint8_t>& Bytes, std::size_t Offset, std::uint32_t Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof Value);
}
void PutU16(std::vector<std::uint8_t>& Bytes, std::size_t Offset, std::uint16_t Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof Value);
}

}  // namespace

TEST(NetlinkMessages, RoutesTellTheirTypeInterfaceAndGateway) {
  const struct {
    const char* name;
    // A reference to the captured bytes, not a copy; the tests here must copy before they edit.
    const std::vector<std::uint8_t>& datagram;
    std::uint8_t type;
    std::int32_t outInterface;
    bool viaGateway;
  } cases[] = {
      {"direct", captured::RouteDirect, RTN_UNICAST, 2, false},
      {"via gateway", captured::RouteViaGateway, RTN_UNICAST, 2, true},
      {"local", captured::RouteLocal, RTN_LOCAL, 1, false},
      {"broadcast", captured::RouteBroadcast, RTN_BROADCAST, 2, false},
  };
  for (const auto& c : cases) {
    // Each capture holds a single message, so the size is asserted before messages[0] is read.
    const auto messages = Decoded(c.datagram);
    ASSERT_EQ(messages.size(), 1u) << c.name;
    const TMessage& m = messages[0];
    EXPECT_EQ(m.Kind, TMessageKind::Route) << c.name;
    EXPECT_EQ(m.Route.Type, c.type) << c.name;
    EXPECT_EQ(m.Route.OutInterface, c.outInterface) << c.name;
    EXPECT_EQ(m.Route.ViaGateway, c.viaGateway) << c.name;
  }
}

// The kernel answers a failed request with an error message holding a negated errno. The sequence
// number is the one the request carried, which is how a caller tells which request was refused.
TEST(NetlinkMessages, RefusalsCarryMinusErrnoAndTheRequestsSequence) {
  const struct {
    const std::vector<std::uint8_t>& datagram;
    std::int32_t error;
    std::uint32_t sequence;
  } cases[] = {
      {captured::RouteNone, -ENETUNREACH, 5},
      {captured::NeighbourAbsent, -ENOENT, 9},
  };
  for (const auto& c : cases) {
    const auto messages = Decoded(c.datagram);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Kind, TMessageKind::Error);
    EXPECT_EQ(messages[0].Error, c.error);
    EXPECT_EQ(messages[0].Sequence, c.sequence);
    EXPECT_NE(messages[0].Port, 0u);  // a reply goes to the asking socket's port
  }
}

TEST(NetlinkMessages, LinkKeepsItsAddressAmongManyOtherAttributes) {
  const auto messages = Decoded(captured::LinkEthernet);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Kind, TMessageKind::Link);
  EXPECT_EQ(messages[0].Link.Index, 2);
  // Only three flags are compared, so others set on the captured link do not matter. The link must
  // be up, and neither a loopback nor one without ARP.
  EXPECT_EQ(messages[0].Link.Flags & (IFF_UP | IFF_LOOPBACK | IFF_NOARP), static_cast<std::uint32_t>(IFF_UP));
  EXPECT_EQ(messages[0].Link.Address, (std::vector<std::uint8_t>{0x02, 0x4f, 0x53, 0x00, 0x00, 0x01}));
}

TEST(NetlinkMessages, AddressDumpComesInPartsUntilDone) {
  const auto parts = Decoded(captured::AddressDump);
  ASSERT_EQ(parts.size(), 2u);
  for (const auto& m : parts) {
    EXPECT_EQ(m.Kind, TMessageKind::Address);
    // The multi flag marks a message as one part of a longer answer, so a reader has to go on
    // until the Done message, which arrives here in a datagram of its own.
    EXPECT_NE(m.Flags & NLM_F_MULTI, 0);
    EXPECT_TRUE(m.Address.HasLocal);
  }
  EXPECT_EQ(parts[0].Address.Index, 1);
  EXPECT_EQ(parts[0].Address.Local, Address("127.0.0.1"));
  EXPECT_EQ(parts[1].Address.Index, 2);
  EXPECT_EQ(parts[1].Address.Local, Address("10.77.0.1"));

  const auto done = Decoded(captured::AddressDumpDone);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Kind, TMessageKind::Done);
  EXPECT_EQ(done[0].Sequence, 7u);
}

TEST(NetlinkMessages, NeighbourEntriesAndNotifications) {
  const struct {
    const char* name;
    const std::vector<std::uint8_t>& datagram;
    const char* destination;
    std::uint16_t state;
    bool deleted;
    std::vector<std::uint8_t> linkAddress;
  } cases[] = {
      {"reachable", captured::NeighbourReachable, "10.77.0.11", NUD_REACHABLE, false, {0x02, 0x4f, 0x53, 0x00, 0x00, 0x11}},
      {"failed", captured::NotificationFailed, "10.77.0.97", NUD_FAILED, false, {}},
      {"deleting", captured::NotificationDeleting, "10.77.0.12", NUD_FAILED, false, {}},
      {"deleted", captured::NotificationDeleted, "10.77.0.12", NUD_FAILED, true, {}},
  };
  for (const auto& c : cases) {
    const auto messages = Decoded(c.datagram);
    ASSERT_EQ(messages.size(), 1u) << c.name;
    const auto& n = messages[0].Neighbour;
    EXPECT_EQ(messages[0].Kind, TMessageKind::Neighbour) << c.name;
    EXPECT_EQ(n.Index, 2) << c.name;
    EXPECT_TRUE(n.HasDestination) << c.name;
    EXPECT_EQ(n.Destination, Address(c.destination)) << c.name;
    EXPECT_EQ(n.State, c.state) << c.name;
    EXPECT_EQ(n.Deleted, c.deleted) << c.name;
    EXPECT_EQ(n.LinkAddress, c.linkAddress) << c.name;
  }
}

TEST(NetlinkMessages, SeveralMessagesInOneDatagram) {
  // Copied because the second message is appended to it. The decoder has to step from one message
  // to the next by the length in the header, and keep their order.
  std::vector<std::uint8_t> datagram = captured::NotificationFailed;
  datagram.insert(datagram.end(), captured::NeighbourReachable.begin(), captured::NeighbourReachable.end());
  const auto messages = Decoded(datagram);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].Neighbour.State, NUD_FAILED);
  EXPECT_EQ(messages[1].Neighbour.State, NUD_REACHABLE);
}

// Offsets into captured::NeighbourReachable: header 16 bytes, ndmsg 12, then NDA_DST (8 bytes)
// at 28 and NDA_LLADDR (12 bytes with padding) at 36.
TEST(NetlinkMessages, MalformedDatagramsAreRefusedKeepingWhatCameBefore) {
  const auto& good = captured::NeighbourReachable;
  // Each damage edits a fresh copy of the sound message. A length of 8 is less than the 16-byte
  // header; 20 leaves 4 of the 12 bytes of ndmsg; an attribute length of 200 runs past the message
  // and 2 is less than the attribute's own 4-byte header. The error case keeps 18 bytes, so only 2
  // of the 4 that hold the code.
  const struct {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  } cases[] = {
      {"header cut short", [](auto& b) { b.resize(10); }},
      {"length past the datagram", [](auto& b) { PutU32(b, 0, static_cast<std::uint32_t>(b.size() + 4)); }},
      {"length below a header", [](auto& b) { PutU32(b, 0, 8); }},
      {"fixed part cut short", [](auto& b) { PutU32(b, 0, 20); b.resize(20); }},
      {"attribute past its message", [](auto& b) { PutU16(b, 28, 200); }},
      {"attribute shorter than its own header", [](auto& b) { PutU16(b, 28, 2); }},
      {"error message without its code", [](auto& b) { b.resize(18); PutU32(b, 0, 18); PutU16(b, 4, NLMSG_ERROR); }},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> damaged = good;
    c.damage(damaged);
    std::vector<std::uint8_t> datagram = captured::NotificationFailed;  // one sound message first
    datagram.insert(datagram.end(), damaged.begin(), damaged.end());
    std::vector<TMessage> messages;
    EXPECT_FALSE(netlink::DecodeMessages(datagram, messages)) << c.name;
    // Exactly one message: the sound one stays, and the damaged one must not leave a half-filled
    // entry behind it.
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].Neighbour.Destination, Address("10.77.0.97")) << c.name;
  }
}

TEST(NetlinkMessages, AttributesOfAnUnexpectedSizeAreNotBelieved) {
  // NDA_DST of 2 bytes: made from the sound message by shrinking the attribute and moving the
  // link-layer address up.
  std::vector<std::uint8_t> datagram = captured::NeighbourReachable;
  PutU16(datagram, 28, 6);  // rta_len 6: four header bytes and two of address, padded to 8
  const auto messages = Decoded(datagram);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(messages[0].Neighbour.HasDestination);
  // With 6 padded to 8, the next attribute still starts at offset 36, so the link-layer address is
  // read although the destination before it was dropped.
  EXPECT_EQ(messages[0].Neighbour.LinkAddress.size(), 6u);

  // A link-layer address longer than any the kernel has (32 bytes) is dropped.
  std::vector<std::uint8_t> longAddress(captured::NeighbourReachable.begin(), captured::NeighbourReachable.begin() + 36);
  // Four bytes of attribute header and 40 of address. With the 36 bytes kept in front, the message
  // becomes 80 bytes long.
  const std::uint16_t attributeLength = 4 + 40;
  longAddress.resize(36 + attributeLength, 0xab);
  PutU16(longAddress, 36, attributeLength);
  PutU16(longAddress, 38, NDA_LLADDR);
  // The header must state the new length, so that the enlarged attribute lies inside its message;
  // this test is about the address's size, not about a broken length.
  PutU32(longAddress, 0, static_cast<std::uint32_t>(longAddress.size()));
  const auto tooLong = Decoded(longAddress);
  // Only the oversized attribute is lost: the message and its destination remain.
  ASSERT_EQ(tooLong.size(), 1u);
  EXPECT_TRUE(tooLong[0].Neighbour.HasDestination);
  EXPECT_TRUE(tooLong[0].Neighbour.LinkAddress.empty());
}

TEST(NetlinkMessages, OtherFamiliesAndTypesAreLeftAside) {
  // A bridge's forwarding entries come as neighbour messages too.
  std::vector<std::uint8_t> bridge = captured::NeighbourReachable;
  // Offset 16 is the first byte after the netlink header.
  bridge[16] = AF_BRIDGE;  // ndm_family
  std::vector<std::uint8_t> otherType = captured::RouteDirect;
  // Offset 4 holds the message type, right after the 4-byte length.
  PutU16(otherType, 4, RTM_NEWRULE);
  for (const auto* datagram : {&bridge, &otherType}) {
    const auto messages = Decoded(*datagram);
    ASSERT_EQ(messages.size(), 1u);
    // Leaving a message aside is no error: the decode succeeds and the message still takes its
    // place in the list, marked Other.
    EXPECT_EQ(messages[0].Kind, TMessageKind::Other);
  }
}

TEST(NetlinkMessages, IPv6NeighbourRoutesAndAddresses) {
  const auto neighbour = Decoded(captured::Neighbour6Permanent);
  ASSERT_EQ(neighbour.size(), 1u);
  EXPECT_EQ(neighbour[0].Kind, TMessageKind::Neighbour);
  EXPECT_EQ(neighbour[0].Neighbour.Family, AF_INET6);
  EXPECT_EQ(neighbour[0].Neighbour.Index, 3);
  EXPECT_TRUE(neighbour[0].Neighbour.HasDestination);
  EXPECT_EQ(neighbour[0].Neighbour.Destination6, Address6("fd77::11"));
  // The IPv4 field stays zero for an IPv6 neighbour, so Family decides which of the two
  // destinations to read.
  EXPECT_EQ(neighbour[0].Neighbour.Destination, 0u);
  EXPECT_EQ(neighbour[0].Neighbour.State, NUD_PERMANENT);
  EXPECT_EQ(neighbour[0].Neighbour.LinkAddress, (std::vector<std::uint8_t>{0x02, 0x4f, 0x53, 0x00, 0x00, 0x11}));

  const struct {
    const char* name;
    const std::vector<std::uint8_t>& datagram;
    bool viaGateway;
  } routes[] = {{"direct", captured::Route6Direct, false}, {"via gateway", captured::Route6ViaGateway, true}};
  for (const auto& c : routes) {
    const auto messages = Decoded(c.datagram);
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].Kind, TMessageKind::Route) << c.name;
    EXPECT_EQ(messages[0].Route.Family, AF_INET6) << c.name;
    EXPECT_EQ(messages[0].Route.Type, RTN_UNICAST) << c.name;
    EXPECT_EQ(messages[0].Route.OutInterface, 3) << c.name;
    EXPECT_EQ(messages[0].Route.ViaGateway, c.viaGateway) << c.name;
  }

  // An IPv6 address comes as IFA_ADDRESS alone.
  const auto addresses = Decoded(captured::AddressDump6);
  const struct {
    std::int32_t index;
    const char* address;
  } held[] = {{1, "::1"}, {2, "fe80::e886:20ff:fea2:cf3"}, {3, "fd77::1"}, {3, "fe80::4f:53ff:fe10:1"}};
  // Asserted before the loop, which indexes both lists by the same i. The order counts too:
  // interface 3 appears twice, with a different address each time.
  ASSERT_EQ(addresses.size(), std::size(held));
  for (std::size_t i = 0; i < std::size(held); ++i) {
    EXPECT_EQ(addresses[i].Kind, TMessageKind::Address) << held[i].address;
    EXPECT_EQ(addresses[i].Address.Family, AF_INET6) << held[i].address;
    EXPECT_EQ(addresses[i].Address.Index, held[i].index) << held[i].address;
    // HasLocal must be set for these as well, so a reader tests one flag for both families and
    // then picks Local or Local6 by Family.
    EXPECT_TRUE(addresses[i].Address.HasLocal) << held[i].address;
    EXPECT_EQ(addresses[i].Address.Local6, Address6(held[i].address)) << held[i].address;
  }
}

// An IPv6 neighbour's destination is sixteen bytes: four are an IPv4 one's, not believed here.
TEST(NetlinkMessages, AnIPv6NeighbourWithAShortDestinationHasNone) {
  std::vector<std::uint8_t> ipv4Sized = captured::NeighbourReachable;
  // Only the family changes; the destination attribute still holds its four bytes.
  ipv4Sized[16] = AF_INET6;  // ndm_family
  const auto messages = Decoded(ipv4Sized);
  ASSERT_EQ(messages.size(), 1u);
  // The entry is still reported as a neighbour, just without a destination, so code that uses one
  // has to check HasDestination first.
  EXPECT_EQ(messages[0].Kind, TMessageKind::Neighbour);
  EXPECT_FALSE(messages[0].Neighbour.HasDestination);
}
