// What the kernel's unprivileged ICMP socket hands over, put back together as the datagrams a
// raw socket delivers: the echo client must decode both alike.
#include <gtest/gtest.h>

#include "IcmpPackets.h"
#include "IdIcmpClient.h"
#include "IdPingSocket.h"
#include "IdRawHeaders.h"

namespace {

using namespace IcmpPackets;
using IdPingSocket::TIcmpError;

const Address4 kMonitor = {10, 0, 0, 1};
const Address4 kTarget = {10, 0, 0, 5};
const Address4 kRouter = {10, 0, 0, 254};
constexpr std::uint16_t kOwnId = 0x1234;
// It differs from kOwnId, so a message whose identifier was not put back can't pass for one that
// was.
constexpr std::uint16_t kKernelId = 0xBEEF;
constexpr std::uint16_t kSeq = 3489;

// The send time of 500 is the same value KernelEcho puts in its messages. Each test decodes at a
// later tick, and the difference is the round trip it expects: 510 gives 10, 520 gives 20, 530
// gives 30.
TIdEchoRequest Request(TIdIPVersion AVersion, const std::array<std::uint8_t, 16>& ATarget) {
  TIdEchoRequest request;
  request.IPVersion = AVersion;
  request.Target = ATarget;
  request.Identifier = kOwnId;
  request.Sequence = kSeq;
  request.SendTime = 500;
  return request;
}

// An echo message as the kernel sends or delivers it: its own identifier, a valid checksum.
TIdBytes KernelEcho(std::uint8_t AType) {
  TIdBytes message = Echo(AType, kKernelId, kSeq, 500, {'p', 'q', 'r'});
  // The checksum, in bytes 2 and 3, goes in last because it covers the identifier, the sequence
  // and the data.
  IdPutChecksum(&message[2], IdInternetChecksum(message.data(), message.size()));
  return message;
}

// Summing a message together with its own correct checksum gives 0, so no expected checksum has to
// be worked out separately.
bool ChecksumHolds(const TIdBytes& AMessage) { return IdInternetChecksum(AMessage.data(), AMessage.size()) == 0; }

TEST(IdPingSocket, EchoIdentifierIsPutBackWithTheChecksumKeptRight) {
  // Echo reply and request for ICMP (0, 8), then request and reply for ICMPv6 (128, 129).
  // KernelEcho sums the ICMPv6 types without a pseudo-header as well, so the check shows that a
  // sum which held before the identifier changed still holds after it.
  for (std::uint8_t type : {0, 8, 128, 129}) {
    TIdBytes message = KernelEcho(type);
    IdPingSocket::RestoreEchoIdentifier(message.data(), message.size(), kKernelId, kOwnId);
    EXPECT_EQ(IdWire::Get16(&message[4]), kOwnId) << int(type);
    EXPECT_TRUE(ChecksumHolds(message)) << int(type);
  }
  // Each message fails one condition and must come back byte for byte. The first has the bytes EF
  // BE where an echo message keeps its identifier, but is of type 3. The last has type 0 and a
  // complete identifier, but its 7 bytes are one short of the 8-byte ICMP header.
  const struct {
    const char* what;
    TIdBytes message;
  } untouched[] = {
      {"another type", Message(3, 1, {0xEF, 0xBE, 0, 0})},
      {"another identifier", Echo(0, 0x4321, kSeq, 1)},
      {"less than a header", {0, 0, 0, 0, 0xEF, 0xBE, 0}},
  };
  for (const auto& c : untouched) {
    TIdBytes message = c.message;
    IdPingSocket::RestoreEchoIdentifier(message.data(), message.size(), kKernelId, kOwnId);
    EXPECT_EQ(message, c.message) << c.what;
  }
}

TEST(IdPingSocket, EchoReplyGetsTheIpv4HeaderARawSocketWouldShow) {
  TIdBytes reply = KernelEcho(0);
  IdPingSocket::RestoreEchoIdentifier(reply.data(), reply.size(), kKernelId, kOwnId);
  // The filler is not zero, so a header byte that composing leaves unwritten, even one that should
  // be 0, shows up in the comparison below.
  TIdBytes buffer(65535, 0xEE);
  const std::size_t count = IdPingSocket::ComposeIPv4Datagram(buffer, kTarget, kMonitor, 57, reply.data(), reply.size());
  ASSERT_EQ(count, 20 + reply.size());
  const TIdBytes datagram(buffer.begin(), buffer.begin() + count);
  EXPECT_EQ(datagram, [&] {
    TIdBytes expected = IPv4(kTarget, kMonitor, 57, reply);
    // Bytes 10 and 11 hold the IPv4 header checksum, which covers the 20 header bytes and not the
    // ICMP message after them.
    IdPutChecksum(&expected[10], IdInternetChecksum(expected.data(), 20));
    return expected;
  }());
  EXPECT_EQ(IdInternetChecksum(datagram.data(), 20), 0);

  TReplyStatus status;
  std::string replyData;
  // The decoder is given the whole 65535-byte buffer, so only count tells it where the datagram
  // ends.
  ASSERT_TRUE(TIdCustomIcmpClient::DecodeReplyIPv4(buffer, std::uint32_t(count), Request(Id_IPv4, Target(kTarget)),
                                                   510, status, replyData));
  EXPECT_EQ(status.ReplyStatusType(), rsEcho);
  EXPECT_EQ(status.FromIpAddress(), "10.0.0.5");
  EXPECT_EQ(status.ToIpAddress(), "10.0.0.1");
  EXPECT_EQ(status.TimeToLive(), 57);
  // Only the data 'p', 'q', 'r' is counted, not the headers or the send time.
  EXPECT_EQ(status.BytesReceived(), 3);
  EXPECT_EQ(status.MsRoundTripTime(), 10u);
}

TEST(IdPingSocket, ComposedDatagramIsCutToTheBuffer) {
  const TIdBytes reply = KernelEcho(0);
  TIdBytes small(30, 0);
  // The 20-byte header fits whole and leaves room for the first 10 bytes of the ICMP message.
  EXPECT_EQ(IdPingSocket::ComposeIPv4Datagram(small, kTarget, kMonitor, 57, reply.data(), reply.size()), 30u);
  // 0x45 is version 4 with a header length of five 32-bit words, which is 20 bytes.
  EXPECT_EQ(small[0], 0x45);
  EXPECT_EQ(small[20], 0);  // the ICMP message begins after the header
  TIdBytes none;
  EXPECT_EQ(IdPingSocket::ComposeIPv4Datagram(none, kTarget, kMonitor, 57, reply.data(), reply.size()), 0u);
  // Any cut, inside the header too, is the start of the whole datagram, its header unchanged
  // (the full length and checksum).
  TIdBytes whole(65535, 0);
  whole.resize(IdPingSocket::ComposeIPv4Datagram(whole, kTarget, kMonitor, 57, reply.data(), reply.size()));
  // The sizes fall inside the header (12 ends just behind its checksum), on its end, one byte to
  // either side of that, and at the end of the datagram.
  for (const std::size_t size : {std::size_t(1), std::size_t(12), std::size_t(19), std::size_t(20), std::size_t(21),
                                 whole.size() - 1, whole.size()}) {
    TIdBytes cut(size, 0xEE);
    ASSERT_EQ(IdPingSocket::ComposeIPv4Datagram(cut, kTarget, kMonitor, 57, reply.data(), reply.size()), size);
    EXPECT_EQ(cut, TIdBytes(whole.begin(), whole.begin() + std::ptrdiff_t(size))) << "buffer of " << size;
  }
}

TEST(IdPingSocket, IcmpErrorFromTheErrorQueueDecodesAsTheRawSocketsDatagram) {
  const struct {
    TIcmpError error;
    TReplyStatusTypes kind;
    const char* msg;
    std::array<std::uint8_t, 4> word;  // bytes 4-7 of the ICMP error
    const char* redirect;
  } cases[] = {
      {{3, 1, 0}, rsErrorUnreachable, "host unreachable;", {0, 0, 0, 0}, ""},
      {{3, 13, 0}, rsErrorUnreachable, "Communication Administratively Prohibited", {0, 0, 0, 0}, ""},
      {{3, 4, 1400}, rsErrorUnreachable, "Fragmentation Needed and Don't Fragment was Set", {0, 0, 0x05, 0x78}, ""},
      {{5, 1, 0x0A0000FD}, rsRedirect, "Redirect datagrams for the Host.", {10, 0, 0, 253}, "10.0.0.253"},
      {{11, 0, 0}, rsErrorTTLExceeded, "time to live exceeded in transit", {0, 0, 0, 0}, ""},
      {{12, 0, 20}, rsErrorParameter, "Parameter Problem (offset 20)", {20, 0, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.error.Type) + "/" + std::to_string(c.error.Code);
    // The error queue gives the quoted ICMP message with the kernel's identifier.
    TIdBytes quoted = KernelEcho(8);
    IdPingSocket::RestoreEchoIdentifier(quoted.data(), quoted.size(), kKernelId, kOwnId);
    TIdBytes buffer(65535, 0);
    const std::size_t count = IdPingSocket::ComposeIPv4Error(buffer, c.error, kRouter, kMonitor, 62, kTarget, 128,
                                                             quoted.data(), quoted.size());
    // Outer IPv4 header, ICMP error header, quoted IPv4 header, then the quoted echo request.
    ASSERT_EQ(count, 20u + 8 + 20 + quoted.size()) << what;
    // The ICMP checksum starts behind the outer header and runs to the end, so it also covers the
    // quoted datagram.
    const TIdBytes icmp(buffer.begin() + 20, buffer.begin() + count);
    EXPECT_TRUE(ChecksumHolds(icmp)) << what;
    EXPECT_EQ(TIdBytes(icmp.begin() + 4, icmp.begin() + 8), TIdBytes(c.word.begin(), c.word.end())) << what;
    // The quoted header starts at 28, behind 20 bytes of outer header and 8 of ICMP header.
    EXPECT_EQ(IdInternetChecksum(&buffer[28], 20), 0) << what;  // the quoted header's own checksum

    TReplyStatus status;
    std::string replyData;
    ASSERT_TRUE(TIdCustomIcmpClient::DecodeReplyIPv4(buffer, std::uint32_t(count), Request(Id_IPv4, Target(kTarget)),
                                                     520, status, replyData))
        << what;
    EXPECT_EQ(status.ReplyStatusType(), c.kind) << what;
    EXPECT_EQ(status.Msg(), c.msg) << what;
    // The sender is the router that reported the error, not the target the request was addressed
    // to.
    EXPECT_EQ(status.FromIpAddress(), "10.0.0.254") << what;
    EXPECT_EQ(status.ToIpAddress(), "10.0.0.1") << what;
    EXPECT_EQ(status.TimeToLive(), 62) << what;
    EXPECT_EQ(status.SequenceId(), kSeq) << what;
    EXPECT_EQ(status.MsRoundTripTime(), 20u) << what;
    EXPECT_EQ(status.RedirectTo(), c.redirect) << what;
  }
}

TEST(IdPingSocket, Icmp6ErrorFromTheErrorQueueDecodesAsTheRawSocketsMessage) {
  const Address6 monitor = {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Address6 target = {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11};
  const Address6 router = {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfe};
  const struct {
    // The third value is the MTU for type 2 and the offset for type 4, where 40 points just past
    // the quoted IPv6 header.
    TIcmpError error;
    TReplyStatusTypes kind;
    const char* msg;
  } cases[] = {
      {{1, 1, 0}, rsErrorUnreachable, "Communication Administratively Prohibited"},
      {{1, 3, 0}, rsErrorUnreachable, "host unreachable;"},
      {{2, 0, 1280}, rsErrorPacketTooBig, "Packet Too Big (MTU = 1280)"},
      {{3, 0, 0}, rsErrorTTLExceeded, "hop limit exceeded in transit"},
      {{4, 1, 40}, rsErrorParameter, "unrecognized Next Header type encountered (offset 40)"},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.error.Type) + "/" + std::to_string(c.error.Code);
    TIdBytes quoted = KernelEcho(128);
    IdPingSocket::RestoreEchoIdentifier(quoted.data(), quoted.size(), kKernelId, kOwnId);
    TIdBytes buffer(65535, 0);
    const std::size_t count =
        IdPingSocket::ComposeIPv6Error(buffer, c.error, router, monitor, target, 64, quoted.data(), quoted.size());
    // No outer header is counted here: the message begins with the ICMPv6 header, followed by the
    // 40-byte quoted IPv6 header and the echo request.
    ASSERT_EQ(count, 8u + 40 + quoted.size()) << what;
    // Unlike ICMP's, this checksum also covers a pseudo-header, so the router and monitor
    // addresses have to be the ones the message was composed with.
    EXPECT_EQ(IdIcmp6Checksum(router.data(), monitor.data(), buffer.data(), count), 0) << what;

    // With no IPv6 header in the buffer, the addresses and hop limit reach the decoder through
    // this object. The texts are the router and monitor addresses from above.
    TIdPacketInfo packet;
    packet.SetSourceIP("fd77::fe");
    packet.SetDestIP("fd77::1");
    packet.SetTTL(63);
    TReplyStatus status;
    ASSERT_TRUE(TIdCustomIcmpClient::DecodeReplyIPv6(buffer, std::uint32_t(count), packet, Request(Id_IPv6, target),
                                                     530, status))
        << what;
    EXPECT_EQ(status.ReplyStatusType(), c.kind) << what;
    EXPECT_EQ(status.Msg(), c.msg) << what;
    EXPECT_EQ(status.SequenceId(), kSeq) << what;
    EXPECT_EQ(status.MsRoundTripTime(), 30u) << what;
    EXPECT_EQ(status.BytesReceived(), 3) << what;
  }
}

}  // namespace
