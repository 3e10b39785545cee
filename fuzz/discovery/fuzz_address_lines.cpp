// Any bytes as a paste into Add Many: every device made has a readable IPv4 address or a host
// name, never more than the limit and one, and every refused line has a reason.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "uAddressLines.h"
#include "uIPv4.h"

namespace {

// Small, so that the limit is reached often.
constexpr std::size_t Limit = 300;

[[noreturn]] void Fail(const char* AWhat) {
  std::fprintf(stderr, "fuzz_address_lines: %s\n", AWhat);
  std::abort();
}

bool IsReadableAddress(const QString& AAddress) {
  const TIPv4Reading reading = ReadIPv4(AAddress);
  if (reading.Address) return IPv4Text(*reading.Address) == AAddress;
  return !LooksNumeric(AAddress) && IsHostName(AAddress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
  const TAddressReading reading = ReadAddressLines(text, Limit);
  if (reading.Entries.size() > Limit + 1) Fail("more entries than the limit and one");
  if (reading.OverLimit != (reading.Entries.size() > Limit)) Fail("OverLimit disagrees with the count");
  if (reading.Unreadable.size() > reading.UnreadableCount || reading.Unreadable.size() > MaxListedUnreadable)
    Fail("unreadable lines miscounted");
  for (const TAddressEntry& entry : reading.Entries) {
    if (!IsReadableAddress(entry.Address)) Fail("an entry with an unreadable address");
    if (entry.Name.isEmpty()) Fail("an entry without a name");
    if (entry.Line < 1) Fail("an entry without its line");
  }
  for (const TUnreadableLine& line : reading.Unreadable)
    if (line.Reason.isEmpty()) Fail("a refusal without a reason");
  return 0;
}
