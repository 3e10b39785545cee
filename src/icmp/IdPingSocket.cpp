/*
 * Lays out ICMP messages byte by byte from the separate parts a caller hands in, and patches the
 * identifier of an echo message in place. The two error builders nest a rebuilt header of the
 * request inside the error, work in a temporary array and let CopyOut cut the result to the
 * caller's buffer; ComposeIPv4Datagram writes directly into that buffer when it can. A checksum
 * goes in after the bytes it covers. Nothing is kept between calls.
 */
#include "IdPingSocket.h"

#include <algorithm>
#include <functional>

#include "IdRawHeaders.h"

namespace IdPingSocket {

namespace {

constexpr std::uint8_t kDefaultHopLimit = 64;

void PutBigEndian16(std::uint8_t* P, std::uint16_t V) {
  P[0] = std::uint8_t(V >> 8);
  P[1] = std::uint8_t(V);
}

void PutBigEndian32(std::uint8_t* P, std::uint32_t V) {
  PutBigEndian16(P, std::uint16_t(V >> 16));
  PutBigEndian16(P + 2, std::uint16_t(V));
}

// A 20-byte IPv4 header without options at AHeader, its checksum filled.
void WriteIPv4Header(std::uint8_t* AHeader, std::size_t ATotalLength, std::uint8_t ATTL, const TAddress4& ASource,
                     const TAddress4& ADest) {
  // The checksum field must be zero while the header is summed, and the fields not set below stay
  // zero.
  std::fill_n(AHeader, kIPv4MinHeader, std::uint8_t(0));
  // Version 4 in the high half; in the low half the length, 5 words of 4 bytes, 20 in all.
  AHeader[0] = 0x45;
  PutBigEndian16(AHeader + 2, std::uint16_t(std::min<std::size_t>(ATotalLength, 0xFFFF)));
  AHeader[8] = ATTL;
  AHeader[9] = kProtocolIcmp;
  std::copy(ASource.begin(), ASource.end(), AHeader + 12);
  std::copy(ADest.begin(), ADest.end(), AHeader + 16);
  IdPutChecksum(AHeader + 10, IdInternetChecksum(AHeader, kIPv4MinHeader));
}

// The four bytes after an ICMP error's checksum, from the number the error queue reports.
void WriteIPv4ErrorWord(std::uint8_t* AWord, const TIcmpError& AError) {
  // The number goes where the type keeps it: an MTU in the last two bytes, a gateway in all four,
  // a pointer in the first. For other types the word stays as the caller had it.
  constexpr std::uint8_t kUnreachable = 3, kFragmentationNeeded = 4, kRedirect = 5, kParameterProblem = 12;
  if (AError.Type == kUnreachable && AError.Code == kFragmentationNeeded)
    PutBigEndian16(AWord + 2, std::uint16_t(AError.Info));
  else if (AError.Type == kRedirect)
    PutBigEndian32(AWord, AError.Info);
  else if (AError.Type == kParameterProblem)
    AWord[0] = std::uint8_t(AError.Info);
}

void WriteIPv6ErrorWord(std::uint8_t* AWord, const TIcmpError& AError) {
  constexpr std::uint8_t kPacketTooBig = 2, kParameterProblem = 4;
  if (AError.Type == kPacketTooBig || AError.Type == kParameterProblem) PutBigEndian32(AWord, AError.Info);
}

// A buffer shorter than the datagram loses the tail. The count tells what was copied, while
// lengths and checksums inside still describe the whole.
std::size_t CopyOut(TIdBytes& VBuffer, const TIdBytes& ADatagram) {
  const std::size_t count = std::min(VBuffer.size(), ADatagram.size());
  std::copy_n(ADatagram.begin(), count, VBuffer.begin());
  return count;
}

}  // namespace

std::size_t ComposeIPv4Datagram(TIdBytes& VBuffer, const TAddress4& ASource, const TAddress4& ADest, std::uint8_t ATTL,
                                const std::uint8_t* AIcmp, std::size_t AIcmpLength) {
  // std::less orders pointers into unrelated arrays, which the built-in comparison does not
  // promise.
  const std::less<const std::uint8_t*> before;
  const bool apart = !before(AIcmp, VBuffer.data() + VBuffer.size()) || !before(VBuffer.data(), AIcmp + AIcmpLength);
  if (VBuffer.size() >= kIPv4MinHeader && apart) {
    // Straight into the buffer: every answer on the unprivileged socket comes this way.
    WriteIPv4Header(VBuffer.data(), kIPv4MinHeader + AIcmpLength, ATTL, ASource, ADest);
    // With a 28-byte buffer and a 64-byte message, 8 message bytes fit and 28 is answered, though
    // the header gives a total length of 84.
    const std::size_t count = std::min(AIcmpLength, VBuffer.size() - kIPv4MinHeader);
    std::copy_n(AIcmp, count, VBuffer.begin() + kIPv4MinHeader);
    return kIPv4MinHeader + count;
  }
  // A message lying inside VBuffer could be overwritten by the header before it was copied, so the
  // datagram is put together elsewhere. A buffer too short for the header also ends here.
  TIdBytes datagram(kIPv4MinHeader + AIcmpLength);
  WriteIPv4Header(datagram.data(), datagram.size(), ATTL, ASource, ADest);
  std::copy_n(AIcmp, AIcmpLength, datagram.begin() + kIPv4MinHeader);
  return CopyOut(VBuffer, datagram);
}

std::size_t ComposeIPv4Error(TIdBytes& VBuffer, const TIcmpError& AError, const TAddress4& AOffender,
                             const TAddress4& ALocal, std::uint8_t ATTL, const TAddress4& AOriginalDest,
                             std::uint8_t AQuotedTTL, const std::uint8_t* AQuoted, std::size_t AQuotedLength) {
  const std::size_t quotedDatagram = kIPv4MinHeader + AQuotedLength;
  TIdBytes datagram(kIPv4MinHeader + kIcmpHeader + quotedDatagram);
  std::uint8_t* icmp = datagram.data() + kIPv4MinHeader;
  std::uint8_t* quoted = icmp + kIcmpHeader;
  WriteIPv4Header(datagram.data(), datagram.size(), ATTL, AOffender, ALocal);
  icmp[0] = AError.Type;
  icmp[1] = AError.Code;
  WriteIPv4ErrorWord(icmp + 4, AError);
  WriteIPv4Header(quoted, quotedDatagram, AQuotedTTL, ALocal, AOriginalDest);
  std::copy_n(AQuoted, AQuotedLength, quoted + kIPv4MinHeader);
  // This sum covers the quoted header with its checksum, so it comes last.
  IdPutChecksum(icmp + 2, IdInternetChecksum(icmp, kIcmpHeader + quotedDatagram));
  return CopyOut(VBuffer, datagram);
}

std::size_t ComposeIPv6Error(TIdBytes& VBuffer, const TIcmpError& AError, const TAddress6& AOffender,
                             const TAddress6& ALocal, const TAddress6& AOriginalDest, std::uint8_t AQuotedHopLimit,
                             const std::uint8_t* AQuoted, std::size_t AQuotedLength) {
  TIdBytes message(kIcmpHeader + kIPv6Header + AQuotedLength);
  std::uint8_t* quoted = message.data() + kIcmpHeader;
  message[0] = AError.Type;
  message[1] = AError.Code;
  WriteIPv6ErrorWord(message.data() + 4, AError);
  quoted[0] = 0x60;
  // Payload length leaves out the IPv6 header itself, where the IPv4 total length counts it.
  PutBigEndian16(quoted + 4, std::uint16_t(std::min<std::size_t>(AQuotedLength, 0xFFFF)));
  quoted[6] = kNextHeaderIcmp6;
  quoted[7] = AQuotedHopLimit ? AQuotedHopLimit : kDefaultHopLimit;
  std::copy(ALocal.begin(), ALocal.end(), quoted + 8);
  std::copy(AOriginalDest.begin(), AOriginalDest.end(), quoted + 24);
  std::copy_n(AQuoted, AQuotedLength, quoted + kIPv6Header);
  // The sum takes in both outer addresses, though no outer IPv6 header is written.
  IdPutChecksum(message.data() + 2, IdIcmp6Checksum(AOffender.data(), ALocal.data(), message.data(), message.size()));
  return CopyOut(VBuffer, message);
}

void RestoreEchoIdentifier(std::uint8_t* AIcmp, std::size_t ALength, std::uint16_t AKernelId, std::uint16_t AOwnId) {
  constexpr std::uint8_t kEchoTypes[] = {0, 8, 128, 129};
  if (ALength < kIcmpHeader || std::find(std::begin(kEchoTypes), std::end(kEchoTypes), AIcmp[0]) == std::end(kEchoTypes))
    return;
  if (IdWire::Get16(AIcmp + 4) != AKernelId || AKernelId == AOwnId) return;
  // RFC 1624: HC' = ~(~HC + ~m + m'), words taken most significant byte first.
  const std::uint32_t oldWord = std::uint32_t(AIcmp[4]) << 8 | AIcmp[5];
  IdWire::Put16(AIcmp + 4, AOwnId);
  // Read back from the bytes, so that the sum uses wire order whatever order Put16 stores in.
  const std::uint32_t newWord = std::uint32_t(AIcmp[4]) << 8 | AIcmp[5];
  const std::uint32_t oldChecksum = std::uint32_t(AIcmp[2]) << 8 | AIcmp[3];
  // Checksum F7FE with identifier 0001 becoming 0002: 0801 + FFFE + 0002 = 10801, folded to 0802,
  // inverted to F7FD.
  std::uint32_t sum = (~oldChecksum & 0xFFFF) + (~oldWord & 0xFFFF) + newWord;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  PutBigEndian16(AIcmp + 2, std::uint16_t(~sum));
}

}  // namespace IdPingSocket
