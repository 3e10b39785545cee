// The echo client's decoders fed crafted datagrams: which datagram answers the request (by
// identifier, sequence number and sender, or by the request an error quotes), what the report
// then says for every type and code, and that everything else is skipped untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IcmpPackets.h"
#include "IdIcmpClient.h"

namespace {

using namespace IcmpPackets;

// Matching looks at the sender of a reply and at the destination of a quoted request. kOther
// differs from kTarget in the last byte alone, so a partial comparison would let it through.
// kRouter is a third address, used where an error comes from somewhere other than the target.
const Address4 kMonitor = {10, 0, 0, 1};
const Address4 kTarget = {10, 0, 0, 5};
const Address4 kRouter = {10, 0, 0, 254};
const Address4 kOther = {10, 0, 0, 6};
// The two bytes of each value differ (3489 is 0x0DA1), so a decoder that swapped them would find
// no match.
constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 3489;
constexpr std::uint64_t kSendTime = 1000;
// 1042 - 1000 gives the round trip of 42 expected below, whether the send time is read from the
// datagram or from the request. Only a test that changes the echoed time can tell the two sources
// apart.
constexpr std::uint64_t kNow = 1042;

// The pending request that datagrams are matched against. Each call returns a fresh copy, so a
// test may change the target or scope without affecting others.
TIdEchoRequest Request4() {
  TIdEchoRequest request;
  request.IPVersion = Id_IPv4;
  request.Target = Target(kTarget);
  request.Identifier = kId;
  request.Sequence = kSeq;
  request.SendTime = kSendTime;
  return request;
}

TIdBytes Prefix(const TIdBytes& ABytes, std::size_t ALength) {
  // The min keeps the end iterator inside the array, so a length past the end yields the whole
  // array.
  return TIdBytes(ABytes.begin(), ABytes.begin() + std::min(ALength, ABytes.size()));
}

// Type 8 is the ICMPv4 echo request. Its layout is 8 bytes of header, 8 bytes of send time, then
// the payload, so it is 16 bytes long without one. The lengths expected below rest on this.
TIdBytes OurRequest4(const TIdBytes& APayload = {}) { return Echo(8, kId, kSeq, kSendTime, APayload); }

// The answer of the target to our request, as a raw socket delivers it.
TIdBytes Answer4(const TIdBytes& APayload = {}, const TIdBytes& AOptions = {}) {
  // Type 0 is the echo reply. Its TTL of 57 differs from the 63 of errors and the 127 of quoted
  // requests, so a TTL taken from the wrong header shows up in the status.
  return IPv4(kTarget, kMonitor, 57, Echo(0, kId, kSeq, kSendTime, APayload), AOptions);
}

// An ICMP error from AFrom quoting AQuoted (an IPv4 datagram), cut to AQuoteLength bytes.
TIdBytes Error4(std::uint8_t AType, std::uint8_t ACode, const TIdBytes& AQuoted, std::array<std::uint8_t, 4> ARest = {},
                const Address4& AFrom = kRouter, std::size_t AQuoteLength = 1000) {
  // The quote is cut before it is wrapped, so the outer datagram stays well formed and only the
  // quoted part is short. The default of 1000 exceeds the 36 bytes of QuotedRequest4, which
  // therefore stays whole. ARest fills the four bytes after the checksum, where a redirect carries
  // its gateway and a parameter problem its offset.
  const TIdBytes quote(AQuoted.begin(), AQuoted.begin() + std::min(AQuoteLength, AQuoted.size()));
  return IPv4(AFrom, kMonitor, 63, Message(AType, ACode, ARest, quote));
}

// 20 bytes of IPv4 header and 16 of request make 36, so cutting the quote at 28 leaves the ICMP
// header without the send time.
TIdBytes QuotedRequest4() { return IPv4(kMonitor, kTarget, 127, OurRequest4()); }

// Keeps the verdict together with both outputs, so that a test can also inspect the outputs after
// a datagram was refused.
struct Decoded {
  bool answered;
  TReplyStatus status;
  std::string replyData;
};

Decoded Decode4(const TIdBytes& ADatagram, const TIdEchoRequest& ARequest = Request4()) {
  // Both outputs start with a marker text. If the decoder wrote to either before it had decided
  // that the datagram is the answer, the marker would be gone.
  Decoded result{false, {}, "untouched"};
  result.status.SetMsg("untouched");
  result.answered = TIdCustomIcmpClient::DecodeReplyIPv4(ADatagram, std::uint32_t(ADatagram.size()), ARequest, kNow,
                                                         result.status, result.replyData);
  return result;
}

TEST(IdIcmpDecodeIPv4, TheTargetsEchoReplyIsTheAnswer) {
  const Decoded decoded = Decode4(Answer4());
  ASSERT_TRUE(decoded.answered);
  // The count leaves out the echoed send time: 36 bytes less 20 of IP header, 8 of ICMP header and
  // 8 of send time is 0.
  EXPECT_EQ(Describe(decoded.status),
            "kind 0, Msg \"Echo\", from 10.0.0.5, to 10.0.0.1, type 0, code 0, seq 3489, rtt 42, ttl 57, bytes 0, "
            "redirect \"\", packet 0, host \"\"");
  const TIdBytes sendTime = {0xE8, 0x03, 0, 0, 0, 0, 0, 0};  // 1000, least significant byte first
  // Unlike the byte count, the reply data begins with the send time, so it is not empty even for a
  // reply without payload.
  EXPECT_EQ(decoded.replyData, BytesToEightBitText(sendTime.data(), sendTime.size()));
}

// Addresses in dotted decimal, each byte with the digits it needs; the decoder that skips the
// reply's data says the same of the answer.
TEST(IdIcmpDecodeIPv4, AddressesAreDottedDecimalWithEitherDecoder) {
  // The bytes sit on the edges between one, two and three digits: 9 and 10, 99 and 100, 199 and
  // 200.
  const struct {
    Address4 from, to;
    const char* fromText;
    const char* toText;
  } cases[] = {
      {{0, 9, 10, 99}, {100, 199, 200, 255}, "0.9.10.99", "100.199.200.255"},
      {{255, 255, 255, 255}, {1, 0, 20, 109}, "255.255.255.255", "1.0.20.109"},
  };
  for (const auto& c : cases) {
    TIdEchoRequest request = Request4();
    // The sender must equal the request's target or the reply is skipped, so the target follows
    // each case. The destination is free: it is reported but does not take part in matching.
    request.Target = Target(c.from);
    const TIdBytes answer = IPv4(c.from, c.to, 57, Echo(0, kId, kSeq, kSendTime, {}));
    const Decoded decoded = Decode4(answer, request);
    ASSERT_TRUE(decoded.answered) << c.fromText;
    EXPECT_EQ(decoded.status.FromIpAddress(), c.fromText);
    EXPECT_EQ(decoded.status.ToIpAddress(), c.toText);
    TReplyStatus alone;
    // This overload takes no string for the reply data. Comparing the full descriptions keeps the
    // two overloads from drifting apart.
    ASSERT_TRUE(TIdCustomIcmpClient::DecodeReplyIPv4(answer, std::uint32_t(answer.size()), request, kNow, alone));
    EXPECT_EQ(Describe(alone), Describe(decoded.status)) << c.fromText;
  }
}

TEST(IdIcmpDecodeIPv4, PayloadAndIpOptionsAreCountedFromTheRealHeaderLength) {
  const TIdBytes payload = {'a', 'b', 0xE9};
  const TIdBytes options = {1, 1, 1, 0};  // NOP NOP NOP end: a 24-byte header
  // Runs once with a 20-byte and once with a 24-byte header. A decoder that assumed 20 would take
  // the four option bytes for the start of the ICMP message and find neither identifier nor
  // sequence number in place.
  for (const TIdBytes& headerOptions : {TIdBytes{}, options}) {
    const Decoded decoded = Decode4(Answer4(payload, headerOptions));
    ASSERT_TRUE(decoded.answered) << headerOptions.size();
    EXPECT_EQ(decoded.status.BytesReceived(), 3);
    // Reply data is text in which each byte becomes the UTF-8 form of the character with that
    // code: 0xE9 turns into C3 A9, and the 0xE8 that starts the send time into C3 A8. The explicit
    // length of 12 is needed because the literal contains zero bytes, and the replace then widens
    // the first byte.
    EXPECT_EQ(decoded.replyData, std::string("\xE8\x03\0\0\0\0\0\0ab\xC3\xA9", 12).replace(0, 1, "\xC3\xA8"));
  }
}

TEST(IdIcmpDecodeIPv4, ReplyDataEndsWithTheDatagramRead) {
  TIdBytes buffer = Answer4({'x', 'y'});
  // Taken before the resize: 20 + 16 + 2 = 38 bytes. The buffer then grows to 65535, as a reused
  // receive buffer would be, and only this length tells where the datagram ends.
  const std::uint32_t length = std::uint32_t(buffer.size());
  buffer.resize(65535, 'Z');  // what lies beyond the datagram read is not part of it
  Decoded result{false, {}, {}};
  ASSERT_TRUE(TIdCustomIcmpClient::DecodeReplyIPv4(buffer, length, Request4(), kNow, result.status, result.replyData));
  EXPECT_EQ(result.replyData.substr(result.replyData.size() - 2), "xy");
  EXPECT_EQ(result.status.BytesReceived(), 2);
  // A length beyond the buffer is cut to it.
  const TIdBytes exact = Answer4();
  // The datagram has 36 bytes. Taking 5000 at its word would read past the end of the vector and
  // report 4964 bytes instead of 0.
  ASSERT_TRUE(TIdCustomIcmpClient::DecodeReplyIPv4(exact, 5000, Request4(), kNow, result.status, result.replyData));
  EXPECT_EQ(result.status.BytesReceived(), 0);
}

TEST(IdIcmpDecodeIPv4, DatagramsThatAreNotTheAnswerAreSkippedUntouched) {
  TIdBytes notIcmp = Answer4();
  // Byte 9 of an IPv4 header is the protocol. ICMP is 1, and 17 is UDP.
  notIcmp[9] = 17;
  TIdBytes version6 = Answer4();
  // The high half of the first byte is the IP version and the low half the header length in 4-byte
  // words. 0x65 keeps the length of 20 and changes the version to 6.
  version6[0] = 0x65;
  TIdBytes shortNibble = Answer4();
  // Four words make 16 bytes, less than the fixed part of the header. Accepting this would put the
  // ICMP message inside the addresses.
  shortNibble[0] = 0x44;
  TIdBytes quotedNotIcmp = QuotedRequest4();
  // Protocol 6 is TCP. The outer datagram remains valid ICMP, so the check has to be made on the
  // quoted header as well.
  quotedNotIcmp[9] = 6;
  TIdBytes quotedShortNibble = QuotedRequest4();
  // Two words, a claimed quoted header of 8 bytes.
  quotedShortNibble[0] = 0x42;
  // Eight option bytes give a header of 28, and 4 bytes follow it. The 32 bytes in total would
  // pass a check against 20 + 8, so the room for an ICMP header must be measured from the real
  // header length.
  const TIdBytes optionsCutShort = IPv4(kTarget, kMonitor, 57, {0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 0});

  // Each case breaks one condition of a valid answer, so a missing check points to its own line.
  // The cuts are exact: a quote of 27 bytes holds 20 of header and 7 of request, one short of the
  // end of the sequence number, whereas 28 would be accepted. The loopback case has the right
  // sender, identifier and sequence number and is told apart by its type alone.
  const struct {
    const char* what;
    TIdBytes datagram;
  } cases[] = {
      {"an empty read", {}},
      {"less than an IPv4 header", Prefix(Answer4(), 19)},
      {"a header and half an ICMP header", Prefix(Answer4(), 24)},
      {"options leaving no ICMP header", optionsCutShort},
      {"not IPv4", version6},
      {"a header length below 20", shortNibble},
      {"not ICMP", notIcmp},
      {"another identifier", IPv4(kTarget, kMonitor, 57, Echo(0, kId + 1, kSeq, kSendTime))},
      {"another sequence number", IPv4(kTarget, kMonitor, 57, Echo(0, kId, kSeq + 1, kSendTime))},
      {"another device's late reply", IPv4(kOther, kMonitor, 57, Echo(0, kId, kSeq, kSendTime))},
      {"our own request over loopback", IPv4(kTarget, kMonitor, 128, OurRequest4())},
      {"a timestamp reply", IPv4(kTarget, kMonitor, 57, Echo(14, kId, kSeq, kSendTime))},
      {"a timestamp request", IPv4(kTarget, kMonitor, 57, Echo(13, kId, kSeq, kSendTime))},
      {"a router advertisement", IPv4(kRouter, kMonitor, 1, Message(9, 0, {1, 0, 0, 30}, TIdBytes(8, 0)))},
      {"a type outside the table", IPv4(kTarget, kMonitor, 57, Echo(200, kId, kSeq, kSendTime))},
      {"another program's larger echo reply", IPv4(kTarget, kMonitor, 57, Echo(0, 7, 1, 5, TIdBytes(1400, 'p')))},
      {"an error quoting a request to another host",
       Error4(3, 1, IPv4(kMonitor, kOther, 127, OurRequest4()))},
      {"an error quoting another identifier",
       Error4(3, 1, IPv4(kMonitor, kTarget, 127, Echo(8, kId + 1, kSeq, kSendTime)))},
      {"an error quoting another sequence number",
       Error4(11, 0, IPv4(kMonitor, kTarget, 127, Echo(8, kId, kSeq - 1, kSendTime)))},
      {"an error quoting an echo reply", Error4(3, 3, IPv4(kMonitor, kTarget, 127, Echo(0, kId, kSeq, kSendTime)))},
      {"an error quoting a datagram that is not ICMP", Error4(3, 3, quotedNotIcmp)},
      {"an error quoting a header length below 20", Error4(3, 1, quotedShortNibble)},
      {"an error whose quote stops inside the quoted header", Error4(3, 1, QuotedRequest4(), {}, kRouter, 19)},
      {"an error whose quote stops before the sequence number", Error4(3, 1, QuotedRequest4(), {}, kRouter, 27)},
      {"an error quoting nothing", Error4(3, 1, {})},
  };
  for (const auto& c : cases) {
    const Decoded decoded = Decode4(c.datagram);
    EXPECT_FALSE(decoded.answered) << c.what;
    EXPECT_EQ(decoded.status.Msg(), "untouched") << c.what;
    EXPECT_EQ(decoded.replyData, "untouched") << c.what;
  }
}

TEST(IdIcmpDecodeIPv4, AnErrorQuotingOurRequestIsTheAnswerWithItsKindAndText) {
  // The type alone picks the kind, and the code refines the text. A code just past the last known
  // one, such as 3/16 or 5/4, is still an answer: it keeps the kind of its type and gets a text
  // naming both numbers. For types such as 12, 15 or 35 no code is needed to choose the text.
  const struct {
    std::uint8_t type, code;
    TReplyStatusTypes kind;
    const char* msg;
  } cases[] = {
      {3, 0, rsErrorUnreachable, "net unreachable;"},
      {3, 1, rsErrorUnreachable, "host unreachable;"},
      {3, 2, rsErrorUnreachable, "protocol unreachable;"},
      {3, 3, rsErrorUnreachable, "port unreachable;"},
      {3, 4, rsErrorUnreachable, "Fragmentation Needed and Don't Fragment was Set"},
      {3, 5, rsErrorUnreachable, "Source Route Failed"},
      {3, 6, rsErrorUnreachable, "Destination Network Unknown"},
      {3, 7, rsErrorUnreachable, "Destination Host Unknown"},
      {3, 8, rsErrorUnreachable, "Source Host Isolated"},
      {3, 9, rsErrorUnreachable, "Communication with Destination Network is Administratively Prohibited"},
      {3, 10, rsErrorUnreachable, "Communication with Destination Host is Administratively Prohibited"},
      {3, 11, rsErrorUnreachable, "Destination Network Unreachable for Type of Service"},
      {3, 12, rsErrorUnreachable, "Destination Host Unreachable for Type of Service"},
      {3, 13, rsErrorUnreachable, "Communication Administratively Prohibited"},
      {3, 14, rsErrorUnreachable, "Host Precedence Violation"},
      {3, 15, rsErrorUnreachable, "Precedence cutoff in effect"},
      {3, 16, rsErrorUnreachable, "Unknown ICMP message (type 3, code 16)"},
      {4, 0, rsSourceQuench, "Source Quench Message"},
      {5, 0, rsRedirect, "Redirect datagrams for the Network."},
      {5, 1, rsRedirect, "Redirect datagrams for the Host."},
      {5, 2, rsRedirect, "Redirect datagrams for the Type of Service and Network."},
      {5, 3, rsRedirect, "Redirect datagrams for the Type of Service and Host."},
      {5, 4, rsRedirect, "Unknown ICMP message (type 5, code 4)"},
      {11, 0, rsErrorTTLExceeded, "time to live exceeded in transit"},
      {11, 1, rsErrorTTLExceeded, "fragment reassembly time exceeded."},
      {12, 0, rsErrorParameter, "Parameter Problem (offset 22)"},
      {12, 1, rsErrorParameter, "Parameter Problem (offset 22)"},
      {15, 0, rsInfoRequest, "Information Request"},
      {16, 0, rsInfoRequest, "Information Request"},
      {17, 0, rsAddressMaskRequest, "Address Mask Request"},
      {18, 0, rsAddressMaskRequest, "Address Mask Request"},
      {30, 0, rsTraceRoute, "Outbound Packet successfully forwarded"},
      {30, 1, rsTraceRoute, "No route for Outbound Packet; packet discarded"},
      {31, 0, rsErrorDatagramConversion, "Unknown/unspecified error"},
      {31, 1, rsErrorDatagramConversion, "Don't Convert option present"},
      {31, 2, rsErrorDatagramConversion, "Unknown mandatory option present"},
      {31, 3, rsErrorDatagramConversion, "Known unsupported option present"},
      {31, 4, rsErrorDatagramConversion, "Unsupported transport protocol"},
      {31, 5, rsErrorDatagramConversion, "Overall length exceeded"},
      {31, 6, rsErrorDatagramConversion, "IP header length exceeded"},
      {31, 7, rsErrorDatagramConversion, "Transport protocol > 255"},
      {31, 8, rsErrorDatagramConversion, "Port conversion out of range"},
      {31, 9, rsErrorDatagramConversion, "Transport header length exceeded"},
      {31, 10, rsErrorDatagramConversion, "32 Bit Rollover missing and ACK set"},
      {31, 11, rsErrorDatagramConversion, "Unknown mandatory transport option present"},
      {31, 12, rsErrorDatagramConversion, "Unknown ICMP message (type 31, code 12)"},
      {32, 0, rsMobileHostRedir, "Mobile Host Redirect"},
      {33, 0, rsIPv6WhereAreYou, "IPv6 Where-Are-You"},
      {34, 0, rsIPv6IAmHere, "IPv6 I-Am-Here"},
      {35, 0, rsMobileHostReg, "Mobile Host Registration"},
      {36, 0, rsMobileHostReg, "Mobile Host Registration"},
      {39, 0, rsSKIP, "SKIP"},
      {40, 0, rsErrorSecurityFailure, "Bad SPI"},
      {40, 1, rsErrorSecurityFailure, "Authentication Failed"},
      {40, 2, rsErrorSecurityFailure, "Decompression Failed"},
      {40, 3, rsErrorSecurityFailure, "Decryption Failed"},
      {40, 4, rsErrorSecurityFailure, "Need Authentication"},
      {40, 5, rsErrorSecurityFailure, "Need Authorization"},
      {40, 6, rsErrorSecurityFailure, "Unknown ICMP message (type 40, code 6)"},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.type) + "/" + std::to_string(c.code);
    // The first of the four bytes is the offset that the two type 12 rows expect in their text,
    // 22. The other rows show that it does not leak into theirs.
    const Decoded decoded = Decode4(Error4(c.type, c.code, QuotedRequest4(), {22, 0, 0, 0}));
    ASSERT_TRUE(decoded.answered) << what;
    EXPECT_EQ(decoded.status.ReplyStatusType(), c.kind) << what;
    EXPECT_EQ(decoded.status.Msg(), c.msg) << what;
    EXPECT_EQ(decoded.status.MsgType(), c.type) << what;
    EXPECT_EQ(decoded.status.MsgCode(), c.code) << what;
    // The address and TTL come from the outer header, so they are the router's. The target appears
    // only in the quote, where it serves for matching.
    EXPECT_EQ(decoded.status.FromIpAddress(), "10.0.0.254") << what;
    EXPECT_EQ(decoded.status.ToIpAddress(), "10.0.0.1") << what;
    EXPECT_EQ(decoded.status.SequenceId(), kSeq) << what;
    EXPECT_EQ(decoded.status.TimeToLive(), 63) << what;
    EXPECT_EQ(decoded.status.BytesReceived(), 36) << what;  // the quoted header and request
    EXPECT_EQ(decoded.status.MsRoundTripTime(), 42u) << what;
    EXPECT_EQ(decoded.replyData, "") << what;
  }
}

