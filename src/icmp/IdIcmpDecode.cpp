// The echo client's decoders: which datagram answers the request, and what it says.
// Pure functions of the bytes read, the request and the time; they touch nothing else.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "IdAddressText.h"
#include "IdIcmpClient.h"
#include "IdRawHeaders.h"

namespace {

// The request builders put the send time, 8 bytes, straight after the ICMP header, so an echo's
// own data starts this far into the message body.
constexpr std::uint32_t kSendTimeLength = 8;

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kRedirect = 5;
constexpr std::uint8_t kTimestamp = 13;
constexpr std::uint8_t kTimestampReply = 14;
constexpr std::uint8_t kEchoReply6 = 129;

// Formats may hold up to two %u and nothing else. With a single one, B is passed too, but snprintf
// ignores surplus arguments. Longer results are cut to 95 characters.
std::string Text(const char* AFormat, std::uint32_t A, std::uint32_t B = 0) {
  char text[96];
  std::snprintf(text, sizeof text, AFormat, A, B);
  return text;
}

std::string UnknownMessage(const char* AProtocol, std::uint8_t AType, std::uint8_t ACode) {
  return std::string("Unknown ") + AProtocol + Text(" message (type %u, code %u)", AType, ACode);
}

// Searches the list in order for the code. A code without an entry still gets a text: type 3 with
// code 16 gives "Unknown ICMP message (type 3, code 16)".
std::string Pick(std::uint8_t ACode, std::initializer_list<std::pair<std::uint8_t, const char*>> ATexts,
                 const char* AProtocol, std::uint8_t AType) {
  for (const auto& [code, text] : ATexts)
    if (code == ACode) return text;
  return UnknownMessage(AProtocol, AType, ACode);
}

// False means a type without a kind; VKind is then left unset and DecodeIPv4 refuses the datagram
// before using it. True does not make it an answer: types 8, 13 and 14 have a kind here, but the
// decoder's own switch turns them away.
bool KindOfIPv4Type(std::uint8_t AType, TReplyStatusTypes& VKind) {
  switch (AType) {
    case 0: case 8: VKind = rsEcho; return true;
    case 3: VKind = rsErrorUnreachable; return true;
    case 4: VKind = rsSourceQuench; return true;
    case 5: VKind = rsRedirect; return true;
    case 11: VKind = rsErrorTTLExceeded; return true;
    case 12: VKind = rsErrorParameter; return true;
    case 13: case 14: VKind = rsTimeStamp; return true;
    case 15: case 16: VKind = rsInfoRequest; return true;
    case 17: case 18: VKind = rsAddressMaskRequest; return true;
    case 30: VKind = rsTraceRoute; return true;
    case 31: VKind = rsErrorDatagramConversion; return true;
    case 32: VKind = rsMobileHostRedir; return true;
    case 33: VKind = rsIPv6WhereAreYou; return true;
    case 34: VKind = rsIPv6IAmHere; return true;
    case 35: case 36: VKind = rsMobileHostReg; return true;
    case 39: VKind = rsSKIP; return true;
    case 40: VKind = rsErrorSecurityFailure; return true;
    default: return false;
  }
}

// Unlike the IPv4 table this one refuses nothing. An error type it does not know, say 100, becomes
// rsError, so it is still reported when it quotes our request.
TReplyStatusTypes KindOfIPv6Type(std::uint8_t AType) {
  switch (AType) {
    case 128: case 129: return rsEcho;
    case 1: return rsErrorUnreachable;
    case 2: return rsErrorPacketTooBig;
    case 3: return rsErrorTTLExceeded;
    case 4: return rsErrorParameter;
    default: return rsError;
  }
}

// APointer is byte 4 of the ICMP message and is read only for type 12, where it is the offset of
// the offending byte.
std::string IPv4MessageText(std::uint8_t AType, std::uint8_t ACode, std::uint8_t APointer) {
  const char* const kIcmp = "ICMP";
  switch (AType) {
    case 0: case 8: return "Echo";
    case 3:
      return Pick(ACode,
                  {{0, "net unreachable;"},
                   {1, "host unreachable;"},
                   {2, "protocol unreachable;"},
                   {3, "port unreachable;"},
                   {4, "Fragmentation Needed and Don't Fragment was Set"},
                   {5, "Source Route Failed"},
                   {6, "Destination Network Unknown"},
                   {7, "Destination Host Unknown"},
                   {8, "Source Host Isolated"},
                   {9, "Communication with Destination Network is Administratively Prohibited"},
                   {10, "Communication with Destination Host is Administratively Prohibited"},
                   {11, "Destination Network Unreachable for Type of Service"},
                   {12, "Destination Host Unreachable for Type of Service"},
                   {13, "Communication Administratively Prohibited"},
                   {14, "Host Precedence Violation"},
                   {15, "Precedence cutoff in effect"}},
                  kIcmp, AType);
    case 4: return "Source Quench Message";
    case 5:
      return Pick(ACode,
                  {{0, "Redirect datagrams for the Network."},
                   {1, "Redirect datagrams for the Host."},
                   {2, "Redirect datagrams for the Type of Service and Network."},
                   {3, "Redirect datagrams for the Type of Service and Host."}},
                  kIcmp, AType);
    case 11:
      return Pick(ACode, {{0, "time to live exceeded in transit"}, {1, "fragment reassembly time exceeded."}}, kIcmp,
                  AType);
    case 12: return Text("Parameter Problem (offset %u)", APointer);
    case 13: case 14: return "Timestamp";
    case 15: case 16: return "Information Request";
    case 17: case 18: return "Address Mask Request";
    case 30:
      return Pick(ACode,
                  {{0, "Outbound Packet successfully forwarded"},
                   {1, "No route for Outbound Packet; packet discarded"}},
                  kIcmp, AType);
    case 31:
      return Pick(ACode,
                  {{0, "Unknown/unspecified error"},
                   {1, "Don't Convert option present"},
                   {2, "Unknown mandatory option present"},
                   {3, "Known unsupported option present"},
                   {4, "Unsupported transport protocol"},
                   {5, "Overall length exceeded"},
                   {6, "IP header length exceeded"},
                   {7, "Transport protocol > 255"},
                   {8, "Port conversion out of range"},
                   {9, "Transport header length exceeded"},
                   {10, "32 Bit Rollover missing and ACK set"},
                   {11, "Unknown mandatory transport option present"}},
                  kIcmp, AType);
    case 32: return "Mobile Host Redirect";
    case 33: return "IPv6 Where-Are-You";
    case 34: return "IPv6 I-Am-Here";
    case 35: case 36: return "Mobile Host Registration";
    case 39: return "SKIP";
    case 40:
      return Pick(ACode,
                  {{0, "Bad SPI"},
                   {1, "Authentication Failed"},
                   {2, "Decompression Failed"},
                   {3, "Decryption Failed"},
                   {4, "Need Authentication"},
                   {5, "Need Authorization"}},
                  kIcmp, AType);
    // DecodeIPv4 does not get here, since KindOfIPv4Type lists the same types and refuses the rest
    // first. A type added there needs a text here as well.
    default: return UnknownMessage(kIcmp, AType, ACode);
  }
}

// ANumber: the message's bytes 4-7 read in network order (MTU or pointer).
std::string IPv6MessageText(std::uint8_t AType, std::uint8_t ACode, std::uint32_t ANumber) {
  const char* const kIcmp6 = "ICMPv6";
  switch (AType) {
    case 1:
      return Pick(ACode,
                  {{0, "no route to destination"},
                   {1, "Communication Administratively Prohibited"},
                   {2, "beyond scope of source address"},
                   {3, "host unreachable;"},
                   {4, "port unreachable;"},
                   {5, "source address failed ingress/egress policy"},
                   {6, "reject route to destination"}},
                  kIcmp6, AType);
    // The MTU fills all four bytes: 00 00 05 00 reads as 1280.
    case 2: return Text("Packet Too Big (MTU = %u)", ANumber);
    case 3:
      return Pick(ACode, {{0, "hop limit exceeded in transit"}, {1, "fragment reassembly time exceeded."}}, kIcmp6,
                  AType);
    case 4:
      switch (ACode) {
        case 0: return Text("erroneous header field encountered (offset %u)", ANumber);
        case 1: return Text("unrecognized Next Header type encountered (offset %u)", ANumber);
        case 2: return Text("unrecognized IPv6 option encountered (offset %u)", ANumber);
        default: return UnknownMessage(kIcmp6, AType, ACode);
      }
    case 128: case 129: return "Echo";
    // Reached by error types without a text of their own, which KindOfIPv6Type reports as rsError.
    default: return UnknownMessage(kIcmp6, AType, ACode);
  }
}

// Each byte's decimal digits and their count, worked out once: every answer of a flood is
// described with two dotted addresses.
struct TDecimal {
  // No terminating zero: only the first Length characters count, and the places after them hold
  // zero bytes.
  char Digits[3];
  std::uint8_t Length;
};

// Built at compile time, so a lookup costs no division. For 205 the digits are 205 / 100 = 2, 205
// / 10 % 10 = 0 and 205 % 10 = 5, with Length 3; for 7 there is just '7', with Length 1.
constexpr std::array<TDecimal, 256> kDecimals = [] {
  std::array<TDecimal, 256> table{};
  for (unsigned value = 0; value < table.size(); ++value) {
    TDecimal& decimal = table[value];
    std::uint8_t count = 0;
    if (value >= 100) decimal.Digits[count++] = char('0' + value / 100);
    if (value >= 10) decimal.Digits[count++] = char('0' + value / 10 % 10);
    decimal.Digits[count++] = char('0' + value % 10);
    decimal.Length = count;
  }
  return table;
}();

std::string DottedWireOrder(const std::uint8_t* AAddress) {
  char text[16];  // "255.255.255.255"; each byte's three digit places are written, its count kept
  char* next = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *next++ = '.';
    const TDecimal& decimal = kDecimals[AAddress[i]];
    // Copying a fixed three bytes avoids a branch on the length. The surplus is overwritten by the
    // next dot or number, or left out of the result by the end pointer. The last number starts at
    // offset 12 at the latest, so the copy ends within the 16 bytes.
    std::memcpy(next, decimal.Digits, sizeof decimal.Digits);
    next += decimal.Length;
  }
  return std::string(text, next);
}

