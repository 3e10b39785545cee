/*
 * Turns IPv4 and ICMP headers into fields and back, at an index into a byte array, and computes
 * the Internet checksum. A ReadStruct checks the length before it touches a field, reads through
 * TFieldReader and moves the caller's index only on success; a WriteStruct calls MakeRoom first,
 * because TFieldWriter never extends the array. Since each call leaves the index behind what it
 * handled, headers can be read or written one after another.
 */
#include "IdRawHeaders.h"

namespace {

// Reads fields in order from a position already known to hold them all.
class TFieldReader {
 public:
  TFieldReader(const TIdBytes& ABytes, std::uint32_t AIndex) : FBytes(ABytes), FIndex(AIndex) {}
  std::uint8_t U8() { return FBytes[FIndex++]; }
  std::uint16_t U16() {
    const std::uint16_t value = IdWire::Get16(&FBytes[FIndex]);
    FIndex += 2;
    return value;
  }
  std::uint32_t U32() {
    const std::uint32_t value = IdWire::Get32(&FBytes[FIndex]);
    FIndex += 4;
    return value;
  }
  template <class TRecord>
  void Record(TRecord& ARecord) {
    // The nested ReadStruct moves FIndex on by itself. Its result is not passed on, so the
    // enclosing header has to check the length for its nested records too.
    [[maybe_unused]] const bool read = ARecord.ReadStruct(FBytes, FIndex);
  }
  std::uint32_t Index() const { return FIndex; }

 private:
  const TIdBytes& FBytes;
  // A copy of the caller's index, which therefore stays put until the caller takes Index() back.
  std::uint32_t FIndex;
};

// Writes fields in order at a position for which room has been made.
class TFieldWriter {
 public:
  TFieldWriter(TIdBytes& ABytes, std::uint32_t AIndex) : FBytes(ABytes), FIndex(AIndex) {}
  void U8(std::uint8_t AValue) { FBytes[FIndex++] = AValue; }
  void U16(std::uint16_t AValue) {
    IdWire::Put16(&FBytes[FIndex], AValue);
    FIndex += 2;
  }
  void U32(std::uint32_t AValue) {
    IdWire::Put32(&FBytes[FIndex], AValue);
    FIndex += 4;
  }
  template <class TRecord>
  void Record(const TRecord& ARecord) {
    ARecord.WriteStruct(FBytes, FIndex);
  }
  std::uint32_t Index() const { return FIndex; }

 private:
  TIdBytes& FBytes;
  std::uint32_t FIndex;
};

constexpr std::uint32_t kIPv4FixedLength = 20;
// The fixed 20 bytes and the first option word of 4.
constexpr std::uint32_t kIPv4OptionWordEnd = 24;

}  // namespace

// Index counts 16-bit words, so 0 and 1 mean byte offsets 0 and 2. Any other index answers 0, and
// the setter ignores it.
std::uint16_t TIdicmp6_un::Geticmp6_un_data16(std::int32_t Index) const {
  return (Index == 0 || Index == 1) ? GetWord(std::size_t(Index) * 2) : 0;
}

void TIdicmp6_un::Seticmp6_un_data16(std::int32_t Index, std::uint16_t Value) {
  if (Index == 0 || Index == 1) SetWord(std::size_t(Index) * 2, Value);
}

std::uint8_t TIdicmp6_un::Geticmp6_un_data8(std::int32_t Index) const {
  // The index is signed: without the lower bound, -1 would turn into a huge offset in the cast.
  return (Index >= 0 && Index <= 3) ? GetByte(std::size_t(Index)) : 0;
}

void TIdicmp6_un::Seticmp6_un_data8(std::int32_t Index, std::uint8_t Value) {
  if (Index >= 0 && Index <= 3) SetByte(std::size_t(Index), Value);
}

bool TIdICMPTs::ReadStruct(const TIdBytes& ABytes, std::uint32_t& VIndex) {
  // On failure neither the fields nor VIndex have changed.
  if (!IdWire::HasBytes(ABytes, VIndex, BytesLen())) return false;
  TFieldReader reader(ABytes, VIndex);
  Fotime = reader.U32();
  Frtime = reader.U32();
  Fttime = reader.U32();
  VIndex = reader.Index();
  return true;
}

