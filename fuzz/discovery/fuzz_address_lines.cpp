// Any bytes as a paste into Add Many: every device made has a readable IPv4 address or a host
// name and a name the settings file keeps, never more than the limit and one, every refused
// line has a short reason; and the same bytes as a device dialog's address are taken or
// refused as the reader takes or refuses them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "uAddressLines.h"
#include "uAddressReader.h"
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

// What a dialog takes is what the paste box reads as one device, and its reason is the same.
void CheckDialogAgreesWithTheReader(const QString& AText) {
  const TAddressSpan span = ReadAddressSpan(TrimmedText(AText));
  const TDeviceText address = ReadDeviceAddress(AText);
  if (!span.Reason.isEmpty() && address.Reason != span.Reason) Fail("the dialog refuses with another reason");
  if (span.Reason.isEmpty() && span.Count() == 1 && !IsReadableAddress(address.Text)) Fail("the dialog took an unreadable address");
  if (span.Reason.isEmpty() && span.Count() > 1 && address.Reason.isEmpty()) Fail("the dialog took a range as one device");
  const TDeviceText name = ReadDeviceName(AText);
  if (name.Reason != NameProblem(TrimmedText(AText))) Fail("the dialog judges a name otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
  const TAddressReading reading = ReadAddressLines(text, Limit);
  if (reading.Entries.size() > Limit + 1) Fail("more entries than the limit and one");
  if (reading.OverLimit != (reading.Entries.size() > Limit)) Fail("OverLimit disagrees with the count");
  if (reading.Unreadable.size() > reading.UnreadableCount || reading.Unreadable.size() > MaxListedUnreadable)
    Fail("unreadable lines miscounted");
  if (reading.NameCharacters > MaxNameCharacters) Fail("names over their budget");
  if (reading.Refusal.size() > 400) Fail("a long refusal");
  for (const TAddressEntry& entry : reading.Entries) {
    if (!IsReadableAddress(entry.Address)) Fail("an entry with an unreadable address");
    if (entry.Name.isEmpty()) Fail("an entry without a name");
    if (!NameProblem(entry.Name).isEmpty()) Fail("an entry with a name the reader refuses");
    if (entry.Line < 1) Fail("an entry without its line");
  }
  for (const TUnreadableLine& line : reading.Unreadable) {
    if (line.Reason.isEmpty()) Fail("a refusal without a reason");
    if (line.Reason.size() > 200 || line.Text.size() > 201) Fail("a refusal quotes too much");
  }
  CheckDialogAgreesWithTheReader(text);
  return 0;
}