TEST(IdIcmpDecodeIPv4, RedirectNamesItsGatewayAndOtherAnswersNone) {
  // The gateway travels in the four bytes that follow the checksum, in address order.
  Decoded redirect = Decode4(Error4(5, 1, QuotedRequest4(), {192, 168, 7, 1}));
  ASSERT_TRUE(redirect.answered);
  EXPECT_EQ(redirect.status.RedirectTo(), "192.168.7.1");

  TReplyStatus status;
  status.SetRedirectTo("stale");
  std::string replyData;
  // Carries the same four bytes as the redirect above, but type 3 gives them no such meaning. The
  // field must also be cleared rather than skipped, because a caller may pass a status that still
  // holds an earlier answer.
  const TIdBytes unreachable = Error4(3, 1, QuotedRequest4(), {192, 168, 7, 1});
  ASSERT_TRUE(TIdCustomIcmpClient::DecodeReplyIPv4(unreachable, std::uint32_t(unreachable.size()), Request4(), kNow,
                                                   status, replyData));
  EXPECT_EQ(status.RedirectTo(), "");
}

TEST(IdIcmpDecodeIPv4, RoundTripTimeComesFromTheEchoedSendTimeOrElseFromTheRequest) {
  // The echoed send time, when it lies within the bytes read.
  const Decoded echoed = Decode4(IPv4(kTarget, kMonitor, 57, Echo(0, kId, kSeq, 1030)));
  EXPECT_EQ(echoed.status.MsRoundTripTime(), 12u);
  // A router that quotes only 8 bytes of our request leaves out its send time.
  const Decoded shortQuote = Decode4(Error4(11, 0, QuotedRequest4(), {}, kRouter, 28));
  ASSERT_TRUE(shortQuote.answered);
  EXPECT_EQ(shortQuote.status.MsRoundTripTime(), 42u);
  EXPECT_EQ(shortQuote.status.BytesReceived(), 28);
  // Ticks are counted modulo 2^64 and reduced to 32 bits.
  TIdEchoRequest request = Request4();
  // This send time is 2^64 - 16 and the clock then reads 5, so the unsigned difference wraps to 16
  // + 5 = 21. A signed or saturating subtraction would break this.
  const TIdBytes wrapped = IPv4(kTarget, kMonitor, 57, Echo(0, kId, kSeq, 0xFFFFFFFFFFFFFFF0ull));
  TReplyStatus status;
  std::string replyData;
  ASSERT_TRUE(TIdCustomIcmpClient::DecodeReplyIPv4(wrapped, std::uint32_t(wrapped.size()), request, 5, status,
                                                   replyData));
  EXPECT_EQ(status.MsRoundTripTime(), 21u);
}

