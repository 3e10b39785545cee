// Packet records of the IPv4, ICMP and ICMPv6 headers (RFC 791, 792, 4443).
// Values that travel in network byte order are held as read least significant byte first,
// that is byte-swapped; a user that needs their magnitude converts them itself.
#pragma once

#include <cstdint>

#include "IdStruct.h"

// Sizes and numbers of the wire formats that the engine's units share.
inline constexpr std::uint32_t kIPv4MinHeader = 20;  // an IPv4 header without options
inline constexpr std::uint32_t kIPv6Header = 40;
inline constexpr std::uint32_t kIcmpHeader = 8;      // ICMP and ICMPv6 alike
inline constexpr std::uint8_t kProtocolIcmp = 1;
inline constexpr std::uint8_t kNextHeaderIcmp6 = 58;
inline constexpr std::uint8_t kEchoRequest = 8;
inline constexpr std::uint8_t kEchoRequest6 = 128;

// An IPv4 address: its four bytes in wire order.
class TIdInAddr : public TIdLongWord {
 public:
  void CopyFrom(const TIdInAddr& ASource) { FBuffer = ASource.FBuffer; }
};

// The four bytes that follow the ICMP checksum.
class TIdicmp_hun : public TIdUnion {
 public:
  TIdicmp_hun() : TIdUnion(4) {}

  std::uint16_t echo_id() const { return GetWord(0); }
  void Setecho_id(std::uint16_t Value) { SetWord(0, Value); }
  std::uint16_t echo_seq() const { return GetWord(2); }
  void Setecho_seq(std::uint16_t Value) { SetWord(2, Value); }
  std::uint16_t gateway_s_w1() const { return GetWord(0); }
  void Setgateway_s_w1(std::uint16_t Value) { SetWord(0, Value); }
  std::uint16_t gateway_s_w2() const { return GetWord(2); }
  void Setgateway_s_w2(std::uint16_t Value) { SetWord(2, Value); }
  std::uint32_t gateway_s_l() const { return GetLong(0); }
  void Setgateway_s_l(std::uint32_t Value) { SetLong(0, Value); }
  std::uint8_t gateway_s_b1() const { return GetByte(0); }
  void Setgateway_s_b1(std::uint8_t Value) { SetByte(0, Value); }
  std::uint8_t gateway_s_b2() const { return GetByte(1); }
  void Setgateway_s_b2(std::uint8_t Value) { SetByte(1, Value); }
  std::uint8_t gateway_s_b3() const { return GetByte(2); }
  void Setgateway_s_b3(std::uint8_t Value) { SetByte(2, Value); }
  std::uint8_t gateway_s_b4() const { return GetByte(3); }
  void Setgateway_s_b4(std::uint8_t Value) { SetByte(3, Value); }
  std::uint16_t frag_pad() const { return GetWord(0); }
  void Setfrag_pad(std::uint16_t Value) { SetWord(0, Value); }
  std::uint16_t frag_mtu() const { return GetWord(2); }
  void Setfrag_mtu(std::uint16_t Value) { SetWord(2, Value); }
};

// The four bytes that follow the ICMPv6 checksum.
class TIdicmp6_un : public TIdUnion {
 public:
  TIdicmp6_un() : TIdUnion(4) {}

  std::uint32_t icmp6_un_data32() const { return GetLong(0); }
  void Seticmp6_un_data32(std::uint32_t Value) { SetLong(0, Value); }
  std::uint32_t icmp6_data32() const { return GetLong(0); }
  void Seticmp6_data32(std::uint32_t Value) { SetLong(0, Value); }
  std::uint32_t icmp6_pptr() const { return GetLong(0); }
  void Seticmp6_pptr(std::uint32_t Value) { SetLong(0, Value); }
  std::uint32_t icmp6_mtu() const { return GetLong(0); }
  void Seticmp6_mtu(std::uint32_t Value) { SetLong(0, Value); }

