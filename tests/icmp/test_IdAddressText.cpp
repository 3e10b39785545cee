// The hand-made IPv6 text beside inet_ntop's for every pattern of zero groups, the IPv4 forms
// inet_ntop keeps dotted, and groups of every digit count.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "IdAddressText.h"

namespace {

using TAddress = std::array<std::uint8_t, 16>;

std::string SystemText(const TAddress& AAddress) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, AAddress.data(), text, sizeof text);
  return text;
}

TAddress FromGroups(const std::array<std::uint16_t, 8>& AGroups) {
  TAddress address{};
  for (std::size_t i = 0; i < AGroups.size(); ++i) {
    address[2 * i] = std::uint8_t(AGroups[i] >> 8);
    address[2 * i + 1] = std::uint8_t(AGroups[i]);
  }
  return address;
}

TEST(IdAddressText, EveryPatternOfZeroGroupsIsWrittenAsInetNtopWritesIt) {
  // Each of the 256 patterns of zero and non-zero groups, the non-zero ones of 1 to 4 digits.
  const std::uint16_t fillers[] = {0x1, 0xab, 0xfd80, 0xffff, 0x0a0b};
  for (const std::uint16_t filler : fillers) {
    for (unsigned mask = 0; mask < 256; ++mask) {
      std::array<std::uint16_t, 8> groups{};
      for (unsigned i = 0; i < 8; ++i) groups[i] = (mask >> i & 1u) != 0 ? std::uint16_t(filler + i) : 0;
      const TAddress address = FromGroups(groups);
      EXPECT_EQ(IdIPv6Text(address.data()), SystemText(address)) << "mask " << mask << " filler " << filler;
    }
  }
}

TEST(IdAddressText, TheIPv4FormsAndTheirNeighboursAreWrittenAsInetNtopWritesThem) {
  const std::array<std::uint16_t, 8> cases[] = {
      {0, 0, 0, 0, 0, 0xffff, 0x0a50, 0x0001},  // mapped: ::ffff:10.80.0.1
      {0, 0, 0, 0, 0, 0xffff, 0, 0},            // ::ffff:0.0.0.0
      {0, 0, 0, 0, 0, 0, 0x0a50, 0x0001},       // compatible: ::10.80.0.1
      {0, 0, 0, 0, 0, 0, 0, 1},                 // ::1, not ::0.0.0.1
      {0, 0, 0, 0, 0, 0, 0, 0},                 // ::
      {0, 0, 0, 0, 0, 0xfffe, 0x0a50, 0x0001},  // no IPv4 form
      {0, 0, 0, 0, 1, 0xffff, 0x0a50, 0x0001},  // no IPv4 form
      {0, 0, 0, 0, 0, 0xffff, 0xffff, 0xffff},  // ::ffff:255.255.255.255
      {0x64, 0xff9b, 0, 0, 0, 0, 0xc000, 0x0201},
      {0xfe80, 0, 0, 0, 0x024f, 0x53ff, 0xfe00, 0x0001},
      {0xfd80, 0, 0, 0, 0, 0, 0, 0x3ffe},
      {0x2001, 0xdb8, 0, 0, 1, 0, 0, 1},  // two runs of two: the first
      {0x2001, 0xdb8, 0, 1, 0, 0, 0, 1},  // the longer run after a shorter one
      {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
  };
  for (const auto& groups : cases) {
    const TAddress address = FromGroups(groups);
    EXPECT_EQ(IdIPv6Text(address.data()), SystemText(address)) << SystemText(address);
  }
}

TEST(IdAddressText, EveryByteValueIsWrittenInTheDottedTail) {
  for (unsigned value = 0; value < 256; ++value) {
    const TAddress address = FromGroups({0, 0, 0, 0, 0, 0xffff, std::uint16_t(value << 8 | value), std::uint16_t(value)});
    EXPECT_EQ(IdIPv6Text(address.data()), SystemText(address)) << value;
  }
}

}  // namespace
