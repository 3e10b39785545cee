/*
 * Writes the 16 bytes of an IPv6 address as compressed text into a stack buffer. The bytes become
 * eight 16-bit groups, the zero run to shorten is chosen first, and one pass then writes hex
 * groups and colons, handing the last four bytes to the dotted writer when the run marks an IPv4
 * form. The Put helpers return the next free place and check no bounds, so the buffer must hold
 * the longest text.
 */
#include "IdAddressText.h"

namespace {

constexpr int kGroups = 8;

struct TZeroRun {
  int At = -1;
  int Length = 0;
};

// The longest run of zero groups, the first of equals; none unless it is two groups or more.
TZeroRun LongestZeroRun(const std::uint16_t* AGroups) {
  TZeroRun best;
  for (int start = 0; start < kGroups;) {
    int end = start;
    while (end < kGroups && AGroups[end] == 0) ++end;
    if (end - start > best.Length) best = {start, end - start};
    start = end == start ? end + 1 : end;
  }
  return best.Length >= 2 ? best : TZeroRun();
}

// ::a.b.c.d and ::ffff:a.b.c.d keep the IPv4 address dotted.
bool EndsDotted(const std::uint16_t* AGroups, const TZeroRun& ARun) {
  // The exact length matters: ::1 has a run of 7 and stays in hex.
  return ARun.At == 0 && (ARun.Length == 6 || (ARun.Length == 5 && AGroups[5] == 0xFFFF));
}

char* PutHex(char* VNext, std::uint16_t AGroup) {
  constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (AGroup >> shift) & 0xFu;
    // The last digit is always written, so a zero group gives "0".
    started = started || digit != 0 || shift == 0;
    if (started) *VNext++ = kDigits[digit];
  }
  return VNext;
}

char* PutDecimal(char* VNext, std::uint8_t AByte) {
  if (AByte >= 100) *VNext++ = char('0' + AByte / 100);
  if (AByte >= 10) *VNext++ = char('0' + AByte / 10 % 10);
  *VNext++ = char('0' + AByte % 10);
  return VNext;
}

char* PutDotted(char* VNext, const std::uint8_t* AAddress) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *VNext++ = '.';
    VNext = PutDecimal(VNext, AAddress[i]);
  }
  return VNext;
}

}  // namespace

std::string IdIPv6Text(const std::uint8_t* AAddress) {
  std::uint16_t groups[kGroups];
  for (int i = 0; i < kGroups; ++i) groups[i] = std::uint16_t(AAddress[2 * i] << 8 | AAddress[2 * i + 1]);
  const TZeroRun run = LongestZeroRun(groups);
  char text[48];  // at most 45 characters ("ffff:...:255.255.255.255")
  char* next = text;
  for (int i = 0; i < kGroups; ++i) {
    if (run.Length > 0 && i >= run.At && i < run.At + run.Length) {
      // The run gives one colon; the second comes from the next group's separator or, for a run
      // ending the address, from after the loop.
      if (i == run.At) *next++ = ':';
      continue;
    }
    if (i > 0) *next++ = ':';
    if (i == 6 && EndsDotted(groups, run)) return std::string(text, PutDotted(next, AAddress + 12));
    next = PutHex(next, groups[i]);
  }
  if (run.Length > 0 && run.At + run.Length == kGroups) *next++ = ':';
  return std::string(text, next);
}
