// Feeds arbitrary bytes, as datagrams read from the network, to the echo client's decoders
// (and the prober's look-up of the request a datagram may answer, and its ICMPv6 decoder on
// the sender's bytes beside the one on texts),
// the packet records and the rebuilding of what the unprivileged ICMP socket hands over.
//
// Input: byte 0 chooses the path; bytes 1-8 the request's identifier, sequence number and
// send time; bytes 9-24 the address pinged; byte 25 a length to claim beyond the bytes given;
// the rest is the datagram.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "IdIcmpClient.h"
#include "IdPingSocket.h"
#include "IdRawHeaders.h"

namespace {

constexpr std::size_t kPreamble = 26;

std::string AddressText(int AFamily, const std::uint8_t* AAddress) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AFamily, AAddress, text, sizeof text);
  return text;
}

void DecodeBoth(const TIdBytes& ADatagram, std::uint32_t ALength, const TIdEchoRequest& ARequest,
                std::uint8_t AHopLimit) {
  TReplyStatus status;
  std::string replyData;
  TIdCustomIcmpClient::DecodeReplyIPv4(ADatagram, ALength, ARequest, ARequest.SendTime + 7, status, replyData);
  TIdPacketInfo packet;
  packet.SetSourceIP(AddressText(AF_INET6, ARequest.Target.data()));
  packet.SetDestIP("::1");
  packet.SetTTL(AHopLimit);
  TReplyStatus onText;
  const bool answered =
      TIdCustomIcmpClient::DecodeReplyIPv6(ADatagram, ALength, packet, ARequest, ARequest.SendTime + 7, onText);
  // The prober's decoder, on the sender's bytes: the same verdict and the same sender's text.
  TIdPacketInfo bytes;
  bytes.SetSource6(ARequest.Target, 0);
  bytes.SetTTL(AHopLimit);
  TReplyStatus onBytes;
  if (TIdCustomIcmpClient::DecodeReplyIPv6Binary(ADatagram, ALength, bytes, ARequest, ARequest.SendTime + 7,
                                                 onBytes) != answered ||
      (answered && onBytes.FromIpAddress() != onText.FromIpAddress()))
    __builtin_trap();
  // The prober's first look at a datagram: which of many requests it may answer.
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  TIdCustomIcmpClient::EchoKeyOf(ADatagram, ALength, Id_IPv4, identifier, sequence);
  TIdCustomIcmpClient::EchoKeyOf(ADatagram, ALength, Id_IPv6, identifier, sequence);
  // Where the echo message lies, which the prober reads its token after: within what was read.
  for (const TIdIPVersion version : {Id_IPv4, Id_IPv6}) {
    std::uint32_t echoAt = 0;
    if (TIdCustomIcmpClient::EchoKeyOf(ADatagram, ALength, version, identifier, sequence, echoAt) &&
        std::uint64_t(echoAt) + 8 > std::min<std::uint64_t>(ALength, ADatagram.size()))
      __builtin_trap();
  }
}

template <class TRecord>
void ReadAndWrite(const TIdBytes& ABytes, std::uint32_t AIndex) {
  TRecord record;
  std::uint32_t index = AIndex;
  if (!record.ReadStruct(ABytes, index)) return;
  TIdBytes written;
  std::uint32_t writeIndex = 0;
  record.WriteStruct(written, writeIndex);
}

void Records(const TIdBytes& ABytes, std::uint32_t AIndex) {
  ReadAndWrite<TIdIPv4_ICMP>(ABytes, AIndex);
  ReadAndWrite<TIdIPHdr>(ABytes, AIndex);
  ReadAndWrite<TIdICMPHdr>(ABytes, AIndex);
  ReadAndWrite<TIdicmp6_hdr>(ABytes, AIndex);
  ReadAndWrite<TIdICMPTs>(ABytes, AIndex);
  ReadAndWrite<TIdInAddr>(ABytes, AIndex);
}

void PingSocket(TIdBytes AMessage, const TIdEchoRequest& ARequest, std::uint8_t AChoice) {
  using namespace IdPingSocket;
  RestoreEchoIdentifier(AMessage.data(), AMessage.size(), std::uint16_t(ARequest.SendTime), ARequest.Identifier);
  TAddress4 local{127, 0, 0, 1}, target{};
  std::memcpy(target.data(), ARequest.Target.data(), 4);
  TAddress6 local6{}, target6{};
  local6[15] = 1;
  std::memcpy(target6.data(), ARequest.Target.data(), 16);
  TIdBytes buffer(AChoice & 1 ? 65535 : AChoice, 0);
  const TIcmpError error{std::uint8_t(AChoice >> 1), std::uint8_t(AChoice >> 4), std::uint32_t(ARequest.SendTime)};
  std::size_t count = ComposeIPv4Datagram(buffer, target, local, AChoice, AMessage.data(), AMessage.size());
  DecodeBoth(buffer, std::uint32_t(count), ARequest, AChoice);
  count = ComposeIPv4Error(buffer, error, local, local, AChoice, target, 64, AMessage.data(), AMessage.size());
  DecodeBoth(buffer, std::uint32_t(count), ARequest, AChoice);
  count = ComposeIPv6Error(buffer, error, local6, local6, target6, 64, AMessage.data(), AMessage.size());
  DecodeBoth(buffer, std::uint32_t(count), ARequest, AChoice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < kPreamble) return 0;
  TIdEchoRequest request;
  request.Identifier = IdWire::Get16(AData + 1);
  request.Sequence = IdWire::Get16(AData + 3);
  request.SendTime = IdWire::Get32(AData + 5);
  std::memcpy(request.Target.data(), AData + 9, 16);
  // The datagram gets an allocation of exactly its size, so that any read past it is caught.
  const TIdBytes datagram(AData + kPreamble, AData + ASize);
  const std::uint32_t claimed = std::uint32_t(datagram.size()) + AData[25];
  switch (AData[0] % 3) {
    case 0:
      DecodeBoth(datagram, std::uint32_t(datagram.size()), request, AData[25]);
      DecodeBoth(datagram, claimed, request, AData[25]);
      break;
    case 1:
      Records(datagram, AData[25]);
      break;
    default:
      PingSocket(datagram, request, AData[25]);
      break;
  }
  return 0;
}
