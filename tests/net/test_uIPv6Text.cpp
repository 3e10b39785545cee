// One IPv6 host has one text: the compressed form labels and duplicate checks compare.
#include <gtest/gtest.h>

#include "uIPv6Text.h"

namespace {

// One spelling of an address and the text it must come out as.
struct TCompressedCase {
  const char* Text;
  const char* Compressed;  // empty: no IPv6 address
};

class Compressed : public ::testing::TestWithParam<TCompressedCase> {};

TEST_P(Compressed, IsTheOneFormOfTheAddress) {
  EXPECT_EQ(CompressedIPv6(GetParam().Text), GetParam().Compressed);
}

// Case and leading zeros vanish from the groups, but a zone after % keeps its case. In
// 2001:0:0:1:0:0:0:1 the run of three zeros wins over the earlier run of two. An IPv4-mapped
// address ends in dotted form even when given in hex: a00:1 is 0a.00.00.01, so 10.0.0.1. Plain
// IPv4, host names, brackets and a trailing colon give an empty text.
INSTANTIATE_TEST_SUITE_P(
    Texts, Compressed,
    ::testing::Values(TCompressedCase{"FD77:0:0::11", "fd77::11"},
                      TCompressedCase{"fd77:0000:0000:0000:0000:0000:0000:0011", "fd77::11"},
                      // The longest run of zero groups, the first of equal runs, never a single group.
                      TCompressedCase{"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
                      TCompressedCase{"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
                      TCompressedCase{"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
                      TCompressedCase{"::ffff:10.0.0.1", "::ffff:10.0.0.1"}, TCompressedCase{"::FFFF:a00:1", "::ffff:10.0.0.1"},
                      TCompressedCase{"0:0:0:0:0:0:0:1", "::1"}, TCompressedCase{"::", "::"},
                      TCompressedCase{"FE80:0::1%Eth0", "fe80::1%Eth0"}, TCompressedCase{"10.0.0.1", ""},
                      TCompressedCase{"host.example", ""}, TCompressedCase{"", ""}, TCompressedCase{"fd77::11:", ""},
                      TCompressedCase{"[fd77::11]", ""},
                      TCompressedCase{"1111:2222:3333:4444:5555:6666:7777:8888:", ""}));

TEST(IPv6Bytes, ReadBackFromTheirCompressedForm) {
  const auto address = ReadIPv6Bytes("fd77:0:0:0:0:0:1:ff");
  ASSERT_TRUE(address);
  EXPECT_EQ(IPv6Text(*address), "fd77::1:ff");
  // Text and bytes must convert both ways without loss, so the compressed form can stand for the
  // address.
  EXPECT_EQ(ReadIPv6Bytes(IPv6Text(*address)), address);
  // The bytes lie in network order: the last group, ff, ends in the last of the sixteen.
  EXPECT_EQ((*address)[15], 0xFF);
  // One character above the limit must be refused.
  EXPECT_FALSE(ReadIPv6Bytes(std::string(MaxIPv6TextLength + 1, '0')));
}

}  // namespace
