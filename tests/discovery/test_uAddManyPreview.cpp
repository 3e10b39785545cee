/*
 * Checks the path from pasted text to added devices: ReadAddressLines turns the text into entries,
 * BuildAddManyPreview marks those already in the list or repeated in the paste, and DevicesToAdd
 * picks what is added. A refusal set on the preview overrides the marks, so nothing is added then.
 * The last tests write a TPingList to a CSV file and read it back, which ties the quoting of the
 * export to the parsing of the import.
 */
#include <gtest/gtest.h>

#include "uAddManyPreview.h"
#include "uListExport.h"
#include "uDeviceCsv.h"
#include "uPingList.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

std::vector<bool> DuplicateFlags(const TAddManyPreview& APreview) {
  std::vector<bool> flags;
  for (const TPreviewDevice& device : APreview.Devices) flags.push_back(device.Duplicate);
  return flags;
}

TEST(AddManyPreview, FlagsAddressesInTheListAndRepeatsInThePasteComparedExactly) {
  const TAddManyPreview preview = BuildAddManyPreview(
      ReadAddressLines("10.0.0.1\n10.0.0.2\nNAS.example\n10.0.0.2\nnas.example\n10.0.0.3"),
      {"10.0.0.1", "nas.example", " 10.0.0.3"});
  EXPECT_EQ(DuplicateFlags(preview), (std::vector<bool>{true, false, false, true, true, false}));
  EXPECT_EQ(preview.DuplicateCount, 3u);
  EXPECT_TRUE(preview.Refusal.isEmpty());

  std::vector<QString> added;
  for (const TPreviewDevice& device : DevicesToAdd(preview, false)) added.push_back(device.Address);
  EXPECT_EQ(added, (std::vector<QString>{"10.0.0.2", "NAS.example", "10.0.0.3"}));
  EXPECT_EQ(DevicesToAdd(preview, true).size(), 6u);
}

// One IPv6 host typed two ways is one device: its compressed form is compared, with its zone
// (an interface apart is another host); an IPv4 text stays apart from its IPv6 mapped form.
TEST(AddManyPreview, FlagsIPv6AddressesByTheirCompressedForm) {
  const TAddManyPreview preview = BuildAddManyPreview(
      ReadAddressLines("FD77:0:0::11\n[fd77::0011]\nfd77:0:0:0:0:0:0:12\nfd77::12\nfd77::10-13\n"
                       "fe80::1%eth0\nFE80::1%eth1\nfe80::1\n::ffff:10.0.0.1\n10.0.0.1\n::FFFF:a00:1"),
      {"fd77::11", "FE80:0::1%eth0"});
  EXPECT_EQ(DuplicateFlags(preview), (std::vector<bool>{true, true, false, true, false, true, true, false, true, false,
                                                        false, false, false, true}));
  std::vector<QString> added;
  for (const TPreviewDevice& device : DevicesToAdd(preview, false)) added.push_back(device.Address);
  EXPECT_EQ(added, (std::vector<QString>{"fd77:0:0:0:0:0:0:12", "fd77::10", "fd77::13", "FE80::1%eth1", "fe80::1",
                                         "::ffff:10.0.0.1", "10.0.0.1"}));
}

struct TLimitCase {
  std::int32_t ListCount;
  std::size_t Adding;
  bool Refused;
};

class ListLimit : public ::testing::TestWithParam<TLimitCase> {};

TEST_P(ListLimit, RefusesOnlyBeyondTheLargestList) {
  const QString refusal = ListLimitRefusal(GetParam().ListCount, GetParam().Adding);
  EXPECT_EQ(!refusal.isEmpty(), GetParam().Refused) << refusal.toStdString();
}

// The last case adds up to 65,537, one too many; a full list with nothing to add is still
// accepted.
INSTANTIATE_TEST_SUITE_P(Edges, ListLimit,
                         ::testing::Values(TLimitCase{0, 65536, false}, TLimitCase{0, 65537, true},
                                           TLimitCase{65535, 1, false}, TLimitCase{65536, 1, true},
                                           TLimitCase{65536, 0, false}, TLimitCase{100, 65437, true}));

TEST(AddManyPreview, ARefusedPreviewAddsNothing) {
  QString text;
  // Each /16 gives 65,534 addresses, so the second block already passes the limit, and the refusal
  // comes from the reading, with the list still empty.
  for (int i = 0; i < 3; ++i) text += QStringLiteral("10.%1.0.0/16\n").arg(i);
  const TAddManyPreview over = BuildAddManyPreview(ReadAddressLines(text), {});
  EXPECT_TRUE(over.Refusal.contains(u"65,536 addresses at once"));
  EXPECT_TRUE(DevicesToAdd(over, true).empty());

  QStringList full;
  for (int i = 0; i < 65530; ++i) full << QStringLiteral("host%1").arg(i);
  const TAddManyPreview tooMany = BuildAddManyPreview(ReadAddressLines("10.0.0.0/28\n"), full);  // 65,530 + 14
  EXPECT_TRUE(tooMany.Refusal.contains(u"65,536")) << tooMany.Refusal.toStdString();
  EXPECT_TRUE(DevicesToAdd(tooMany, false).empty());
}

TEST(AddManyPreview, DuplicatesDoNotCountTowardsTheListLimit) {
  QStringList full;
  for (int i = 0; i < 65535; ++i) full << QStringLiteral("host%1").arg(i);
  const TAddManyPreview preview = BuildAddManyPreview(ReadAddressLines("host1\nhost2\n10.9.9.9\n"), full);
  EXPECT_TRUE(preview.Refusal.isEmpty()) << preview.Refusal.toStdString();
  EXPECT_EQ(DevicesToAdd(preview, false).size(), 1u);
}

TEST(ListExport, WritesTheListThatImportReadsBack) {
  TPingList list;
  // The comma and the quotes would break the fields apart on import unless the export quotes and
  // escapes them.
  const std::vector<std::pair<QString, QString>> devices = {{"a, b", "10.0.0.1"}, {"say \"x\"", "host.example"}};
  for (const auto& [name, address] : devices) {
    auto item = std::make_unique<TPingItem>();
    item->SetName(name);
    item->IP = address;
    list.Add(std::move(item));
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("list.csv");
  ASSERT_TRUE(ExportPingList(list, path).isEmpty());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QString error;
  const TAddressReading reading = ReadDeviceCsv(file.readAll(), error);
  ASSERT_EQ(reading.Entries.size(), 2u);
  EXPECT_EQ(reading.Entries[0].Name, "a, b");
  EXPECT_EQ(reading.Entries[1].Address, "host.example");
}

TEST(ListExport, ReportsAPlaceItCannotWrite) {
  TPingList list;
  QTemporaryDir dir;
  EXPECT_FALSE(ExportPingList(list, dir.filePath("missing/folder/list.csv")).isEmpty());
}

}  // namespace