std::uint32_t BigEndian32(const std::uint8_t* P) {
  return std::uint32_t(P[0]) << 24 | std::uint32_t(P[1]) << 16 | std::uint32_t(P[2]) << 8 | P[3];
}

// Round-trip time from the send time echoed at ASendTimeAt, or from the request's own send
// time when the echoed one does not lie wholly within the ALength bytes read.
std::uint32_t RoundTrip(const TIdBytes& ABuffer, std::uint32_t ALength, std::uint32_t ASendTimeAt,
                        const TIdEchoRequest& ARequest, std::uint64_t ANow) {
  // The sum is made in 64 bits so that it cannot wrap. An ICMP error may quote no more than 8
  // bytes past the inner IP header: with two 20-byte IP headers that is 20 + 8 + 20 + 8 = 56
  // bytes, the send time would lie at 56 to 63, and the request's own time is used instead.
  const bool echoed = std::uint64_t(ASendTimeAt) + kSendTimeLength <= ALength;
  const std::uint64_t sendTime = echoed ? IdWire::Get64(&ABuffer[ASendTimeAt]) : ARequest.SendTime;
  return TicksBetween(sendTime, ANow);
}

// Both numbers must match: the sequence number alone could belong to another program's ping, the
// identifier alone to an earlier ping of this client.
bool IsEchoOf(std::uint16_t AIdentifier, std::uint16_t ASequence, const TIdEchoRequest& ARequest) {
  return AIdentifier == ARequest.Identifier && ASequence == ARequest.Sequence;
}