TEST(IdIcmpDecodeIPv4, AnEchoReplyCutShortIsStillTheAnswer) {
  // Identifier and sequence number are there, the send time is not.
  const TIdBytes full = Answer4();
  // 20 bytes of IP header and 8 of ICMP header. The payload count must stop at 0 here: subtracting
  // the 8 bytes of send time unchecked would make it negative or wrap.
  const TIdBytes cut(full.begin(), full.begin() + 28);
  const Decoded decoded = Decode4(cut);
  ASSERT_TRUE(decoded.answered);
  EXPECT_EQ(decoded.status.BytesReceived(), 0);
  EXPECT_EQ(decoded.status.MsRoundTripTime(), 42u);
  EXPECT_EQ(decoded.replyData, "");
}

// ---------------------------------------------------------------------------- IPv6

const Address6 kMonitor6 = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// Target and other device again differ only in their last byte, so all 16 have to be compared.
const Address6 kTarget6 = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
const Address6 kOther6 = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6};

TIdEchoRequest Request6() {
  TIdEchoRequest request = Request4();
  request.IPVersion = Id_IPv6;
  // Replaces the IPv4 target. Identifier, sequence number and send time stay those of Request4, so
  // the same constants serve both families.
  request.Target = kTarget6;
  return request;
}

// A raw ICMPv6 socket delivers the message without its IPv6 header, so the addresses and the hop
// limit reach the decoder in this separate record, here with the addresses as text.
TIdPacketInfo Packet6(const std::string& ASource = "fd00::5") {
  TIdPacketInfo packet;
  packet.SetSourceIP(ASource);
  packet.SetSourceIPVersion(Id_IPv6);
  packet.SetDestIP("fd00::1");
  packet.SetDestIPVersion(Id_IPv6);
  packet.SetTTL(61);
  return packet;
}

