// The one address reader: a pasted line, a CSV record and the device dialogs' check take and
// refuse the same texts with the same reasons; the bounds on what comes from outside refuse
// before memory is spent, naming the line; a refusal quotes a field short.
#include <gtest/gtest.h>

#include "uAddManyPreview.h"
#include "uAddressLines.h"
#include "uAddressReader.h"
#include "uCsvFile.h"
#include "uDeviceCsv.h"
#include "uIPv4.h"

#include <QStringList>

namespace {

// What one way in made of a name and an address: its devices, or the reason it refused.
struct TOutcome {
  std::vector<std::pair<QString, QString>> Devices;  // name, address
  QString Reason;
};

TOutcome OutcomeOf(const TAddressReading& AReading) {
  TOutcome outcome;
  for (const TAddressEntry& entry : AReading.Entries) outcome.Devices.emplace_back(entry.Name, entry.Address);
  if (!AReading.Refusal.isEmpty()) {
    outcome.Reason = AReading.Refusal;
    outcome.Devices.clear();  // a refused reading adds nothing
  } else if (!AReading.Unreadable.empty()) {
    outcome.Reason = AReading.Unreadable[0].Reason;
  }
  return outcome;
}

TOutcome Pasted(const QString& AName, const QString& AAddress) {
  return OutcomeOf(ReadAddressLines(AName.isEmpty() ? AAddress : AName + QStringLiteral(", ") + AAddress));
}

TOutcome Imported(const QString& AName, const QString& AAddress) {
  QString error;
  const TAddressReading reading = ReadDeviceCsv(CsvRecord({AName, AAddress}).toUtf8(), error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  return OutcomeOf(reading);
}

struct TSameCase {
  const char* Name;
  QString Address;
  std::size_t Devices;       // made from a paste or a file
  const char* FirstAddress;  // of the first device
  const char* ReasonPart;    // of the refusal, when nothing is made
};

QString NameOf(const TSameCase& ACase) { return QString::fromUtf8(ACase.Name); }

class SameVerdict : public ::testing::TestWithParam<TSameCase> {};

TEST_P(SameVerdict, FromThePasteTheFileAndTheDialogs) {
  const TSameCase& c = GetParam();
  const TOutcome pasted = Pasted(NameOf(c), c.Address);
  const TOutcome imported = Imported(NameOf(c), c.Address);
  EXPECT_EQ(pasted.Devices, imported.Devices);
  EXPECT_EQ(pasted.Reason, imported.Reason);
  ASSERT_EQ(pasted.Devices.size(), c.Devices) << pasted.Reason.toStdString();
  if (c.Devices > 0) {
    EXPECT_EQ(pasted.Devices[0].second, QString::fromUtf8(c.FirstAddress));
  } else {
    EXPECT_TRUE(pasted.Reason.contains(QString::fromUtf8(c.ReasonPart))) << pasted.Reason.toStdString();
  }
  EXPECT_LE(pasted.Reason.size(), 200) << "a refusal quotes its field short";

  // The dialogs take one device: the same address, or the same reason; a range or block of
  // several is theirs to refuse.
  const TDeviceText name = ReadDeviceName(NameOf(c));
  const TDeviceText address = ReadDeviceAddress(c.Address);
  const QString dialogReason = !name.Reason.isEmpty() ? name.Reason : address.Reason;
  if (c.Devices == 1) {
    EXPECT_TRUE(dialogReason.isEmpty()) << dialogReason.toStdString();
    EXPECT_EQ(address.Text, pasted.Devices[0].second);
    if (!NameOf(c).isEmpty()) {
      EXPECT_EQ(name.Text, pasted.Devices[0].first);
    }
  } else if (c.Devices == 0 && !pasted.Reason.startsWith(u"More than")) {
    EXPECT_EQ(dialogReason, pasted.Reason);
  } else {
    EXPECT_TRUE(dialogReason.contains(u"range or block")) << dialogReason.toStdString();
  }
}

// Fields stay under the CSV field bound (a longer field makes the whole file unreadable).
INSTANTIATE_TEST_SUITE_P(
    Texts, SameVerdict,
    ::testing::Values(
        TSameCase{"", "10.0.0.5", 1, "10.0.0.5", ""}, TSameCase{"", "  10.0.0.5  ", 1, "10.0.0.5", ""},
        TSameCase{" printer\t", "10.0.0.5", 1, "10.0.0.5", ""},
        TSameCase{"nas", "nas.example.org", 1, "nas.example.org", ""},
        TSameCase{"gw", "10.0.0.9/32", 1, "10.0.0.9", ""},
        TSameCase{"", "10.0.0.1-10.0.0.50", 50, "10.0.0.1", ""}, TSameCase{"lab", "10.0.0.0/30", 2, "10.0.0.1", ""},
        TSameCase{"", "0.0.0.0/0", 0, "", "More than 65,536 addresses at once (line 1"},
        TSameCase{"", "10.0.0.7/24", 0, "", "did you mean 10.0.0.0/24"},
        TSameCase{"x", "not an address!", 0, "", "neither an IPv4 address nor a host name"},
        TSameCase{"", "10.0.0.01", 0, "", "leading zero"}, TSameCase{"", "fe80::1", 1, "fe80::1", ""},
        TSameCase{"", "10.0.0.1\x01", 0, "", "neither"}, TSameCase{"be\x07ll", "10.0.0.1", 0, "", "control character"},
        TSameCase{"bell\x07", "10.0.0.1", 0, "", "control character"},
        TSameCase{"\x1b[2Jx", "10.0.0.1", 0, "", "control character"},
        TSameCase{"", QString(60000, u'9'), 0, "", "over 255"},
        TSameCase{"", QStringLiteral("10.0.0.") + QString(60000, u'x'), 0, "", "neither"},
        TSameCase{"", QStringLiteral("10.0.0.0/") + QString(60000, u'9'), 0, "", "prefix"}));

INSTANTIATE_TEST_SUITE_P(
    IPv6Texts, SameVerdict,
    ::testing::Values(
        TSameCase{"", " fd77::11\t", 1, "fd77::11", ""}, TSameCase{"", "[FD77:0:0::11]", 1, "FD77:0:0::11", ""},
        TSameCase{"nas6", "fe80::1%eth0", 1, "fe80::1%eth0", ""}, TSameCase{"gw6", "fd77::9/128", 1, "fd77::9", ""},
        TSameCase{"", "fd77::1-fd77::ff", 255, "fd77::1", ""}, TSameCase{"", "fd77::ff00-ff", 0, "", "reversed"},
        TSameCase{"lab", "FD77::/112", 65536, "fd77::", ""},
        TSameCase{"", "fd77::/64", 0, "", "a /64 block of 18,446,744,073,709,551,616 addresses"},
        TSameCase{"", "fd77::1/120", 0, "", "did you mean fd77::/120"},
        TSameCase{"", "fd77::1%eth0", 0, "", "not link-local"},
        TSameCase{"", QString(60000, u':'), 0, "", "is not an IPv6 address"},
        TSameCase{"", QStringLiteral("fe80::1%") + QString(60000, u'e'), 0, "", "not an interface name"},
        TSameCase{"", QStringLiteral("fd77::1-") + QString(60000, u'f'), 0, "", "not an address group"},
        TSameCase{"", QStringLiteral("fd77::1-fd77::") + QString(60000, u'1'), 0, "", "not an IPv6 address"},
        TSameCase{"", QStringLiteral("fd77::/") + QString(60000, u'1'), 0, "", "not a prefix length 0..128"},
        TSameCase{"", QStringLiteral("[fd77::") + QString(60000, u'1'), 0, "", "not an IPv6 address in brackets"}));

// A name at the bound is a name; one character more is refused, from every way in.
TEST(SameVerdictNames, TheLongestNameAndOneMore) {
  const QString longest(MaxNameLength, u'n');
  EXPECT_EQ(Pasted(longest, "10.0.0.1").Devices.size(), 1u);
  EXPECT_EQ(Imported(longest, "10.0.0.1").Devices.size(), 1u);
  EXPECT_TRUE(ReadDeviceName(longest).Reason.isEmpty());
  const QString over = longest + u'n';
  const TOutcome pasted = Pasted(over, "10.0.0.1");
  EXPECT_TRUE(pasted.Devices.empty());
  EXPECT_TRUE(pasted.Reason.contains(u"more than 1,024 characters")) << pasted.Reason.toStdString();
  EXPECT_EQ(Imported(over, "10.0.0.1").Reason, pasted.Reason);
  EXPECT_EQ(ReadDeviceName(over).Reason, pasted.Reason);
}

// The devices of a range are named by the name and their address; that name must fit too, so
// that Export then Import gives the same list.
TEST(SameVerdictNames, ARangeLeavesRoomForTheAddress) {
  const QString name(MaxNameLength - 10, u'n');
  const TOutcome pasted = Pasted(name, "10.0.0.1-2");
  EXPECT_TRUE(pasted.Devices.empty());
  EXPECT_TRUE(pasted.Reason.contains(u"for a range or block")) << pasted.Reason.toStdString();
  EXPECT_EQ(Imported(name, "10.0.0.1-2").Reason, pasted.Reason);
  EXPECT_EQ(Pasted(name, "10.0.0.1").Devices.size(), 1u);
  EXPECT_EQ(Pasted(QString(MaxNameLength - 16, u'n'), "10.0.0.1-2").Devices.size(), 2u);
}

// The longest IPv6 address a range writes takes 39 characters, so a range's name leaves room
// for them; every device name made stays one the reader takes back.
TEST(SameVerdictNames, AnIPv6RangeLeavesRoomForItsLongestAddress) {
  const QString range = QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe-ffff");
  const QString longest(MaxNameLength - 40, u'n');
  const TOutcome pasted = Pasted(longest, range);
  ASSERT_EQ(pasted.Devices.size(), 2u) << pasted.Reason.toStdString();
  EXPECT_EQ(pasted.Devices[1].first.size(), MaxNameLength);
  EXPECT_TRUE(ReadDeviceName(pasted.Devices[1].first).Reason.isEmpty());
  const TOutcome over = Pasted(longest + u'n', range);
  EXPECT_TRUE(over.Devices.empty());
  EXPECT_TRUE(over.Reason.contains(u"more than 984 characters for a range or block")) << over.Reason.toStdString();
  EXPECT_EQ(Imported(longest + u'n', range).Reason, over.Reason);
}

// ---- Bounds: refused before memory is spent, the line named, nothing added ----

TEST(PasteBounds, AHundredKilobyteNameOverASlash16AddsNothing) {
  const QString paste = QStringLiteral("10.0.0.1\n") + QString(100 * 1024, u'n') + QStringLiteral(", 10.0.0.0/16\n");
  TAddressReading reading = ReadAddressLines(paste);
  ASSERT_EQ(reading.Unreadable.size(), 1u);
  EXPECT_EQ(reading.Unreadable[0].Line, 2);
  EXPECT_LE(reading.Unreadable[0].Text.size(), 201);
  EXPECT_EQ(reading.Entries.size(), 1u) << "only the line before it";
}

// Names within the bound, but copied for each address of a block, pass the budget of name
// characters: the whole paste is refused before the block is expanded.
TEST(PasteBounds, ALongNameOverABlockIsRefusedWhole) {
  const QString paste = QStringLiteral("10.0.0.1\n\n") + QString(1000, u'n') + QStringLiteral(", 10.0.0.0/16\n");
  TAddressReading reading = ReadAddressLines(paste);
  EXPECT_TRUE(reading.Refusal.startsWith(u"Line 3:")) << reading.Refusal.toStdString();
  EXPECT_LE(reading.Refusal.size(), 300);
  EXPECT_LE(reading.Entries.size(), 1u) << "the block was not expanded";
  const TAddManyPreview preview = BuildAddManyPreview(std::move(reading), {});
  EXPECT_FALSE(preview.Refusal.isEmpty());
  EXPECT_TRUE(DevicesToAdd(preview, true).empty());
}

TEST(PasteBounds, ALongNameOverAnIPv6BlockIsRefusedWhole) {
  const QString paste = QStringLiteral("fd77::1\n") + QString(900, u'n') + QStringLiteral(", fd77::/112\n");
  const TAddressReading reading = ReadAddressLines(paste);
  EXPECT_TRUE(reading.Refusal.startsWith(u"Line 2: 65,536 devices named")) << reading.Refusal.toStdString();
  EXPECT_LE(reading.Entries.size(), 1u) << "the block was not expanded";
}

TEST(PasteBounds, AShortNameOverASlash16IsTaken) {
  const TAddressReading reading = ReadAddressLines(QStringLiteral("rack 4 sensors, 10.0.0.0/16"));
  EXPECT_TRUE(reading.Refusal.isEmpty()) << reading.Refusal.toStdString();
  EXPECT_EQ(reading.Entries.size(), 65534u);
}

struct TPasteCase {
  QString Text;
  int Line;  // the line named
};

class PasteLength : public ::testing::TestWithParam<TPasteCase> {};

TEST_P(PasteLength, OverTheBoundIsRefusedUnreadNamingTheLine) {
  const TAddressReading reading = ReadAddressLines(GetParam().Text);
  EXPECT_TRUE(reading.Entries.empty());
  EXPECT_EQ(reading.UnreadableCount, 0u);
  EXPECT_TRUE(reading.Refusal.contains(QStringLiteral("(line %1 ").arg(GetParam().Line))) << reading.Refusal.toStdString();
}

QString ManyLines() {
  QString text;
  for (int i = 0; text.size() <= MaxPasteLength; ++i) text += QStringLiteral("host-%1.example\n").arg(i, 6, 10, QChar(u'0'));
  return text;  // 20 characters a line
}

INSTANTIATE_TEST_SUITE_P(Texts, PasteLength,
                         ::testing::Values(TPasteCase{QString(10 * 1024 * 1024, u'a'), 1},
                                           TPasteCase{QStringLiteral("10.0.0.1\r\n") + QString(MaxPasteLength, u'a'), 2},
                                           TPasteCase{ManyLines(), MaxPasteLength / 20 + 1}));

struct TCsvCase {
  QByteArray Bytes;
  const char* ErrorPart;
};

class CsvBounds : public ::testing::TestWithParam<TCsvCase> {};

TEST_P(CsvBounds, AreRefusedNamingTheLine) {
  QString error;
  const TAddressReading reading = ReadDeviceCsv(GetParam().Bytes, error);
  EXPECT_TRUE(reading.Entries.empty());
  EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().ErrorPart))) << error.toStdString();
  EXPECT_LE(error.size(), 200);
}