// Whether the ICMP error body at AIndex quotes our request: an IPv4 header addressed to the
// target, carrying ICMP, then our echo request. VSendTimeAt: where its send time lies.
bool QuotesIPv4Request(const TIdBytes& ABuffer, std::uint32_t ALength, std::uint32_t AIndex,
                       const TIdEchoRequest& ARequest, std::uint32_t& VSendTimeAt) {
  // The first test must come first: the lengths are unsigned, and ALength - AIndex would wrap to a
  // huge number for a datagram that ends before AIndex.
  if (ALength < AIndex || ALength - AIndex < kIPv4MinHeader) return false;
  const std::uint8_t* quoted = &ABuffer[AIndex];
  // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, 0x46 gives
  // 24 with options.
  const std::uint32_t headerLength = (quoted[0] & 0x0Fu) * 4;
  if ((quoted[0] >> 4) != 4 || headerLength < kIPv4MinHeader) return false;
  // Checked again with the real header length, since options may push the quoted echo header past
  // the end of what was read.
  if (ALength - AIndex < headerLength + kIcmpHeader) return false;
  // Bytes 16-19 are the quoted destination. The target is compared with these and not with the
  // error's sender, which is often a router on the way.
  if (quoted[9] != kProtocolIcmp || !std::equal(quoted + 16, quoted + 20, ARequest.Target.begin())) return false;
  const std::uint8_t* request = quoted + headerLength;
  if (request[0] != kEchoRequest || !IsEchoOf(IdWire::Get16(request + 4), IdWire::Get16(request + 6), ARequest))
    return false;
  // Set only on success, and it may point past the end when the quote is short; RoundTrip checks
  // that before reading.
  VSendTimeAt = AIndex + headerLength + kIcmpHeader;
  return true;
}