Decoded Decode6(const TIdBytes& AMessage, const TIdPacketInfo& APacket = Packet6()) {
  // This decoder returns no reply data, so replyData stays empty and only the message text serves
  // as the marker.
  Decoded result{false, {}, {}};
  result.status.SetMsg("untouched");
  result.answered = TIdCustomIcmpClient::DecodeReplyIPv6(AMessage, std::uint32_t(AMessage.size()), APacket,
                                                         Request6(), kNow, result.status);
  return result;
}

// Type 128 is the ICMPv6 echo request. With 40 bytes of IPv6 header the quote has 56 bytes.
TIdBytes QuotedRequest6() { return IPv6(kMonitor6, kTarget6, Echo(128, kId, kSeq, kSendTime)); }

TEST(IdIcmpDecodeIPv6, TheTargetsEchoReplyIsTheAnswer) {
  const Decoded decoded = Decode6(Echo(129, kId, kSeq, kSendTime, {1, 2, 3}));
  ASSERT_TRUE(decoded.answered);
  // Type 129 is the ICMPv6 echo reply. The message has 8 + 8 + 3 = 19 bytes, and as with IPv4 only
  // the 3 after the send time are counted.
  EXPECT_EQ(Describe(decoded.status),
            "kind 0, Msg \"Echo\", from fd00::5, to fd00::1, type 129, code 0, seq 3489, rtt 42, ttl 61, bytes 3, "
            "redirect \"\", packet 0, host \"\"");
}

