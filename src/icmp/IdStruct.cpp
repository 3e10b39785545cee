/*
 * Turns UTF-8 text into eight-bit bytes and back, and gives wire structures their common read and
 * write steps. ToBytes feeds text through NextCodePoint one character at a time;
 * AssignEightBitText does the reverse. TIdUnion copies its buffer at an index the caller holds and
 * moves that index past it, while the base TIdStruct leaves the index where it was.
 */
#include "IdStruct.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kUnmappable = 0x3F;  // '?'

// Decodes one UTF-8 character at AText[VPos] and advances VPos past it. A malformed
// sequence yields the replacement character U+FFFD and advances by one byte.
char32_t NextCodePoint(const std::string& AText, std::size_t& VPos) {
  const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(AText[i]); };
  const std::uint8_t lead = byteAt(VPos);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) {
    ++VPos;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // Leads 0xC0 and 0xC1 could only start overlong forms, so excluding them here spares two-byte
    // sequences the later overlong test.
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
  } else {
    ++VPos;
    return 0xFFFD;
  }
  // Needs VPos below the text's size on entry, or this unsigned subtraction would wrap.
  if (AText.size() - VPos < length) {
    ++VPos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byteAt(VPos + i);
    if ((next & 0xC0) != 0x80) {
      ++VPos;
      return 0xFFFD;
    }
    code = (code << 6) | (next & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++VPos;
    return 0xFFFD;
  }
  VPos += length;
  return code;
}

}  // namespace

TIdBytes ToBytes(const std::string& AText, TIdTextEncoding AEncoding) {
  if (AEncoding == TIdTextEncoding::UTF8) return TIdBytes(AText.begin(), AText.end());
  TIdBytes bytes;
  bytes.reserve(AText.size());
  for (std::size_t pos = 0; pos < AText.size();) {
    const char32_t code = NextCodePoint(AText, pos);
    // U+FFFD exceeds 0xFF too, so a truncated E2 82 becomes two question marks, one per byte.
    bytes.push_back(code < 0x100 ? std::uint8_t(code) : kUnmappable);
  }
  return bytes;
}

std::string BytesToEightBitText(const std::uint8_t* AData, std::size_t ALength) {
  std::string text;
  AssignEightBitText(AData, ALength, text);
  return text;
}

void AssignEightBitText(const std::uint8_t* AData, std::size_t ALength, std::string& VText) {
  VText.clear();
  VText.reserve(ALength);
  for (std::size_t i = 0; i < ALength; ++i) {
    const std::uint8_t byte = AData[i];
    if (byte < 0x80) {
      VText.push_back(char(byte));
    } else {
      // 0xE9 becomes C3 A9: the top two bits go here, the low six in the next byte.
      VText.push_back(char(0xC0 | (byte >> 6)));
      VText.push_back(char(0x80 | (byte & 0x3F)));
    }
  }
}

bool TIdStruct::ReadStruct(const TIdBytes& /*ABytes*/, std::uint32_t& /*VIndex*/) { return true; }

void TIdStruct::WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const { MakeRoom(VBytes, VIndex); }

void TIdStruct::MakeRoom(TIdBytes& VBytes, std::uint32_t VIndex) const {
  // Summed in 64 bits so that an index near 2^32 cannot wrap to a small size.
  const std::uint64_t needed = std::uint64_t(VIndex) + BytesLen();
  if (VBytes.size() < needed) VBytes.resize(needed, 0);
}

bool TIdUnion::ReadStruct(const TIdBytes& ABytes, std::uint32_t& VIndex) {
  if (!IdWire::HasBytes(ABytes, VIndex, FBuffer.size())) return false;
  std::copy_n(ABytes.begin() + VIndex, FBuffer.size(), FBuffer.begin());
  VIndex += std::uint32_t(FBuffer.size());
  return true;
}

void TIdUnion::WriteStruct(TIdBytes& VBytes, std::uint32_t& VIndex) const {
  // Must precede begin(), since resizing can move the storage.
  MakeRoom(VBytes, VIndex);
  std::copy(FBuffer.begin(), FBuffer.end(), VBytes.begin() + VIndex);
  VIndex += std::uint32_t(FBuffer.size());
}
