/*
 * Pins down how typed address text is read, mostly through tables of cases fed to parameterized
 * tests. ReadAddressLines must turn each line into devices or list it with a reason, without
 * losing the lines around it, and must stop at the address limit instead of expanding huge blocks.
 * ReadSweepRange accepts a narrower set of texts for a single range, and SweepRangeOf and
 * InterfaceSweepRange derive a default one from an interface's address and prefix. Refusal cases
 * compare only a part of the reason, so the wording around that part can change freely.
 */
#include <gtest/gtest.h>

#include "uAddressLines.h"
#include "uDefaultRange.h"
#include "uIPv4.h"

#include <QStringList>

namespace {

// An empty Devices list means the line is skipped silently: it gives no entry and does not count
// as unreadable, as for blank lines and comments.
struct TLineCase {
  const char* Line;
  std::vector<std::pair<const char*, const char*>> Devices;  // name, address
};

class AddressLines : public ::testing::TestWithParam<TLineCase> {};

TEST_P(AddressLines, GivesTheDevicesOfTheLine) {
  const TAddressReading reading = ReadAddressLines(QString::fromUtf8(GetParam().Line));
  EXPECT_EQ(reading.UnreadableCount, 0u) << (reading.Unreadable.empty() ? "" : reading.Unreadable[0].Reason.toStdString());
  // The sizes must match before the loop, which indexes the expected devices by the position of
  // the entry read.
  ASSERT_EQ(reading.Entries.size(), GetParam().Devices.size());
  for (std::size_t i = 0; i < reading.Entries.size(); ++i) {
    EXPECT_EQ(reading.Entries[i].Name.toStdString(), GetParam().Devices[i].first) << i;
    EXPECT_EQ(reading.Entries[i].Address.toStdString(), GetParam().Devices[i].second) << i;
  }
}

// A device without a name is named by its address. With commas, the last one separates name from
// address, so "Printer, 2nd floor" stays whole; without one, the address comes first. Devices of a
// named range get the address appended to stay distinct, but a /32 or /128 is one device and keeps
// the plain name. An IPv4 /30 leaves out its network and broadcast addresses, giving .1 and .2,
// while /31 and /32 leave out nothing.
INSTANTIATE_TEST_SUITE_P(
    Forms, AddressLines,
    ::testing::Values(
        TLineCase{"10.0.0.5", {{"10.0.0.5", "10.0.0.5"}}},
        TLineCase{"  10.0.0.5\t", {{"10.0.0.5", "10.0.0.5"}}},
        TLineCase{"printer, 10.0.0.5", {{"printer", "10.0.0.5"}}},
        TLineCase{"Printer, 2nd floor, 10.0.0.5", {{"Printer, 2nd floor", "10.0.0.5"}}},
        TLineCase{"10.0.0.5 printer on desk", {{"printer on desk", "10.0.0.5"}}},
        TLineCase{"nas.example.org", {{"nas.example.org", "nas.example.org"}}},
        TLineCase{"NAS, nas.example.org.", {{"NAS", "nas.example.org."}}},
        TLineCase{"0.0.0.0", {{"0.0.0.0", "0.0.0.0"}}},
        TLineCase{"255.255.255.255", {{"255.255.255.255", "255.255.255.255"}}},
        TLineCase{"10.0.0.1-10.0.0.3", {{"10.0.0.1", "10.0.0.1"}, {"10.0.0.2", "10.0.0.2"}, {"10.0.0.3", "10.0.0.3"}}},
        TLineCase{"10.0.0.9-10", {{"10.0.0.9", "10.0.0.9"}, {"10.0.0.10", "10.0.0.10"}}},
        TLineCase{"10.0.0.7-10.0.0.7", {{"10.0.0.7", "10.0.0.7"}}},
        TLineCase{"10.0.0.255-10.0.1.1", {{"10.0.0.255", "10.0.0.255"}, {"10.0.1.0", "10.0.1.0"}, {"10.0.1.1", "10.0.1.1"}}},
        TLineCase{"lab, 10.0.0.1-2", {{"lab 10.0.0.1", "10.0.0.1"}, {"lab 10.0.0.2", "10.0.0.2"}}},
        TLineCase{"10.0.0.0/30", {{"10.0.0.1", "10.0.0.1"}, {"10.0.0.2", "10.0.0.2"}}},
        TLineCase{"10.0.0.0/31", {{"10.0.0.0", "10.0.0.0"}, {"10.0.0.1", "10.0.0.1"}}},
        TLineCase{"10.0.0.9/32", {{"10.0.0.9", "10.0.0.9"}}},
        TLineCase{"gw, 10.0.0.9/32", {{"gw", "10.0.0.9"}}},
        // IPv6: kept as typed, brackets aside; a range's or block's addresses compressed.
        TLineCase{"fe80::1", {{"fe80::1", "fe80::1"}}}, TLineCase{"router, ::1", {{"router", "::1"}}},
        TLineCase{"FD77:0:0::11", {{"FD77:0:0::11", "FD77:0:0::11"}}},
        TLineCase{"fd77:0:0:0:0:0:0:11 nas6", {{"nas6", "fd77:0:0:0:0:0:0:11"}}},
        TLineCase{"[fd77::11]", {{"fd77::11", "fd77::11"}}}, TLineCase{"nas6, [fd77::11]", {{"nas6", "fd77::11"}}},
        TLineCase{"::ffff:10.0.0.1", {{"::ffff:10.0.0.1", "::ffff:10.0.0.1"}}},
        TLineCase{"fe80::1%eth0", {{"fe80::1%eth0", "fe80::1%eth0"}}},
        TLineCase{"link, [fe80::a%br-lan]", {{"link", "fe80::a%br-lan"}}},
        TLineCase{"fd77::1-fd77::3", {{"fd77::1", "fd77::1"}, {"fd77::2", "fd77::2"}, {"fd77::3", "fd77::3"}}},
        TLineCase{"lab, FD77::9-a", {{"lab fd77::9", "fd77::9"}, {"lab fd77::a", "fd77::a"}}},
        TLineCase{"fd77::fffe-FFFF", {{"fd77::fffe", "fd77::fffe"}, {"fd77::ffff", "fd77::ffff"}}},
        TLineCase{"fd77::7-fd77:0::7", {{"fd77::7", "fd77::7"}}},
        TLineCase{"fd77::/127", {{"fd77::", "fd77::"}, {"fd77::1", "fd77::1"}}},
        TLineCase{"gw6, FD77::FF/128", {{"gw6", "fd77::ff"}}},
        TLineCase{"# a comment, 10.0.0.1", {}},
        TLineCase{"", {}},
        TLineCase{" \t ", {}}));

// The reversed short form must be refused, not wrap into the next block.
TEST(AddressLinesRange, ShortEndBelowStartIsReversed) {
  const TAddressReading reading = ReadAddressLines(QStringLiteral("10.0.0.254-2"));
  EXPECT_TRUE(reading.Entries.empty());
  ASSERT_EQ(reading.Unreadable.size(), 1u);
  EXPECT_TRUE(reading.Unreadable[0].Reason.contains(u"reversed"));
}

struct TRefusalCase {
  const char* Line;
  const char* ReasonPart;
};

class AddressLineRefusals : public ::testing::TestWithParam<TRefusalCase> {};

TEST_P(AddressLineRefusals, ListsTheLineWithItsReason) {
  const QString line = QString::fromUtf8(GetParam().Line);
  // The case sits between two good lines, which proves that a bad line does not stop the reading
  // and that the reported line number is its place in the text, here 2.
  const TAddressReading reading = ReadAddressLines(QStringLiteral("10.0.0.1\n") + line + QStringLiteral("\n10.0.0.2"));
  ASSERT_EQ(reading.Entries.size(), 2u) << "the lines around it are still read";
  ASSERT_EQ(reading.Unreadable.size(), 1u);
  EXPECT_EQ(reading.UnreadableCount, 1u);
  EXPECT_EQ(reading.Unreadable[0].Line, 2);
  EXPECT_EQ(reading.Unreadable[0].Text, line);
  EXPECT_TRUE(reading.Unreadable[0].Reason.contains(QString::fromUtf8(GetParam().ReasonPart)))
      << reading.Unreadable[0].Reason.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AddressLineRefusals,
    ::testing::Values(TRefusalCase{"10.0.0.50-10.0.0.1", "reversed"}, TRefusalCase{"10.0.0.50-1", "reversed"},
                      TRefusalCase{"10.0.0.010", "leading zero"}, TRefusalCase{"010.0.0.1", "leading zero"},
                      TRefusalCase{"10.0.0.1-050", "leading zero"}, TRefusalCase{"10.0.0.0/024", "prefix"},
                      TRefusalCase{"2001:db8::/64", "a /64 block of 18,446,744,073,709,551,616 addresses; at most 65,536"},
                      TRefusalCase{"10.0.0.7/24", "did you mean 10.0.0.0/24"},
                      TRefusalCase{"10.0.0.0/33", "prefix"}, TRefusalCase{"10.0.0.0/", "prefix"},
                      TRefusalCase{"10.0.0.256", "over 255"}, TRefusalCase{"10.0.0.1000", "over 255"},
                      TRefusalCase{"10.1", "four fields"}, TRefusalCase{"10.0.0.1.5", "more than four"},
                      TRefusalCase{"10..0.1", "empty address field"}, TRefusalCase{"10.0.0.1-10.0.0", "four fields"},
                      TRefusalCase{"name only,", "no address"}, TRefusalCase{"-bad-.example", "neither"},
                      TRefusalCase{"host name with spaces, a b", "neither"}, TRefusalCase{"bad!host", "neither"}));

// A second instantiation of the same suite needs its own prefix to keep the test names unique. A
// range may vary in the last group only, so fd77::1:0-fd77::2:0 is refused although it is in
// order. A /111 leaves 17 bits, or 131,072 addresses, which is over the limit; fd77::100/112 has a
// bit set in its low 16, so its block starts at fd77::.
INSTANTIATE_TEST_SUITE_P(
    IPv6Faults, AddressLineRefusals,
    ::testing::Values(TRefusalCase{"fd77::zz", "\"fd77::zz\" is not an IPv6 address"},
                      TRefusalCase{"fd77:::1", "not an IPv6 address"}, TRefusalCase{"1:2:3:4:5:6:7:8:9", "not an IPv6"},
                      TRefusalCase{"fd77::1::2", "not an IPv6"}, TRefusalCase{"fd77::12345", "not an IPv6"},
                      TRefusalCase{"::ffff:10.0.0.01", "not an IPv6"}, TRefusalCase{"fd77::\xef\xbc\x91", "not an IPv6"},
                      TRefusalCase{"fd77::1%eth0", "not link-local"}, TRefusalCase{"fe80::1%", "\"\" is not an interface name"},
                      TRefusalCase{"fe80::1%sixteen-chars-xx", "not an interface name"},
                      TRefusalCase{"fe80::1%a/b", "not an interface name"},
                      TRefusalCase{"fe80::1-5%eth0", "a zone on a range or block"},
                      TRefusalCase{"fe80::/120%eth0", "a zone on a range or block"},
                      TRefusalCase{"[fd77::11", "not an IPv6 address in brackets"},
                      TRefusalCase{"[fd77::11]:80", "not an IPv6 address in brackets"},
                      TRefusalCase{"[fd77::1-5]", "\"fd77::1-5\" is not an IPv6 address"},
                      TRefusalCase{"fd77::1-fd78::5", "last group only"}, TRefusalCase{"fd77::1:0-fd77::2:0", "last group only"},
                      TRefusalCase{"fd77::5-1", "reversed"}, TRefusalCase{"fd77::5-fd77::1", "reversed"},
                      TRefusalCase{"fd77::1-fffff", "not an address group"},
                      TRefusalCase{"fd77::1-10.0.0.1", "not an address group"},
                      TRefusalCase{"::/0", "a /0 block of 340,282,366,920,938,463,463,374,607,431,768,211,456 addresses"},
                      TRefusalCase{"fd77::/111", "a /111 block of 131,072 addresses"},
                      TRefusalCase{"fd77::1/120", "did you mean fd77::/120"},
                      TRefusalCase{"fd77::100/112", "did you mean fd77::/112"}, TRefusalCase{"fd77::/129", "prefix length 0..128"},
                      TRefusalCase{"fd77::/0120", "prefix"}, TRefusalCase{"fd77::/", "prefix"},
                      TRefusalCase{"fd77::/x", "prefix"}));

TEST(AddressLinesLimit, AtTheLimitIsReadAndOneMoreIsOverIt) {
  // Two /17 blocks without network and broadcast: 2 * 32766 = 65532, and four more.
  const QString atLimit = QStringLiteral("10.0.0.0/17\n10.0.128.0/17\n10.1.0.1-4\n");
  const TAddressReading full = ReadAddressLines(atLimit);
  EXPECT_EQ(full.Entries.size(), MaxAddressesAtOnce);
  EXPECT_FALSE(full.OverLimit);

  const TAddressReading over = ReadAddressLines(atLimit + QStringLiteral("10.2.0.1\n"));
  EXPECT_TRUE(over.OverLimit);
}

TEST(AddressLinesLimit, ASlash112IsTheLimitAndOneMoreIsOverIt) {
  // A /112 leaves 16 bits, exactly 65,536 addresses, because an IPv6 block keeps its first and
  // last address, unlike the IPv4 blocks in the test before.
  const TAddressReading full = ReadAddressLines(QStringLiteral("fd77::/112\n"));
  ASSERT_EQ(full.Entries.size(), MaxAddressesAtOnce);
  EXPECT_FALSE(full.OverLimit);
  EXPECT_EQ(full.Entries.back().Address, QStringLiteral("fd77::ffff"));

  const TAddressReading over = ReadAddressLines(QStringLiteral("fd77::/112\nfd77::1:1\n"));
  EXPECT_TRUE(over.OverLimit);
  EXPECT_TRUE(over.Refusal.contains(u"(line 2 ")) << over.Refusal.toStdString();
}

TEST(AddressLinesLimit, HugeBlocksStopAtTheLimitInsteadOfExpanding) {
  // The second argument lowers the limit to 100. Ending with 101 entries shows that reading stops
  // at the first address too many, long before the four billion of the /0 are made.
  const TAddressReading reading = ReadAddressLines(QStringLiteral("0.0.0.0/0\n0.0.0.0-255.255.255.255\n"), 100);
  EXPECT_TRUE(reading.OverLimit);
  EXPECT_EQ(reading.Entries.size(), 101u);
}

TEST(AddressLinesEnds, CrLfLfAndCrEachEndALine) {
  const TAddressReading reading = ReadAddressLines(QStringLiteral("a.example\r\nb.example\nc.example\rd.example"));
  QStringList addresses;
  QList<int> lines;
  for (const TAddressEntry& entry : reading.Entries) {
    addresses << entry.Address;
    lines << entry.Line;
  }
  EXPECT_EQ(addresses, QStringList({"a.example", "b.example", "c.example", "d.example"}));
  EXPECT_EQ(lines, QList<int>({1, 2, 3, 4}));
}

TEST(AddressLinesUnreadable, ManyBadLinesAreCountedButListedUpToABound) {
  QString text;
  // The count goes on past the bound while the stored list stops there, so a large bad paste is
  // reported in full number without keeping every line.
  for (std::size_t i = 0; i < MaxListedUnreadable + 5; ++i) text += QStringLiteral("999.0.0.1\n");
  const TAddressReading reading = ReadAddressLines(text);
  EXPECT_EQ(reading.UnreadableCount, MaxListedUnreadable + 5);
  EXPECT_EQ(reading.Unreadable.size(), MaxListedUnreadable);
}

struct THostCase {
  const char* Text;
  bool HostName;
};

class HostNames : public ::testing::TestWithParam<THostCase> {};

TEST_P(HostNames, AreToldApart) { EXPECT_EQ(IsHostName(QString::fromUtf8(GetParam().Text)), GetParam().HostName); }

// One trailing dot is allowed, but a dot alone or an empty label between dots is not. A hyphen may
// not start or end a label, while an underscore may start one. The long run of letters contains no
// forbidden character, so only its length can refuse it; DNS allows 63 characters in a label.
INSTANTIATE_TEST_SUITE_P(
    Labels, HostNames,
    ::testing::Values(THostCase{"a", true}, THostCase{"my-host.lan", true}, THostCase{"_sip.example", true},
                      THostCase{"host.", true}, THostCase{"", false}, THostCase{".", false},
                      THostCase{"a..b", false}, THostCase{"-a", false}, THostCase{"a-", false},
                      THostCase{"ünï.example", false},
                      THostCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example", false}));

// Cases that give three values leave Link empty through its default, which is why Link has to stay
// the last member.
struct TSweepCase {
  const char* Text;
  const char* First;  // empty: refused
  const char* Last;
  const char* Link = "";  // the interface of the link's all-nodes range
};

class SweepRanges : public ::testing::TestWithParam<TSweepCase> {};

TEST_P(SweepRanges, AreReadOrRefused) {
  const TSweepRange range = ReadSweepRange(QString::fromUtf8(GetParam().Text));
  // An empty First alone does not mean refusal: a link case such as ff02::1%eth0 leaves First and
  // Last empty too and is told apart by its Link.
  if (*GetParam().First == 0 && *GetParam().Link == 0) {
    EXPECT_FALSE(range.Reason.isEmpty());
    return;
  }
  EXPECT_TRUE(range.Reason.isEmpty()) << range.Reason.toStdString();
  EXPECT_EQ(range.Link.toStdString(), GetParam().Link);
  // An all-nodes range counts as one address and has no first and last text in the table, so the
  // comparison below must not run for it.
  if (!range.Link.isEmpty()) {
    EXPECT_EQ(range.Count(), 1u);
    return;
  }
  // The range is passed along with the address because the text may need its zone: fe80::1%eth0
  // has to come back with %eth0.
  EXPECT_EQ(SweepAddressText(range, range.First).toStdString(), GetParam().First);
  EXPECT_EQ(SweepAddressText(range, range.Last).toStdString(), GetParam().Last);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SweepRanges,
    ::testing::Values(TSweepCase{" 10.77.0.0/24 ", "10.77.0.1", "10.77.0.254"}, TSweepCase{"10.0.0.5", "10.0.0.5", "10.0.0.5"},
                      TSweepCase{"10.0.0.5-9", "10.0.0.5", "10.0.0.9"}, TSweepCase{"10.0.0.0/16", "10.0.0.1", "10.0.255.254"},
                      TSweepCase{"10.0.0.0/15", "", ""}, TSweepCase{"host.example", "", ""}, TSweepCase{"", "", ""},
                      TSweepCase{"10.0.0.9-5", "", ""}, TSweepCase{"a, 10.0.0.1", "", ""}));

// IPv6 ranges as the reader reads them, a link-local address only with its zone, and the
// link's all-nodes address only with its interface; no other multicast address.
INSTANTIATE_TEST_SUITE_P(
    IPv6Texts, SweepRanges,
    ::testing::Values(TSweepCase{"fd77::1", "fd77::1", "fd77::1"}, TSweepCase{"FD77:0:0::11", "fd77::11", "fd77::11"},
                      TSweepCase{"fd77::1-fd77::ff", "fd77::1", "fd77::ff"}, TSweepCase{"fd77::1-ff", "fd77::1", "fd77::ff"},
                      TSweepCase{"fd77::/120", "fd77::", "fd77::ff"}, TSweepCase{"fd77::/112", "fd77::", "fd77::ffff"},
                      TSweepCase{"[fd77::12]", "fd77::12", "fd77::12"}, TSweepCase{"fd77::/64", "", ""},
                      TSweepCase{"fd77::9-fd77::1", "", ""}, TSweepCase{"fe80::1%eth0", "fe80::1%eth0", "fe80::1%eth0"},
                      TSweepCase{"fe80::1", "", ""}, TSweepCase{"fe80::1-ff", "", ""}, TSweepCase{"fe80::/120", "", ""},
                      TSweepCase{"ff02::1%eth0", "", "", "eth0"}, TSweepCase{" FF02:0::1%br0 ", "", "", "br0"},
                      TSweepCase{"ff02::1", "", ""}, TSweepCase{"ff02::1%", "", ""}, TSweepCase{"ff02::2", "", ""},
                      TSweepCase{"ff02::2%eth0", "", ""}, TSweepCase{"ff05::1", "", ""}));

struct TDefaultCase {
  const char* Address;
  int Prefix;
  const char* Range;
};

class DefaultRanges : public ::testing::TestWithParam<TDefaultCase> {};

TEST_P(DefaultRanges, AreTheSubnetAtMostASlash16) {
  const TIPv4Reading address = ReadIPv4(QString::fromLatin1(GetParam().Address));
  // The address is dereferenced below, so a case whose text cannot be read must end the test here.
  ASSERT_TRUE(address.Address);
  EXPECT_EQ(SweepRangeOf(*address.Address, GetParam().Prefix).toStdString(), GetParam().Range);
}

INSTANTIATE_TEST_SUITE_P(Subnets, DefaultRanges,
                         ::testing::Values(TDefaultCase{"192.168.1.77", 24, "192.168.1.0/24"},
                                           TDefaultCase{"10.1.2.3", 8, "10.1.0.0/16"},
                                           TDefaultCase{"10.1.2.3", 20, "10.1.0.0/20"},
                                           TDefaultCase{"172.16.5.9", 0, "172.16.0.0/16"},
                                           TDefaultCase{"10.0.0.9", 32, "10.0.0.9/32"}));

// This plain test can share its suite name with the parameterized one, which is registered under
// the Subnets prefix.
TEST(DefaultRanges, AnInterfaceWithoutIPv4GivesNoRange) {
  EXPECT_TRUE(InterfaceSweepRange("no-such-interface0").isEmpty());
  EXPECT_TRUE(InterfaceSweepRange("").isEmpty());
  EXPECT_EQ(InterfaceSweepRange("lo"), QStringLiteral("127.0.0.0/16"));
}

}  // namespace