TEST(IdIcmpDecodeIPv6, MessagesThatAreNotTheAnswerAreSkippedUntouched) {
  TIdBytes notIcmp6 = QuotedRequest6();
  // Byte 6 of an IPv6 header names the next header. ICMPv6 is 58, and 17 is UDP.
  notIcmp6[6] = 17;
  TIdBytes version4 = QuotedRequest6();
  // The high half of the first byte is the version, here 4 instead of 6.
  version4[0] = 0x40;
  // Six bytes hold the identifier but no sequence number. The sender that is no address has nine
  // characters with a zero byte after "fd00::5": a parser that stopped at the zero would see the
  // target and accept it. The cut at 55 is 8 + 40 + 7, one byte short of the end of the quoted
  // sequence number.
  const struct {
    const char* what;
    TIdBytes message;
    TIdPacketInfo packet;
  } cases[] = {
      {"an empty read", {}, Packet6()},
      {"half an ICMPv6 header", {129, 0, 0, 0, 0x34, 0x12}, Packet6()},
      {"another identifier", Echo(129, kId + 1, kSeq, kSendTime), Packet6()},
      {"another sequence number", Echo(129, kId, kSeq + 1, kSendTime), Packet6()},
      {"another device's late reply", Echo(129, kId, kSeq, kSendTime), Packet6("fd00::6")},
      {"a sender that is no address", Echo(129, kId, kSeq, kSendTime), Packet6(std::string("fd00::5\0x", 9))},
      {"our own request over loopback", Echo(128, kId, kSeq, kSendTime), Packet6()},
      {"a neighbour solicitation", Message(135, 0, {}, TIdBytes(16, 0)), Packet6()},
      {"a router advertisement", Message(134, 0, {64, 0, 7, 8}, TIdBytes(8, 0)), Packet6()},
      {"an error quoting a request to another host",
       Message(1, 3, {}, IPv6(kMonitor6, kOther6, Echo(128, kId, kSeq, kSendTime))), Packet6()},
      {"an error quoting another identifier",
       Message(1, 3, {}, IPv6(kMonitor6, kTarget6, Echo(128, kId + 1, kSeq, kSendTime))), Packet6()},
      {"an error quoting another sequence number",
       Message(3, 0, {}, IPv6(kMonitor6, kTarget6, Echo(128, kId, 1, kSendTime))), Packet6()},
      {"an error quoting an echo reply",
       Message(1, 3, {}, IPv6(kMonitor6, kTarget6, Echo(129, kId, kSeq, kSendTime))), Packet6()},
      {"an error quoting a packet that is not ICMPv6", Message(1, 3, {}, notIcmp6), Packet6()},
      {"an error quoting a packet that is not IPv6", Message(1, 3, {}, version4), Packet6()},
      {"an error whose quote stops before the sequence number",
       Prefix(Message(1, 3, {}, QuotedRequest6()), 55), Packet6()},
  };
  for (const auto& c : cases) {
    const Decoded decoded = Decode6(c.message, c.packet);
    EXPECT_FALSE(decoded.answered) << c.what;
    EXPECT_EQ(decoded.status.Msg(), "untouched") << c.what;
  }
}

