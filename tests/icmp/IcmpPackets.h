// Builders of crafted ICMP datagrams for the echo engine's tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "IdIcmpClient.h"
#include "IdRawHeaders.h"
#include "IdStruct.h"

namespace IcmpPackets {

using Address4 = std::array<std::uint8_t, 4>;
using Address6 = std::array<std::uint8_t, 16>;

inline void Append(TIdBytes& VBytes, const TIdBytes& AMore) { VBytes.insert(VBytes.end(), AMore.begin(), AMore.end()); }

inline void PutBigEndian16(std::uint8_t* P, std::uint32_t V) {
  P[0] = std::uint8_t(V >> 8);
  P[1] = std::uint8_t(V);
}

// An ICMP or ICMPv6 message: type, code, a zero checksum, the four bytes ARest, then ABody.
inline TIdBytes Message(std::uint8_t AType, std::uint8_t ACode, std::array<std::uint8_t, 4> ARest,
                        const TIdBytes& ABody = {}) {
  TIdBytes message = {AType, ACode, 0, 0, ARest[0], ARest[1], ARest[2], ARest[3]};
  Append(message, ABody);
  return message;
}

// An echo request or reply as this engine sends them: identifier and sequence least
// significant byte first, then the 8-byte send time, then the payload.
inline TIdBytes Echo(std::uint8_t AType, std::uint16_t AIdentifier, std::uint16_t ASequence, std::uint64_t ASendTime,
                     const TIdBytes& APayload = {}) {
  TIdBytes message(16, 0);
  message[0] = AType;
  IdWire::Put16(&message[4], AIdentifier);
  IdWire::Put16(&message[6], ASequence);
  IdWire::Put64(&message[8], ASendTime);
  Append(message, APayload);
  return message;
}

// An IPv4 datagram carrying APayload; AOptions (a multiple of 4 bytes) lengthen the header.
inline TIdBytes IPv4(const Address4& ASource, const Address4& ADest, std::uint8_t ATTL, const TIdBytes& APayload,
                     const TIdBytes& AOptions = {}, std::uint8_t AProtocol = 1) {
  TIdBytes datagram(20, 0);
  datagram[0] = std::uint8_t(0x40 | ((20 + AOptions.size()) / 4));
  datagram[8] = ATTL;
  datagram[9] = AProtocol;
  std::copy(ASource.begin(), ASource.end(), datagram.begin() + 12);
  std::copy(ADest.begin(), ADest.end(), datagram.begin() + 16);
  Append(datagram, AOptions);
  Append(datagram, APayload);
  PutBigEndian16(&datagram[2], std::uint32_t(datagram.size()));
  return datagram;
}

// A 40-byte IPv6 header in front of an ICMPv6 message.
inline TIdBytes IPv6(const Address6& ASource, const Address6& ADest, const TIdBytes& APayload,
                     std::uint8_t ANextHeader = 58) {
  TIdBytes packet(40, 0);
  packet[0] = 0x60;
  PutBigEndian16(&packet[4], std::uint32_t(APayload.size()));
  packet[6] = ANextHeader;
  packet[7] = 64;
  std::copy(ASource.begin(), ASource.end(), packet.begin() + 8);
  std::copy(ADest.begin(), ADest.end(), packet.begin() + 24);
  Append(packet, APayload);
  return packet;
}

inline std::array<std::uint8_t, 16> Target(const Address4& AAddress) {
  std::array<std::uint8_t, 16> target{};
  std::copy(AAddress.begin(), AAddress.end(), target.begin());
  return target;
}

// Every field of a reply report, for comparing whole reports.
inline std::string Describe(const TReplyStatus& AStatus) {
  return "kind " + std::to_string(AStatus.ReplyStatusType()) + ", Msg \"" + AStatus.Msg() + "\", from " +
         AStatus.FromIpAddress() + ", to " + AStatus.ToIpAddress() + ", type " + std::to_string(AStatus.MsgType()) +
         ", code " + std::to_string(AStatus.MsgCode()) + ", seq " + std::to_string(AStatus.SequenceId()) + ", rtt " +
         std::to_string(AStatus.MsRoundTripTime()) + ", ttl " + std::to_string(AStatus.TimeToLive()) + ", bytes " +
         std::to_string(AStatus.BytesReceived()) + ", redirect \"" + AStatus.RedirectTo() + "\", packet " +
         std::to_string(AStatus.PacketNumber()) + ", host \"" + AStatus.HostName() + "\"";
}

}  // namespace IcmpPackets