void TIdICMPTs::WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const {
  MakeRoom(VBytes, VIndex);
  TFieldWriter writer(VBytes, VIndex);
  writer.U32(Fotime);
  writer.U32(Frtime);
  writer.U32(Fttime);
  VIndex = writer.Index();
}

bool TIdICMPHdr::ReadStruct(const TIdBytes& ABytes, std::uint32_t& VIndex) {
  if (!IdWire::HasBytes(ABytes, VIndex, BytesLen())) return false;
  TFieldReader reader(ABytes, VIndex);
  Ficmp_type = reader.U8();
  Ficmp_code = reader.U8();
  Ficmp_sum = reader.U16();
  reader.Record(Ficmp_hun);
  VIndex = reader.Index();
  return true;
}

void TIdICMPHdr::WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const {
  MakeRoom(VBytes, VIndex);
  TFieldWriter writer(VBytes, VIndex);
  writer.U8(Ficmp_type);
  writer.U8(Ficmp_code);
  writer.U16(Ficmp_sum);
  writer.Record(Ficmp_hun);
  VIndex = writer.Index();
}

bool TIdicmp6_hdr::ReadStruct(const TIdBytes& ABytes, std::uint32_t& VIndex) {
  if (!IdWire::HasBytes(ABytes, VIndex, BytesLen())) return false;
  TFieldReader reader(ABytes, VIndex);
  Ficmp6_type = reader.U8();
  Ficmp6_code = reader.U8();
  Ficmp6_cksum = reader.U16();
  reader.Record(Fdata);
  VIndex = reader.Index();
  return true;
}

void TIdicmp6_hdr::WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const {
  MakeRoom(VBytes, VIndex);
  TFieldWriter writer(VBytes, VIndex);
  writer.U8(Ficmp6_type);
  writer.U8(Ficmp6_code);
  writer.U16(Ficmp6_cksum);
  writer.Record(Fdata);
  VIndex = writer.Index();
}

bool TIdIPHdr::ReadStruct(const TIdBytes& ABytes, std::uint32_t& VIndex) {
  const std::uint32_t start = VIndex;
  if (!IdWire::HasBytes(ABytes, start, kIPv4FixedLength)) return false;
  // The low four bits count 4-byte words: 0x45 gives 20, 0x46 gives 24, and the largest value, 15,
  // gives 60.
  const std::uint32_t headerLength = (ABytes[start] & 0x0Fu) * 4;
  const bool hasOptions = headerLength > kIPv4FixedLength;
  // Tested before the first field is set, so that a header cut off in its option word changes
  // nothing.
  if (hasOptions && !IdWire::HasBytes(ABytes, start, kIPv4OptionWordEnd)) return false;

  TFieldReader reader(ABytes, start);
  Fip_verlen = reader.U8();
  Fip_tos = reader.U8();
  Fip_len = reader.U16();
  Fip_id = reader.U16();
  Fip_off = reader.U16();
  Fip_ttl = reader.U8();
  Fip_p = reader.U8();
  Fip_sum = reader.U16();
  reader.Record(Fip_src);
  reader.Record(Fip_dst);
  // Only the first option word is kept; the rest of the options are skipped.
  if (hasOptions) Fip_options = reader.U32();
  // The header's own length decides, not the reader's position: with 0x47 the reader stops after
  // 24 bytes, yet the next header starts at 28.
  VIndex = start + headerLength;
  return true;
}

// The fields go out as they stand; no length or checksum is worked out here.
void TIdIPHdr::WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const {
  MakeRoom(VBytes, VIndex);
  TFieldWriter writer(VBytes, VIndex);
  writer.U8(Fip_verlen);
  writer.U8(Fip_tos);
  writer.U16(Fip_len);
  writer.U16(Fip_id);
  writer.U16(Fip_off);
  writer.U8(Fip_ttl);
  writer.U8(Fip_p);
  writer.U16(Fip_sum);
  writer.Record(Fip_src);
  writer.Record(Fip_dst);
  writer.U32(Fip_options);
  VIndex = writer.Index();
}