TEST(IdIcmpDecodeIPv6, AnErrorQuotingOurRequestIsTheAnswerWithItsKindAndText) {
  // As with IPv4, an unknown code keeps the kind of its type. An unknown type can be an answer
  // too: type 5 gets the general rsError, since its quote matches the request.
  const struct {
    std::uint8_t type, code;
    TReplyStatusTypes kind;
    const char* msg;
  } cases[] = {
      {1, 0, rsErrorUnreachable, "no route to destination"},
      {1, 1, rsErrorUnreachable, "Communication Administratively Prohibited"},
      {1, 2, rsErrorUnreachable, "beyond scope of source address"},
      {1, 3, rsErrorUnreachable, "host unreachable;"},
      {1, 4, rsErrorUnreachable, "port unreachable;"},
      {1, 5, rsErrorUnreachable, "source address failed ingress/egress policy"},
      {1, 6, rsErrorUnreachable, "reject route to destination"},
      {1, 7, rsErrorUnreachable, "Unknown ICMPv6 message (type 1, code 7)"},
      {2, 0, rsErrorPacketTooBig, "Packet Too Big (MTU = 1280)"},
      {3, 0, rsErrorTTLExceeded, "hop limit exceeded in transit"},
      {3, 1, rsErrorTTLExceeded, "fragment reassembly time exceeded."},
      {3, 2, rsErrorTTLExceeded, "Unknown ICMPv6 message (type 3, code 2)"},
      {4, 0, rsErrorParameter, "erroneous header field encountered (offset 1280)"},
      {4, 1, rsErrorParameter, "unrecognized Next Header type encountered (offset 1280)"},
      {4, 2, rsErrorParameter, "unrecognized IPv6 option encountered (offset 1280)"},
      {4, 3, rsErrorParameter, "Unknown ICMPv6 message (type 4, code 3)"},
      {5, 0, rsError, "Unknown ICMPv6 message (type 5, code 0)"},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.type) + "/" + std::to_string(c.code);
    TIdPacketInfo router = Packet6("fd00::fe");
    // The four bytes are one number, most significant byte first: 0x0500 is 1280, read as the MTU
    // for type 2 and as the offset for type 4. The sender is a router and not the target, which is
    // allowed because an error is matched by its quote.
    const Decoded decoded = Decode6(Message(c.type, c.code, {0, 0, 0x05, 0x00}, QuotedRequest6()), router);
    ASSERT_TRUE(decoded.answered) << what;
    EXPECT_EQ(decoded.status.ReplyStatusType(), c.kind) << what;
    EXPECT_EQ(decoded.status.Msg(), c.msg) << what;
    EXPECT_EQ(decoded.status.MsgType(), c.type) << what;
    EXPECT_EQ(decoded.status.MsgCode(), c.code) << what;
    EXPECT_EQ(decoded.status.FromIpAddress(), "fd00::fe") << what;
    EXPECT_EQ(decoded.status.ToIpAddress(), "fd00::1") << what;
    EXPECT_EQ(decoded.status.SequenceId(), kSeq) << what;
    EXPECT_EQ(decoded.status.TimeToLive(), 61) << what;
    // IPv6 errors report 0 although 56 bytes are quoted, whereas IPv4 errors count their quote.
    EXPECT_EQ(decoded.status.BytesReceived(), 0) << what;
    EXPECT_EQ(decoded.status.MsRoundTripTime(), 42u) << what;
  }
}