// The body of an ICMPv6 error starts at byte 8 and the IPv6 header has a fixed 40 bytes, so the
// quoted request is looked for at byte 48 and at least 56 bytes are needed. The quoted next header
// must be ICMPv6 itself: a quote with extension headers in between does not match.
bool QuotesIPv6Request(const TIdBytes& ABuffer, std::uint32_t ALength, const TIdEchoRequest& ARequest) {
  constexpr std::uint32_t kQuotedStart = kIcmpHeader;
  constexpr std::uint32_t kRequestStart = kQuotedStart + kIPv6Header;
  if (ALength < kRequestStart + kIcmpHeader) return false;
  const std::uint8_t* quoted = &ABuffer[kQuotedStart];
  if ((quoted[0] >> 4) != 6 || quoted[6] != kNextHeaderIcmp6) return false;
  // Bytes 24-39 of the quoted header are its destination address.
  if (!std::equal(quoted + 24, quoted + 40, ARequest.Target.begin())) return false;
  const std::uint8_t* request = &ABuffer[kRequestStart];
  return request[0] == kEchoRequest6 && IsEchoOf(IdWire::Get16(request + 4), IdWire::Get16(request + 6), ARequest);
}

// The sender's text as 16 bytes into VAddress; false when it names no IPv6 address.
bool ParseIPv6Text(const std::string& AText, in6_addr& VAddress) {
  // inet_pton stops at the first zero character, so a text with one inside would be judged by its
  // beginning alone; the search refuses it.
  return AText.find('\0') == std::string::npos && inet_pton(AF_INET6, AText.c_str(), &VAddress) == 1;
}

// Bytes from AIndex to the end, or 0 when the datagram ends before AIndex, where the unsigned
// difference would wrap.
std::int32_t PayloadAfter(std::uint32_t ALength, std::uint32_t AIndex) {
  return ALength > AIndex ? std::int32_t(ALength - AIndex) : 0;
}

