/*
 * Looks up the makers of MAC addresses in small registries, given as bytes through FromFiles or as
 * files in a folder through Read. The sample blocks overlap, so an answer shows which prefix
 * length won. The parameterised test asks one shared registry about many spellings and block
 * edges; the Read tests each build their own in a temporary folder. Broken or absent input still
 * yields a registry that can be asked, with the faults listed in Problems.
 */
#include <gtest/gtest.h>

#include "uMacMakers.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// A few lines in the registries' own format: a header, then Registry,Assignment,Name,Address.
const QByteArray MaL =
    "Registry,Assignment,Organization Name,Organization Address\n"
    "MA-L,001122,Big Maker Inc.,1 Road Town US 12345 \n"
    "MA-L,70B3D5,IEEE Registration Authority,445 Hoes Lane Piscataway NJ US 08554 \n"
    "MA-L,a0b1c2,\"Quoted, Maker Ltd\",\"Street 3, City\"\n";
// Seven digits, inside the block 001122 of MaL: it covers 00:11:22:30:00:00 to 00:11:22:3f:ff:ff,
// and 00:11:22:40:00:00 falls back to the larger block.
const QByteArray MaM =
    "Registry,Assignment,Organization Name,Organization Address\n"
    "MA-M,0011223,Middle Maker,Somewhere \n";
// Nine digits, inside 70B3D5 of MaL. An address with the digits 70B3D5F30 misses it and gets the
// maker of the larger block.
const QByteArray MaS =
    "Registry,Assignment,Organization Name,Organization Address\n"
    "MA-S,70B3D5F2F,Small Maker,\"Polbina st., 3/1 Moscow  RU 109388 \"\n";
// Nine digits with no larger block around them here, so the next address after the block,
// 00:50:c2:7d:60:00, has no maker.
const QByteArray Iab =
    "Registry,Assignment,Organization Name,Organization Address\n"
    "IAB,0050C27D5,Old Block Maker,Street 1 \n";

struct TMakerCase {
  const char* MAC;
  const char* Maker;
};

class MacMakers : public ::testing::TestWithParam<TMakerCase> {
 protected:
  // One registry for all rows; being const, it cannot carry anything from one row to the next.
  static inline std::shared_ptr<const TMacMakers> Makers = TMacMakers::FromFiles({MaL, MaM, MaS, Iab});
};

TEST_P(MacMakers, LongestPrefixWins) { EXPECT_EQ(Makers->Maker(QString::fromLatin1(GetParam().MAC)).toStdString(), GetParam().Maker); }

// Colons, hyphens or no separators, and either letter case, give the same twelve digits. Anything
// else gives an empty maker, not an error.
INSTANTIATE_TEST_SUITE_P(
    Registry, MacMakers,
    ::testing::Values(TMakerCase{"00:11:22:33:44:55", "Middle Maker"},       // 0011223 is an MA-M block
                      TMakerCase{"00:11:22:40:00:00", "Big Maker Inc."},
                      TMakerCase{"00:11:22:3f:ff:ff", "Middle Maker"},
                      TMakerCase{"00-11-22-30-00-00", "Middle Maker"},
                      TMakerCase{"70:B3:D5:F2:F0:01", "Small Maker"},       // MA-S inside an MA-L
                      TMakerCase{"70:b3:d5:f3:00:01", "IEEE Registration Authority"},
                      TMakerCase{"00:50:c2:7d:50:00", "Old Block Maker"},
                      TMakerCase{"00:50:c2:7d:60:00", ""},
                      TMakerCase{"a0b1c2000001", "Quoted, Maker Ltd"},
                      TMakerCase{"ff:ff:ff:ff:ff:ff", ""},
                      TMakerCase{"", ""},
                      TMakerCase{"00:11:22:33:44", ""},                     // too short
                      TMakerCase{"00:11:22:33:44:55:66", ""},               // too long
                      TMakerCase{"0:011:22:33:44:55", ""},                  // separator inside a pair
                      TMakerCase{"zz:11:22:33:44:55", ""}));

TEST(MacMakersRead, AMissingFolderGivesAnEmptyRegistry) {
  QTemporaryDir dir;
  const auto makers = TMacMakers::Read(dir.filePath("no-such-folder"));
  EXPECT_EQ(makers->Count(), 0u);
  // The registry is an object even when nothing was read, so it can be asked without a null check.
  EXPECT_TRUE(makers->Maker("00:11:22:33:44:55").isEmpty());
  EXPECT_TRUE(makers->Problems().isEmpty());
}

TEST(MacMakersRead, ReadsTheFilesItFindsByTheirDebianNames) {
  QTemporaryDir dir;
  // An ASSERT in here leaves only the lambda; the test goes on and then fails at the count.
  auto write = [&](const char* AName, const QByteArray& ABytes) {
    QFile file(dir.filePath(QString::fromLatin1(AName)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ABytes);
  };
  write("oui.csv", MaL);
  write("oui36.csv", MaS);
  write("unrelated.csv", "Registry,Assignment,Organization Name,Organization Address\nMA-L,AABBCC,Not Read,\n");
  const auto makers = TMacMakers::Read(dir.path());
  // Three records from oui.csv and one from oui36.csv. The headers and the unrelated file add
  // nothing.
  EXPECT_EQ(makers->Count(), 4u);
  EXPECT_EQ(makers->Maker("70:B3:D5:F2:F0:01"), "Small Maker");
  EXPECT_EQ(makers->Maker("00:11:22:3f:ff:ff"), "Big Maker Inc.");  // no mam.csv here
  EXPECT_TRUE(makers->Maker("aa:bb:cc:00:00:00").isEmpty());
}

TEST(MacMakersRead, ABrokenFileKeepsWhatCameBeforeAndSaysWhy) {
  // One problem for each input: a quote that is never closed, and bytes that are not UTF-8. The
  // records before the open quote stay in use.
  const auto makers = TMacMakers::FromFiles({MaL + "MA-L,334455,\"Unclosed,x\n", QByteArray("\xff\xfe")});
  EXPECT_EQ(makers->Maker("00:11:22:33:44:55"), "Big Maker Inc.");
  EXPECT_EQ(makers->Problems().size(), 2);
}

TEST(MacMakersRead, SkipsRecordsWithoutAnAssignment) {
  const auto makers = TMacMakers::FromFiles({"MA-L,12345,Five Digits,\nMA-L,12345G,Not Hex,\nMA-L\n,,\n"});
  EXPECT_EQ(makers->Count(), 0u);
}

}  // namespace