// ---------------------------------------------------------------------------- IPv6, on bytes

const Address6 kRouter6 = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfe};

// What the prober's receive leaves: the addresses as bytes, no texts.
TIdPacketInfo Packet6Bytes(const Address6& ASource, std::uint32_t AScope = 0, bool AHasDest = true) {
  TIdPacketInfo packet;
  packet.SetSourceIPVersion(Id_IPv6);
  packet.SetSource6(ASource, AScope);
  // Without this call the record has no destination, and the report is then expected to leave that
  // address empty instead of refusing the reply.
  if (AHasDest) packet.SetDest6(kMonitor6);
  packet.SetTTL(61);
  return packet;
}

TEST(IdIcmpDecodeIPv6, OnBytesTheSenderAndItsScopeDecideAndTheTextsAreTheAnswers) {
  const TIdBytes reply = Echo(129, kId, kSeq, kSendTime, {1, 2, 3});
  const TIdBytes error = Message(1, 3, {}, QuotedRequest6());
  // A scope of 0 means unspecified on either side, so a reply is refused for its scope only when
  // both are set and differ, as with 4 against 3. Errors are exempt: a router on link 4 may answer
  // for a target on link 3, because the quoted request decides.
  const struct {
    const char* what;
    TIdBytes message;
    TIdPacketInfo packet;
    std::uint32_t targetScope;
    bool answered;
    const char* from;
    const char* to;
  } cases[] = {
      {"the target's reply", reply, Packet6Bytes(kTarget6), 0, true, "fd00::5", "fd00::1"},
      {"another device's late reply", reply, Packet6Bytes(kOther6), 0, false, "", ""},
      {"the target's reply on the target's link", reply, Packet6Bytes(kTarget6, 3), 3, true, "fd00::5", "fd00::1"},
      {"the same address on another link", reply, Packet6Bytes(kTarget6, 4), 3, false, "", ""},
      {"a sender without a scope to a target with one", reply, Packet6Bytes(kTarget6), 3, true, "fd00::5",
       "fd00::1"},
      {"a reply on any link to a target without one", reply, Packet6Bytes(kTarget6, 4), 0, true, "fd00::5",
       "fd00::1"},
      {"no addressee reported", reply, Packet6Bytes(kTarget6, 0, false), 0, true, "fd00::5", ""},
      {"a router's error quoting our request", error, Packet6Bytes(kRouter6), 0, true, "fd00::fe", "fd00::1"},
      {"a router's error on another link", error, Packet6Bytes(kRouter6, 4), 3, true, "fd00::fe", "fd00::1"},
  };
  for (const auto& c : cases) {
    TIdEchoRequest request = Request6();
    request.Scope = c.targetScope;
    TReplyStatus status;
    status.SetMsg("untouched");
    const bool answered = TIdCustomIcmpClient::DecodeReplyIPv6Binary(c.message, std::uint32_t(c.message.size()),
                                                                     c.packet, request, kNow, status);
    // An assertion and not an expectation, since the checks below choose their branch by this
    // result.
    ASSERT_EQ(answered, c.answered) << c.what;
    if (!answered) {
      EXPECT_EQ(status.Msg(), "untouched") << c.what;
      continue;
    }
    EXPECT_EQ(status.FromIpAddress(), c.from) << c.what;
    EXPECT_EQ(status.ToIpAddress(), c.to) << c.what;
  }
}