  // Index 0 is bytes 0-1, index 1 bytes 2-3; any other index reads 0 and writes nothing.
  std::uint16_t Geticmp6_un_data16(std::int32_t Index) const;
  void Seticmp6_un_data16(std::int32_t Index, std::uint16_t Value);
  // Index i is byte i, for i from 0 to 3; any other index reads 0 and writes nothing.
  std::uint8_t Geticmp6_un_data8(std::int32_t Index) const;
  void Seticmp6_un_data8(std::int32_t Index, std::uint8_t Value);

  std::uint16_t icmp6_data16() const { return GetWord(0); }
  void Seticmp6_data16(std::uint16_t Value) { SetWord(0, Value); }
  std::uint16_t icmp6_id() const { return GetWord(0); }
  void Seticmp6_id(std::uint16_t Value) { SetWord(0, Value); }
  std::uint16_t icmp6_maxdelay() const { return GetWord(0); }
  void Seticmp6_maxdelay(std::uint16_t Value) { SetWord(0, Value); }
  std::uint16_t icmp6_seq() const { return GetWord(2); }
  void Seticmp6_seq(std::uint16_t Value) { SetWord(2, Value); }
  std::uint8_t icmp6_data8() const { return GetByte(0); }
  void Seticmp6_data8(std::uint8_t Value) { SetByte(0, Value); }
};

// The body of an ICMP timestamp message.
class TIdICMPTs : public TIdStruct {
 public:
  std::uint32_t BytesLen() const override { return 12; }
  bool ReadStruct(const TIdBytes& ABytes, std::uint32_t& VIndex) override;
  void WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const override;

  std::uint32_t otime() const { return Fotime; }
  void Setotime(std::uint32_t Value) { Fotime = Value; }
  std::uint32_t rtime() const { return Frtime; }
  void Setrtime(std::uint32_t Value) { Frtime = Value; }
  std::uint32_t ttime() const { return Fttime; }
  void Setttime(std::uint32_t Value) { Fttime = Value; }

 private:
  std::uint32_t Fotime = 0;
  std::uint32_t Frtime = 0;
  std::uint32_t Fttime = 0;
};

class TIdICMPHdr : public TIdStruct {
 public:
  std::uint32_t BytesLen() const override { return 8; }
  bool ReadStruct(const TIdBytes& ABytes, std::uint32_t& VIndex) override;
  void WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const override;

  std::uint8_t icmp_type() const { return Ficmp_type; }
  void Seticmp_type(std::uint8_t Value) { Ficmp_type = Value; }
  std::uint8_t icmp_code() const { return Ficmp_code; }
  void Seticmp_code(std::uint8_t Value) { Ficmp_code = Value; }
  std::uint16_t icmp_sum() const { return Ficmp_sum; }
  void Seticmp_sum(std::uint16_t Value) { Ficmp_sum = Value; }
  TIdicmp_hun& icmp_hun() { return Ficmp_hun; }
  const TIdicmp_hun& icmp_hun() const { return Ficmp_hun; }

 private:
  std::uint8_t Ficmp_type = 0;
  std::uint8_t Ficmp_code = 0;
  std::uint16_t Ficmp_sum = 0;
  TIdicmp_hun Ficmp_hun;
};

class TIdicmp6_hdr : public TIdStruct {
 public:
  std::uint32_t BytesLen() const override { return 8; }
  bool ReadStruct(const TIdBytes& ABytes, std::uint32_t& VIndex) override;
  void WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const override;

  std::uint8_t icmp6_type() const { return Ficmp6_type; }
  void Seticmp6_type(std::uint8_t Value) { Ficmp6_type = Value; }
  std::uint8_t icmp6_code() const { return Ficmp6_code; }
  void Seticmp6_code(std::uint8_t Value) { Ficmp6_code = Value; }
  std::uint16_t icmp6_cksum() const { return Ficmp6_cksum; }
  void Seticmp6_cksum(std::uint16_t Value) { Ficmp6_cksum = Value; }
  TIdicmp6_un& data() { return Fdata; }
  const TIdicmp6_un& data() const { return Fdata; }

 private:
  std::uint8_t Ficmp6_type = 0;
  std::uint8_t Ficmp6_code = 0;
  std::uint16_t Ficmp6_cksum = 0;
  TIdicmp6_un Fdata;
};

