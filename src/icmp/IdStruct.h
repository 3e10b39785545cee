// Packet records: the base every wire record derives from, and the byte array they walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The growable byte array in which every packet is built, sent and read.
using TIdBytes = std::vector<std::uint8_t>;

// How a text becomes bytes: UTF-8 as it is, or one byte per character (codes above 255 become '?').
enum class TIdTextEncoding : std::uint8_t { UTF8, EightBit };

TIdBytes ToBytes(const std::string& AText, TIdTextEncoding AEncoding = TIdTextEncoding::UTF8);
// Each byte becomes the character of the same code, as UTF-8 text.
std::string BytesToEightBitText(const std::uint8_t* AData, std::size_t ALength);
// The same text into VText, whose storage is reused.
void AssignEightBitText(const std::uint8_t* AData, std::size_t ALength, std::string& VText);

// Fields move between records and buffers least significant byte first, whatever the host.
namespace IdWire {
inline std::uint16_t Get16(const std::uint8_t* P) { return std::uint16_t(P[0] | (P[1] << 8)); }
inline std::uint32_t Get32(const std::uint8_t* P) {
  return std::uint32_t(P[0]) | std::uint32_t(P[1]) << 8 | std::uint32_t(P[2]) << 16 | std::uint32_t(P[3]) << 24;
}
inline std::uint64_t Get64(const std::uint8_t* P) { return std::uint64_t(Get32(P)) | std::uint64_t(Get32(P + 4)) << 32; }
inline void Put16(std::uint8_t* P, std::uint16_t V) {
  P[0] = std::uint8_t(V);
  P[1] = std::uint8_t(V >> 8);
}
inline void Put32(std::uint8_t* P, std::uint32_t V) {
  Put16(P, std::uint16_t(V));
  Put16(P + 2, std::uint16_t(V >> 16));
}
inline void Put64(std::uint8_t* P, std::uint64_t V) {
  Put32(P, std::uint32_t(V));
  Put32(P + 4, std::uint32_t(V >> 32));
}
// Whether ACount bytes starting at AIndex lie within ABytes.
inline bool HasBytes(const TIdBytes& ABytes, std::uint64_t AIndex, std::uint64_t ACount) {
  return AIndex <= ABytes.size() && ACount <= ABytes.size() - AIndex;
}
}  // namespace IdWire

// A record that knows its wire length and copies its fields to or from a TIdBytes at a running index.
class TIdStruct {
 public:
  virtual ~TIdStruct() = default;

  virtual std::uint32_t BytesLen() const { return 0; }
  // Reads the fields at VIndex and leaves VIndex just past them. When ABytes ends before the
  // record does, nothing is read: the answer is false and record and index stay as they were.
  virtual bool ReadStruct(const TIdBytes& ABytes, std::uint32_t& VIndex);
  // Makes room (see MakeRoom), writes the fields at VIndex and leaves VIndex just past them.
  virtual void WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const;

 protected:
  // Lengthens VBytes to exactly VIndex + BytesLen() when it is shorter; never shortens it.
  void MakeRoom(TIdBytes& VBytes, std::uint32_t VIndex) const;
};

// A record of raw bytes that several views read and write in place.
class TIdUnion : public TIdStruct {
 public:
  std::uint32_t BytesLen() const override { return std::uint32_t(FBuffer.size()); }
  bool ReadStruct(const TIdBytes& ABytes, std::uint32_t& VIndex) override;
  void WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const override;

 protected:
  explicit TIdUnion(std::size_t ASize = 0) : FBuffer(ASize, 0) {}

  std::uint8_t GetByte(std::size_t AOffset) const { return FBuffer[AOffset]; }
  void SetByte(std::size_t AOffset, std::uint8_t AValue) { FBuffer[AOffset] = AValue; }
  std::uint16_t GetWord(std::size_t AOffset) const { return IdWire::Get16(&FBuffer[AOffset]); }
  void SetWord(std::size_t AOffset, std::uint16_t AValue) { IdWire::Put16(&FBuffer[AOffset], AValue); }
  std::uint32_t GetLong(std::size_t AOffset) const { return IdWire::Get32(&FBuffer[AOffset]); }
  void SetLong(std::size_t AOffset, std::uint32_t AValue) { IdWire::Put32(&FBuffer[AOffset], AValue); }

  TIdBytes FBuffer;
};

// Four bytes seen as bytes, two words or one 32-bit value.
class TIdLongWord : public TIdUnion {
 public:
  TIdLongWord() : TIdUnion(4) {}

  std::uint8_t s_b1() const { return GetByte(0); }
  void Sets_b1(std::uint8_t Value) { SetByte(0, Value); }
  std::uint8_t s_b2() const { return GetByte(1); }
  void Sets_b2(std::uint8_t Value) { SetByte(1, Value); }
  std::uint8_t s_b3() const { return GetByte(2); }
  void Sets_b3(std::uint8_t Value) { SetByte(2, Value); }
  std::uint8_t s_b4() const { return GetByte(3); }
  void Sets_b4(std::uint8_t Value) { SetByte(3, Value); }
  std::uint16_t s_w1() const { return GetWord(0); }
  void Sets_w1(std::uint16_t Value) { SetWord(0, Value); }
  std::uint16_t s_w2() const { return GetWord(2); }
  void Sets_w2(std::uint16_t Value) { SetWord(2, Value); }
  std::uint32_t s_l() const { return GetLong(0); }
  void Sets_l(std::uint32_t Value) { SetLong(0, Value); }
};