TEST(IdIcmpDecodeIPv6, OnBytesTheReportIsTheOneFromTexts) {
  const Decoded fromText = Decode6(Echo(129, kId, kSeq, kSendTime, {1, 2, 3}));
  const TIdBytes reply = Echo(129, kId, kSeq, kSendTime, {1, 2, 3});
  TReplyStatus onBytes;
  ASSERT_TRUE(TIdCustomIcmpClient::DecodeReplyIPv6Binary(reply, std::uint32_t(reply.size()), Packet6Bytes(kTarget6),
                                                         Request6(), kNow, onBytes));
  // Both routes must agree in every field that Describe prints, including the address texts, which
  // one route is handed and the other has to produce from bytes.
  EXPECT_EQ(Describe(onBytes), Describe(fromText.status));
}

// ---------------------------------------------------------------------------- checksums

TEST(IdIcmpChecksum, FilledChecksumsMatchWhatTheKernelComputes) {
  // The checksum field at bytes 2 and 3 holds AA BB on purpose: it must count as zero, or the old
  // content would spoil the sum.
  TIdBytes echo6 = {0x80, 0x00, 0xAA, 0xBB, 0x5A, 0xC1, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00, 0x00};
  std::array<std::uint8_t, 16> loopback{};
  loopback[15] = 1;
  // ICMPv6 sums a pseudo-header too: both addresses (1 + 1), the length 13 and the next header 58
  // add 0x49. The message words 8000, 5AC1, 0001 and 4100 add 0x11BC2. The total 0x11C0B folds to
  // 0x1C0C, whose complement is E3F3. The last of the 13 bytes has no partner and is padded with a
  // zero.
  TIdCustomIcmpClient::FillChecksum(echo6, Id_IPv6, loopback, loopback);
  EXPECT_EQ(echo6[2], 0xE3);
  EXPECT_EQ(echo6[3], 0xF3);

  TIdBytes echo4 = {0x08, 0x00, 0xAA, 0xBB, 0x5A, 0xC0, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00, 0x00};
  // ICMPv4 has no pseudo-header, so the addresses may be left empty. 0800 + 5AC0 + 0001 + 4100 is
  // A3C1, and its complement is 5C3E.
  TIdCustomIcmpClient::FillChecksum(echo4, Id_IPv4, {}, {});
  EXPECT_EQ(echo4[2], 0x5C);
  EXPECT_EQ(echo4[3], 0x3E);
}

}  // namespace