// The IPv4 header: the 20 fixed bytes and the first option word.
class TIdIPHdr : public TIdStruct {
 public:
  std::uint32_t BytesLen() const override { return 24; }
  // Reads the fixed part, the first option word when the length nibble says there are
  // options, and leaves the index at the header's end by its length nibble.
  bool ReadStruct(const TIdBytes& ABytes, std::uint32_t& VIndex) override;
  // Writes all 24 bytes, whatever the length nibble says.
  void WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const override;
  void CopyFrom(const TIdIPHdr& ASource);

  std::uint8_t ip_verlen() const { return Fip_verlen; }
  void Setip_verlen(std::uint8_t Value) { Fip_verlen = Value; }
  std::uint8_t ip_tos() const { return Fip_tos; }
  void Setip_tos(std::uint8_t Value) { Fip_tos = Value; }
  std::uint16_t ip_len() const { return Fip_len; }
  void Setip_len(std::uint16_t Value) { Fip_len = Value; }
  std::uint16_t ip_id() const { return Fip_id; }
  void Setip_id(std::uint16_t Value) { Fip_id = Value; }
  std::uint16_t ip_off() const { return Fip_off; }
  void Setip_off(std::uint16_t Value) { Fip_off = Value; }
  std::uint8_t ip_ttl() const { return Fip_ttl; }
  void Setip_ttl(std::uint8_t Value) { Fip_ttl = Value; }
  std::uint8_t ip_p() const { return Fip_p; }
  void Setip_p(std::uint8_t Value) { Fip_p = Value; }
  std::uint16_t ip_sum() const { return Fip_sum; }
  void Setip_sum(std::uint16_t Value) { Fip_sum = Value; }
  TIdInAddr& ip_src() { return Fip_src; }
  const TIdInAddr& ip_src() const { return Fip_src; }
  TIdInAddr& ip_dst() { return Fip_dst; }
  const TIdInAddr& ip_dst() const { return Fip_dst; }
  std::uint32_t ip_options() const { return Fip_options; }
  void Setip_options(std::uint32_t Value) { Fip_options = Value; }

 private:
  std::uint8_t Fip_verlen = 0;
  std::uint8_t Fip_tos = 0;
  std::uint16_t Fip_len = 0;
  std::uint16_t Fip_id = 0;
  std::uint16_t Fip_off = 0;
  std::uint8_t Fip_ttl = 0;
  std::uint8_t Fip_p = 0;
  std::uint16_t Fip_sum = 0;
  TIdInAddr Fip_src;
  TIdInAddr Fip_dst;
  std::uint32_t Fip_options = 0;
};

// An IPv4 header followed by an ICMP header, as a raw IPv4 socket delivers an ICMP message.
class TIdIPv4_ICMP : public TIdStruct {
 public:
  std::uint32_t BytesLen() const override { return 32; }
  bool ReadStruct(const TIdBytes& ABytes, std::uint32_t& VIndex) override;
  void WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const override;

  TIdIPHdr& ip_hdr() { return Fip_hdr; }
  const TIdIPHdr& ip_hdr() const { return Fip_hdr; }
  TIdICMPHdr& icmp_hdr() { return Ficmp_hdr; }
  const TIdICMPHdr& icmp_hdr() const { return Ficmp_hdr; }

 private:
  TIdIPHdr Fip_hdr;
  TIdICMPHdr Ficmp_hdr;
};

// The Internet checksum of RFC 1071 over ALength bytes (an odd last byte counts as if followed
// by a zero byte), as the number whose two bytes, most significant first, fill a checksum field.
std::uint16_t IdInternetChecksum(const std::uint8_t* AData, std::size_t ALength);
// The ICMPv6 checksum of RFC 4443: over the pseudo-header (source and destination addresses,
// 16 bytes each, the message length, next header 58) followed by the message.
std::uint16_t IdIcmp6Checksum(const std::uint8_t* ASource, const std::uint8_t* ADest, const std::uint8_t* AMessage,
                              std::size_t ALength);
// Writes AChecksum into the two bytes at AField, most significant first.
inline void IdPutChecksum(std::uint8_t* AField, std::uint16_t AChecksum) {
  AField[0] = std::uint8_t(AChecksum >> 8);
  AField[1] = std::uint8_t(AChecksum);
}