void TIdIPHdr::CopyFrom(const TIdIPHdr& ASource) {
  Fip_verlen = ASource.Fip_verlen;
  Fip_tos = ASource.Fip_tos;
  Fip_len = ASource.Fip_len;
  Fip_id = ASource.Fip_id;
  Fip_off = ASource.Fip_off;
  Fip_ttl = ASource.Fip_ttl;
  Fip_p = ASource.Fip_p;
  Fip_sum = ASource.Fip_sum;
  Fip_src.CopyFrom(ASource.Fip_src);
  Fip_dst.CopyFrom(ASource.Fip_dst);
  Fip_options = ASource.Fip_options;
}

bool TIdIPv4_ICMP::ReadStruct(const TIdBytes& ABytes, std::uint32_t& VIndex) {
  // Read into copies first, so that a datagram too short for the ICMP header changes nothing.
  std::uint32_t index = VIndex;
  TIdIPHdr ipHeader;
  // The copy starts from the present values because ReadStruct leaves Fip_options alone when the
  // header has no options.
  ipHeader.CopyFrom(Fip_hdr);
  TIdICMPHdr icmpHeader = Ficmp_hdr;
  // The order matters: the first read moves index past the IPv4 options to where the ICMP header
  // begins.
  if (!ipHeader.ReadStruct(ABytes, index) || !icmpHeader.ReadStruct(ABytes, index)) return false;
  Fip_hdr.CopyFrom(ipHeader);
  Ficmp_hdr = icmpHeader;
  VIndex = index;
  return true;
}

void TIdIPv4_ICMP::WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const {
  MakeRoom(VBytes, VIndex);
  Fip_hdr.WriteStruct(VBytes, VIndex);
  Ficmp_hdr.WriteStruct(VBytes, VIndex);
}

namespace {

// One's complement sum of big-endian 16-bit words, not yet folded.
std::uint64_t ChecksumSum(std::uint64_t ASum, const std::uint8_t* AData, std::size_t ALength) {
  // ASum carries the sum of earlier pieces, so data can be summed in parts. Every part but the
  // last must have an even length, or the words after it would be paired wrongly.
  std::size_t i = 0;
  // Two words a step, as one big-endian 32-bit number: the fold adds its halves, as it would
  // the words (every request of a flood is summed).
  for (; i + 3 < ALength; i += 4)
    ASum += std::uint64_t(AData[i]) << 24 | std::uint64_t(AData[i + 1]) << 16 | std::uint64_t(AData[i + 2]) << 8 |
            AData[i + 3];
  for (; i + 1 < ALength; i += 2) ASum += std::uint64_t(AData[i]) << 8 | AData[i + 1];
  // An odd last byte counts as the high half of a word padded with zero: 0x01 adds 0x0100.
  if (i < ALength) ASum += std::uint64_t(AData[i]) << 8;
  return ASum;
}

// One fold may carry again, hence the loop: 1FFFF gives 10000, then 0001, and the answer is FFFE.
std::uint16_t ChecksumFinish(std::uint64_t ASum) {
  while (ASum >> 16) ASum = (ASum & 0xFFFF) + (ASum >> 16);
  return std::uint16_t(~ASum);
}

}  // namespace

// The checksum field inside AData must be zero when a new checksum is computed. Summed with a
// correct checksum in place, a message gives 0. Empty data gives 0xFFFF.
std::uint16_t IdInternetChecksum(const std::uint8_t* AData, std::size_t ALength) {
  return ChecksumFinish(ChecksumSum(0, AData, ALength));
}

std::uint16_t IdIcmp6Checksum(const std::uint8_t* ASource, const std::uint8_t* ADest, const std::uint8_t* AMessage,
                              std::size_t ALength) {
  const std::uint32_t length = std::uint32_t(ALength);
  // The end of the ICMPv6 pseudo-header: the message length in four bytes, three zero bytes and
  // the next header number. A length of 64 becomes 0, 0, 0, 64.
  const std::uint8_t tail[8] = {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                std::uint8_t(length), 0, 0, 0, kNextHeaderIcmp6};
  // The pieces of 16, 16 and 8 bytes are all even, so the message, which may be odd, is added
  // last.
  std::uint64_t sum = ChecksumSum(0, ASource, 16);
  sum = ChecksumSum(sum, ADest, 16);
  sum = ChecksumSum(sum, tail, sizeof tail);
  return ChecksumFinish(ChecksumSum(sum, AMessage, ALength));
}