// VReplyData: null when no one reads the echo reply's data.
bool DecodeIPv4(const TIdBytes& ABuffer, std::uint32_t ALength, const TIdEchoRequest& ARequest, std::uint64_t ANow,
                TReplyStatus& VStatus, std::string* VReplyData) {
  // Read in place: the prober decodes every answer of a flood with this, so nothing is copied.
  const std::uint32_t length = std::uint32_t(std::min<std::size_t>(ALength, ABuffer.size()));
  // From here on only the smaller of ALength and the buffer's size counts, so an overlong ALength
  // reads nothing outside. The length test stands first because the version is taken from byte 0.
  if (length < kIPv4MinHeader || (ABuffer[0] >> 4) != 4) return false;
  const std::uint32_t headerLength = (ABuffer[0] & 0x0Fu) * 4;
  // Needs the IP header with its options and the whole 8-byte ICMP header, which makes the reads
  // of icmp[0] to icmp[7] below valid.
  if (headerLength < kIPv4MinHeader || length < headerLength + kIcmpHeader) return false;
  const std::uint8_t* datagram = ABuffer.data();
  if (datagram[9] != kProtocolIcmp) return false;
  const std::uint8_t* icmp = datagram + headerLength;
  const std::uint8_t type = icmp[0];
  const std::uint8_t code = icmp[1];
  TReplyStatusTypes kind;
  if (!KindOfIPv4Type(type, kind)) return false;

  const std::uint32_t index = headerLength + kIcmpHeader;  // the ICMP message's body
  const std::uint8_t* source = datagram + 12;
  // Right for an echo reply, whose body opens with the send time. For an error, QuotesIPv4Request
  // moves it to the place inside the quote.
  std::uint32_t sendTimeAt = index;
  switch (type) {
    // A reply must also come from the very address pinged; the right numbers from another host are
    // refused.
    case kEchoReply:
      if (!IsEchoOf(IdWire::Get16(icmp + 4), IdWire::Get16(icmp + 6), ARequest) ||
          !std::equal(source, source + 4, ARequest.Target.begin()))
        return false;
      break;
    // Requests (our own comes back over loopback) and timestamps never answer an echo request.
    case kEchoRequest:
    case kTimestamp:
    case kTimestampReply:
      return false;
    // All other known types, among them unreachable, redirect and time exceeded, count only when
    // they quote our request. Their sender is not compared, as any router on the path may report.
    default:
      if (!QuotesIPv4Request(ABuffer, length, index, ARequest, sendTimeAt)) return false;
  }

  // The datagram is accepted from here on. Nothing was written to VStatus before this point, so a
  // refused one leaves the earlier status as it was.
  const bool echo = type == kEchoReply;
  VStatus.SetReplyStatusType(kind);
  // An echo reply does not count the send time: 20 + 8 + 8 + 32 = 68 bytes read give 68 - 36 = 32,
  // the payload sent. An error counts its whole body, quoted headers included: 56 bytes read give
  // 56 - 28 = 28.
  VStatus.SetBytesReceived(PayloadAfter(length, echo ? index + kSendTimeLength : index));
  VStatus.SetFromIpAddress(DottedWireOrder(source));
  VStatus.SetToIpAddress(DottedWireOrder(datagram + 16));
  VStatus.SetMsgType(type);
  VStatus.SetMsgCode(code);
  // Taken from the request because an error has no sequence number in its own header; for an echo
  // reply the two are equal.
  VStatus.SetSequenceId(ARequest.Sequence);
  VStatus.SetMsRoundTripTime(RoundTrip(ABuffer, length, sendTimeAt, ARequest, ANow));
  // The TTL left in the datagram that arrived, so for an error it is that of the reporting host's
  // datagram, not of our request.
  VStatus.SetTimeToLive(datagram[8]);
  // Only a redirect carries an address, the gateway to use, in bytes 4-7; other types clear what
  // an earlier ping may have left.
  VStatus.SetRedirectTo(type == kRedirect ? DottedWireOrder(icmp + 4) : "");
  VStatus.SetMsg(IPv4MessageText(type, code, icmp[4]));
  if (VReplyData == nullptr) return true;
  // The data starts at the body, so it includes the 8 bytes of send time that BytesReceived leaves
  // out: a 32-byte payload gives a text of 40 characters.
  if (echo)
    AssignEightBitText(datagram + index, length - index, *VReplyData);
  else
    VReplyData->clear();
  return true;
}

