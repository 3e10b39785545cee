// Any bytes as a paste into Add Many: every device made has a readable IPv4 address, an IPv6
// address that reads back as itself, or a host name, and a name the settings file keeps,
// never more than the limit and one, every refused line has a short reason; the same bytes as
// a device dialog's address are taken or refused as the reader takes or refuses them; and an
// IPv6 address's compressed form is one text that reads back as the same address. As
// Discover's range, the bytes sweep at most the limit, both ends being addresses a device may
// have, or the link's all-nodes address on an interface.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "uAddressLines.h"
#include "uAddressReader.h"
#include "uIPv4.h"
#include "uIPv6.h"
#include "uIPv6Text.h"

#include <string>
#include <string_view>

namespace {

// Small, so that the limit is reached often.
constexpr std::size_t Limit = 300;

[[noreturn]] void Fail(const char* AWhat) {
  std::fprintf(stderr, "fuzz_address_lines: %s\n", AWhat);
  std::abort();
}

// The address part of an IPv6 text, without its zone.
std::string_view WithoutZone(std::string_view AText) { return AText.substr(0, AText.find('%')); }

// The compressed form is its own compressed form and the same address.
void CheckCompressedForm(std::string_view AText) {
  const std::string compressed = CompressedIPv6(AText);
  if (compressed.empty()) return;
  if (CompressedIPv6(compressed) != compressed) Fail("the compressed form compresses otherwise");
  if (ReadIPv6Bytes(WithoutZone(compressed)) != ReadIPv6Bytes(WithoutZone(AText)))
    Fail("the compressed form is another address");
}

// Kept as typed, an IPv6 address read back alone stands for itself: no brackets, no range.
bool IsKeptIPv6(const QString& AAddress) {
  if (!ReadIPv6(AAddress).Address) return false;
  const TDeviceText again = ReadDeviceAddress(AAddress);
  if (!again.Reason.isEmpty() || again.Text != AAddress) return false;
  CheckCompressedForm(AAddress.toStdString());
  return !AddressKey(AAddress).isEmpty();
}

bool IsReadableAddress(const QString& AAddress) {
  const TIPv4Reading reading = ReadIPv4(AAddress);
  if (reading.Address) return IPv4Text(*reading.Address) == AAddress;
  if (LooksIPv6(AAddress)) return IsKeptIPv6(AAddress);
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

// A sweep range read is in bounds, and its ends are device addresses.
void CheckSweepRange(const QString& AText) {
  const TSweepRange range = ReadSweepRange(AText);
  if (!range.Reason.isEmpty()) {
    if (range.Reason.size() > 400) Fail("a long sweep refusal");
    return;
  }
  if (!range.Link.isEmpty()) {
    if (!range.IPv6 || range.Count() != 1) Fail("a link range that is not one IPv6 request");
    return;
  }
  if (range.First > range.Last || range.Count() > MaxAddressesAtOnce) Fail("a sweep range out of bounds");
  if (range.IPv6 && range.Last > 0xFFFF) Fail("an IPv6 sweep past its last group");
  for (const std::uint32_t end : {range.First, range.Last}) {
    const TDeviceText address = ReadDeviceAddress(SweepAddressText(range, end));
    if (!address.Reason.isEmpty()) Fail("a sweep address that no device may have");
  }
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
  CheckSweepRange(text);
  CheckCompressedForm(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  return 0;
}