QByteArray Repeated(const QByteArray& AHead, char AFill, qsizetype ACount, const QByteArray& ATail) {
  return AHead + QByteArray(ACount, AFill) + ATail;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CsvBounds,
    ::testing::Values(TCsvCase{QByteArray(MaxCsvBytes - 1, ','), "Line 1: a record of more than 16 fields"},
                      TCsvCase{QByteArray(64 * 1024 * 1024, ','), "larger than 8 MB"},
                      TCsvCase{Repeated("a,10.0.0.1\r\n", 'n', MaxCsvFieldLength + 1, ",10.0.0.2\r\n"),
                               "Line 2: a field of more than 65536 characters"},
                      TCsvCase{Repeated("a,10.0.0.1\r\n\"", 'n', MaxCsvFieldLength + 1, "\",10.0.0.2\r\n"),
                               "Line 2: a field of more than 65536 characters"},
                      TCsvCase{"a,10.0.0.1\r\nx,y,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\r\n",
                               "Line 2: a record of more than 16 fields"}));

// Sixteen fields is a record, read and listed as unreadable with the rest of the file taken.
TEST(CsvBoundsEdge, SixteenFieldsAreARecord) {
  QString error;
  const TAddressReading reading = ReadDeviceCsv("a,10.0.0.1\r\nx,y,1,2,3,4,5,6,7,8,9,10,11,12,13,14\r\n", error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(reading.Entries.size(), 1u);
  EXPECT_EQ(reading.UnreadableCount, 1u);
}

TEST(CsvBoundsEdge, OverTheDeviceLimitNamesTheLine) {
  QString error;
  const TAddressReading reading = ReadDeviceCsv("a,10.0.0.1\r\nb,10.0.0.2\r\n\r\nc,10.0.0.3\r\n", error, 2);
  EXPECT_TRUE(reading.OverLimit);
  EXPECT_TRUE(reading.Refusal.contains(u"line 4")) << reading.Refusal.toStdString();
}

// ---- A refusal quotes a field short ----

class ShortQuotes : public ::testing::TestWithParam<QString> {};

TEST_P(ShortQuotes, EveryReasonStaysShort) {
  const TAddressSpan span = ReadAddressSpan(GetParam());
  ASSERT_FALSE(span.Reason.isEmpty());
  EXPECT_LE(span.Reason.size(), 100) << span.Reason.left(120).toStdString();
  EXPECT_EQ(ReadDeviceAddress(GetParam()).Reason, span.Reason);
}

INSTANTIATE_TEST_SUITE_P(Fields, ShortQuotes,
                         ::testing::Values(QStringLiteral("10.0.0.") + QString(1 << 20, u'1'),
                                           QStringLiteral("10.0.0.0") + QString(1 << 20, u'1'),
                                           QStringLiteral("10.0.0.1-") + QString(1 << 20, u'1'),
                                           QStringLiteral("10.0.0.1-0") + QString(1 << 20, u'1'),
                                           QStringLiteral("10.0.0.1/") + QString(1 << 20, u'1'),
                                           QStringLiteral("1.2.3.") + QString(1 << 20, u'z') + QStringLiteral("1"),
                                           QString(1 << 20, u'x')));

TEST(ShortQuotesCut, NeverSplitsASurrogatePair) {
  const QString field = QString(39, u'1') + QString::fromUtf8("\xF0\x9F\x98\x80") + QString(10, u'1');
  const QString shown = Quoted(field);
  EXPECT_EQ(shown, u'"' + QString(39, u'1') + QStringLiteral("…\""));
}

}  // namespace