// Whether the ICMPv6 message of ALength bytes in ABuffer answers ARequest: an echo reply from
// ASource (16 bytes; null: from no address of ours), or an error quoting our request. Read in
// place, nothing copied; VStatus then describes it, all but its addresses.
bool DecodeIPv6(const TIdBytes& ABuffer, std::uint32_t ALength, const std::uint8_t* ASource, std::uint8_t AHopLimit,
                const TIdEchoRequest& ARequest, std::uint64_t ANow, TReplyStatus& VStatus) {
  const std::uint32_t length = std::uint32_t(std::min<std::size_t>(ALength, ABuffer.size()));
  // The buffer starts with the ICMPv6 header itself, without an IPv6 header before it, which is
  // why the hop limit and the addresses have to come from the caller.
  if (length < kIcmpHeader) return false;
  const std::uint8_t* icmp = ABuffer.data();
  const std::uint8_t type = icmp[0];
  std::uint32_t index = kIcmpHeader;  // where the send time lies
  if (type == kEchoReply6) {
    // The null test must stand before the comparison, which would otherwise read through ASource.
    // A null sender rules out an echo reply only; errors are matched by their quote and do not
    // look at ASource.
    if (!IsEchoOf(IdWire::Get16(icmp + 4), IdWire::Get16(icmp + 6), ARequest) || ASource == nullptr ||
        !std::equal(ASource, ASource + 16, ARequest.Target.begin()))
      return false;
  } else if (type >= kEchoRequest6 || !QuotesIPv6Request(ABuffer, length, ARequest)) {
    // Informational messages other than the echo reply (our own request over loopback,
    // neighbour discovery, ...) never answer; an error must quote our request.
    return false;
  } else {
    // The quoted request's send time lies after three headers: 8 + 40 + 8 = 56.
    index = kIcmpHeader + kIPv6Header + kIcmpHeader;
  }
  VStatus.SetReplyStatusType(KindOfIPv6Type(type));
  VStatus.SetMsgType(type);
  VStatus.SetMsgCode(icmp[1]);
  // Here the send time is left out for errors too, unlike IPv4. An echo reply of 48 bytes gives 48
  // - 16 = 32; an error quoting that whole request has 96 bytes and gives 96 - 64 = 32. A quote
  // cut short gives 0.
  VStatus.SetBytesReceived(PayloadAfter(length, index + kSendTimeLength));
  VStatus.SetSequenceId(ARequest.Sequence);
  VStatus.SetMsRoundTripTime(RoundTrip(ABuffer, length, index, ARequest, ANow));
  VStatus.SetTimeToLive(AHopLimit);
  VStatus.SetRedirectTo("");
  // Bytes 4-7 hold the MTU or the pointer in errors. In an echo reply they are identifier and
  // sequence number, but its text does not use them.
  VStatus.SetMsg(IPv6MessageText(type, icmp[1], BigEndian32(icmp + 4)));
  return true;
}

}  // namespace

bool TIdCustomIcmpClient::DecodeReplyIPv4(const TIdBytes& ABuffer, std::uint32_t ALength,
                                          const TIdEchoRequest& ARequest, std::uint64_t ANow, TReplyStatus& VStatus,
                                          std::string& VReplyData) {
  return DecodeIPv4(ABuffer, ALength, ARequest, ANow, VStatus, &VReplyData);
}

// Passing null skips only the copy of the reply's data; matching and status are the same as above.
bool TIdCustomIcmpClient::DecodeReplyIPv4(const TIdBytes& ABuffer, std::uint32_t ALength,
                                          const TIdEchoRequest& ARequest, std::uint64_t ANow, TReplyStatus& VStatus) {
  return DecodeIPv4(ABuffer, ALength, ARequest, ANow, VStatus, nullptr);
}

bool TIdCustomIcmpClient::DecodeReplyIPv6(const TIdBytes& ABuffer, std::uint32_t ALength,
                                          const TIdPacketInfo& APacket, const TIdEchoRequest& ARequest,
                                          std::uint64_t ANow, TReplyStatus& VStatus) {
  in6_addr source{};
  const bool named = ParseIPv6Text(APacket.SourceIP(), source);
  const auto* sourceBytes = reinterpret_cast<const std::uint8_t*>(&source);
  // A sender text that does not parse becomes null, so an echo reply is refused while an error
  // quoting the request still counts. Comparing bytes and not texts makes different spellings of
  // one address equal.
  if (!DecodeIPv6(ABuffer, ALength, named ? sourceBytes : nullptr, APacket.TTL(), ARequest, ANow, VStatus))
    return false;
  VStatus.SetFromIpAddress(APacket.SourceIP());
  VStatus.SetToIpAddress(APacket.DestIP());
  return true;
}

bool TIdCustomIcmpClient::DecodeReplyIPv6Binary(const TIdBytes& ABuffer, std::uint32_t ALength,
                                                const TIdPacketInfo& APacket, const TIdEchoRequest& ARequest,
                                                std::uint64_t ANow, TReplyStatus& VStatus) {
  // A link-local target is one interface's: the same address on another is someone else. The
  // kernel gives a scope only to such a sender (a zone on ::1 or fd77::11 names no link).
  const std::uint32_t scope = APacket.SourceScope();
  // Scopes are compared only when both are known: target scope 2 and sender scope 3 fail, 2 and 0
  // pass. A failure makes the source null, which refuses an echo reply but not an error that
  // quotes our request.
  const bool sameLink = ARequest.Scope == 0 || scope == 0 || scope == ARequest.Scope;
  const std::uint8_t* source = sameLink ? APacket.Source6().data() : nullptr;
  if (!DecodeIPv6(ABuffer, ALength, source, APacket.TTL(), ARequest, ANow, VStatus)) return false;
  // Texts for the answer alone, once: every other datagram read was matched on bytes.
  VStatus.SetFromIpAddress(IdIPv6Text(APacket.Source6().data()));
  // Without a known destination the text is emptied, so that an earlier answer's addressee does
  // not remain.
  VStatus.SetToIpAddress(APacket.HasDest6() ? IdIPv6Text(APacket.Dest6().data()) : std::string());
  return true;
}

bool TIdCustomIcmpClient::EchoKeyOf(const TIdBytes& ABuffer, std::uint32_t ALength, TIdIPVersion AIPVersion,
                                    std::uint16_t& VIdentifier, std::uint16_t& VSequence) {
  std::uint32_t echoAt = 0;
  return EchoKeyOf(ABuffer, ALength, AIPVersion, VIdentifier, VSequence, echoAt);
}

// The three results are written only when true is returned; on false the caller's variables keep
// their values.
bool TIdCustomIcmpClient::EchoKeyOf(const TIdBytes& ABuffer, std::uint32_t ALength, TIdIPVersion AIPVersion,
                                    std::uint16_t& VIdentifier, std::uint16_t& VSequence, std::uint32_t& VEchoAt) {
  const std::uint32_t length = std::uint32_t(std::min<std::size_t>(ALength, ABuffer.size()));
  // Stays 0 for IPv6, where the buffer starts with the ICMPv6 message.
  std::uint32_t icmpAt = 0;
  if (AIPVersion == Id_IPv4) {
    if (length < kIPv4MinHeader || (ABuffer[0] >> 4) != 4 || ABuffer[9] != kProtocolIcmp) return false;
    // The header length varies with options, so the ICMP header is found from it: 0x45 gives 20,
    // 0x46 gives 24.
    icmpAt = (ABuffer[0] & 0x0Fu) * 4;
    if (icmpAt < kIPv4MinHeader) return false;
  }
  if (length < icmpAt + kIcmpHeader) return false;
  const std::uint8_t type = ABuffer[icmpAt];
  std::uint32_t echoAt = icmpAt;
  // An echo reply carries the key in its own header, so echoAt stays at the start of the ICMP
  // message.
  if (type == (AIPVersion == Id_IPv4 ? kEchoReply : kEchoReply6)) {
    // the reply itself
  } else if (AIPVersion == Id_IPv4 && type != kEchoRequest && type != kTimestamp && type != kTimestampReply) {
    const std::uint32_t quotedAt = icmpAt + kIcmpHeader;
    if (length < quotedAt + kIPv4MinHeader) return false;
    // Only the quoted header's length is used. Its version, protocol, destination and message type
    // are not tested, so a key found here can belong to something other than an echo request until
    // a decoder has confirmed it.
    echoAt = quotedAt + (ABuffer[quotedAt] & 0x0Fu) * 4;
  } else if (AIPVersion == Id_IPv6 && type < kEchoRequest6) {
    // Every ICMPv6 type below 128 is an error. Its quoted message is expected at 8 + 40 = 48, as
    // in QuotesIPv6Request.
    echoAt = kIcmpHeader + kIPv6Header;
  } else {
    return false;
  }
  // This one test covers all the branches: wherever echoAt was put, also by a length taken from
  // the quote, the 8 bytes from there must have been read before the key is taken.
  if (length < echoAt + kIcmpHeader) return false;
  // ICMP and ICMPv6 echo messages share this layout, with the identifier in bytes 4-5 and the
  // sequence number in bytes 6-7, so both versions end in the same reads.
  VIdentifier = IdWire::Get16(&ABuffer[echoAt + 4]);
  VSequence = IdWire::Get16(&ABuffer[echoAt + 6]);
  VEchoAt = echoAt;
  return true;
}
