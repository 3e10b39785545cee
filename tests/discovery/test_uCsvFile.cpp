/*
 * Feeds byte strings to the CSV reader and compares what comes back: the records, an error text,
 * or the flag for too many records; the writer's output is compared as exact text. The device
 * tests work one layer up, where ReadDeviceCsv sorts records into entries and unreadable ones,
 * both with line numbers, and reports a fault of the whole file through the error string passed to
 * it. Good and broken inputs stand in two tables run by parameterised tests. The tests share no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "uCsvFile.h"
#include "uDeviceCsv.h"

namespace {

struct TCsvCase {
  // Becomes the end of the test's name through the lambda in the instantiation, so it must be
  // unique in its table and hold no spaces or punctuation.
  const char* Name;
  // Built from a plain literal, which ends at its first zero byte; a case with a zero byte inside
  // would need an explicit length.
  QByteArray Bytes;
  // An empty vector means no record at all. A blank line is different: it gives one record with
  // one empty field, as in EmptyLine.
  std::vector<QStringList> Records;
};

class CsvReading : public ::testing::TestWithParam<TCsvCase> {};

TEST_P(CsvReading, GivesTheRecords) {
  const TCsvTable table = ReadCsv(GetParam().Bytes, 100);
  EXPECT_TRUE(table.Error.isEmpty()) << table.Error.toStdString();
  EXPECT_EQ(table.Records, GetParam().Records);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4180, CsvReading,
    ::testing::Values(
        TCsvCase{"Plain", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        TCsvCase{"NoLastLineEnd", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
        TCsvCase{"LfAndCr", "a,b\nc,d\re,f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
        TCsvCase{"Empty", "", {}},
        TCsvCase{"EmptyFields", ",\r\n", {{"", ""}}},
        TCsvCase{"EmptyLine", "a\r\n\r\nb", {{"a"}, {""}, {"b"}}},
        TCsvCase{"QuotedComma", "\"x, y\",1", {{"x, y", "1"}}},
        TCsvCase{"DoubledQuote", "\"say \"\"hi\"\"\",1", {{"say \"hi\"", "1"}}},
        TCsvCase{"CrLfInside", "\"two\r\nlines\",1\r\nnext,2", {{"two\r\nlines", "1"}, {"next", "2"}}},
        TCsvCase{"EmptyQuoted", "\"\",\"\"", {{"", ""}}},
        TCsvCase{"Bom", "\xEF\xBB\xBFName,Address", {{"Name", "Address"}}},
        TCsvCase{"Utf8", "Caf\xC3\xA9,10.0.0.1", {{QString::fromUtf8("Caf\xC3\xA9"), "10.0.0.1"}}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct TCsvFaultCase {
  const char* Name;
  QByteArray Bytes;
  const char* ErrorPart;
};

class CsvFaults : public ::testing::TestWithParam<TCsvFaultCase> {};

TEST_P(CsvFaults, AreExplained) {
  const TCsvTable table = ReadCsv(GetParam().Bytes, 100);
  // An empty ErrorPart would be found in any text, so each row needs a real one.
  EXPECT_TRUE(table.Error.contains(QString::fromUtf8(GetParam().ErrorPart))) << table.Error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Broken, CsvFaults,
    ::testing::Values(TCsvFaultCase{"Latin1", "Caf\xE9,10.0.0.1", "not UTF-8"},
                      TCsvFaultCase{"CutUtf8", "Caf\xC3", "not UTF-8"},
                      TCsvFaultCase{"Unclosed", "a,b\r\n\"open,1\r\n", "Line 2: a quoted field is never closed"},
                      TCsvFaultCase{"QuoteInside", "a\"b,1", "Line 1: a quote inside"},
                      TCsvFaultCase{"AfterClosing", "x\r\n\"a\r\nb\"c,1", "Line 3: text after a closing quote"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(CsvLimits, RecordsBeyondTheLimitAreNotKept) {
  // Four records against a limit of three: three are kept and the flag is set. Exactly three leave
  // it unset, so the flag means that more was there, not that the limit was reached.
  const TCsvTable table = ReadCsv("1\n2\n3\n4\n", 3);
  EXPECT_TRUE(table.OverLimit);
  EXPECT_EQ(table.Records.size(), 3u);
  EXPECT_FALSE(ReadCsv("1\n2\n3\n", 3).OverLimit);
}

TEST(CsvLimits, AFileOverTheSizeBoundIsRefusedUnread) {
  // One byte over the bound. The content would otherwise be one plain field, so nothing but the
  // size can cause the error.
  const TCsvTable table = ReadCsv(QByteArray(MaxCsvBytes + 1, 'a'), 10);
  EXPECT_TRUE(table.Error.contains(u"larger than"));
  EXPECT_TRUE(table.Records.empty());
}

TEST(CsvWriting, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(CsvRecord({"a", "b c"}), QStringLiteral("a,b c\r\n"));
  // A comma, a quote, CR LF, a lone CR and a lone LF each call for quotes, and inner quotes are
  // doubled. A space, as in the check above, does not.
  EXPECT_EQ(CsvRecord({"a,b", "say \"x\"", "l1\r\nl2", "cr\r", "lf\n"}),
            QStringLiteral("\"a,b\",\"say \"\"x\"\"\",\"l1\r\nl2\",\"cr\r\",\"lf\n\"\r\n"));
}

// Names as the list can hold them, awkward ones first; each must come back as it went.
TEST(DeviceCsv, ExportThenImportGivesTheSameDevices) {
  // The last pair spells the header's own words. Were such a record dropped wherever it stood,
  // four entries would come back instead of five.
  const std::vector<std::pair<QString, QString>> devices = {
      {"Printer, 2nd floor", "10.0.0.5"},
      {"The \"big\" one", "nas.example.org"},
      {"two\r\nlines", "10.0.0.1"},
      {QString::fromUtf8("Caf\xC3\xA9 \xE2\x98\x95"), "printer-2.example."},
      {"Name", "Address"},
  };
  QString error;
  const TAddressReading reading = ReadDeviceCsv(DeviceCsv(devices), error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(reading.UnreadableCount, 0u);
  // Must end the test on a mismatch, since the loop below indexes the entries by the number of
  // devices.
  ASSERT_EQ(reading.Entries.size(), devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(reading.Entries[i].Name, devices[i].first) << i;
    EXPECT_EQ(reading.Entries[i].Address, devices[i].second) << i;
  }
}

TEST(DeviceCsv, ReadsAFileWithoutHeaderAndNamesUnnamedDevicesByAddress) {
  QString error;
  const TAddressReading reading = ReadDeviceCsv("router,10.0.0.1\r\n,10.0.0.2\r\n\r\n", error);
  ASSERT_EQ(reading.Entries.size(), 2u);
  EXPECT_EQ(reading.Entries[0], (TAddressEntry{"router", "10.0.0.1", 1}));
  EXPECT_EQ(reading.Entries[1], (TAddressEntry{"10.0.0.2", "10.0.0.2", 2}));
}

TEST(DeviceCsv, ListsRecordsItCannotTake) {
  QString error;
  const TAddressReading reading =
      ReadDeviceCsv("Name,Address\r\nonly one field\r\na,b,c\r\nno address,\r\nbell\x07,10.0.0.1\r\nok,10.0.0.2\r\n", error);
  ASSERT_TRUE(error.isEmpty());
  ASSERT_EQ(reading.Entries.size(), 1u);
  EXPECT_EQ(reading.Entries[0].Address, "10.0.0.2");
  ASSERT_EQ(reading.Unreadable.size(), 4u);
  EXPECT_EQ(reading.Unreadable[0].Line, 2);
  EXPECT_TRUE(reading.Unreadable[0].Reason.contains(u"1 fields"));
  EXPECT_TRUE(reading.Unreadable[1].Reason.contains(u"3 fields"));
  EXPECT_TRUE(reading.Unreadable[2].Reason.contains(u"no address"));
  EXPECT_TRUE(reading.Unreadable[3].Reason.contains(u"control character"));
}

TEST(DeviceCsv, RecordsAreNumberedByTheLineTheyStartOn) {
  QString error;
  const TAddressReading reading = ReadDeviceCsv("\"two\r\nlines\",10.0.0.1\r\n\"three\nmore\rlines\",10.0.0.2\nbad\nok,10.0.0.3", error);
  ASSERT_EQ(reading.Entries.size(), 3u);
  EXPECT_EQ(reading.Entries[0].Line, 1);
  EXPECT_EQ(reading.Entries[1].Line, 3);
  EXPECT_EQ(reading.Entries[2].Line, 7);
  ASSERT_EQ(reading.Unreadable.size(), 1u);
  EXPECT_EQ(reading.Unreadable[0].Line, 6);
}

TEST(DeviceCsv, ABrokenFileGivesNoDevicesAndTheReason) {
  QString error;
  // The first record is good, yet it must not come out: a fault in the file voids the whole list,
  // so a caller cannot import half of it.
  const TAddressReading reading = ReadDeviceCsv("a,10.0.0.1\r\n\"b,10.0.0.2\r\n", error);
  EXPECT_TRUE(reading.Entries.empty());
  EXPECT_TRUE(error.contains(u"never closed"));
}

TEST(DeviceCsv, MoreDevicesThanTheLimitAreOverIt) {
  QString error;
  // The limit counts devices, not records: a header and two devices are three records, and still
  // within a limit of 2.
  EXPECT_TRUE(ReadDeviceCsv("Name,Address\na,10.0.0.1\nb,10.0.0.2\nc,10.0.0.3\n", error, 2).OverLimit);
  EXPECT_FALSE(ReadDeviceCsv("Name,Address\na,10.0.0.1\nb,10.0.0.2\n", error, 2).OverLimit);
}

// A file just under the size bound: far over the device limit, read to the limit and refused,
// not hung on.
TEST(DeviceCsv, AFileAtTheSizeBoundEndsOverTheLimit) {
  QByteArray big;
  const QByteArray record = "some device with a long name,10.0.0.1\r\n";
  big.reserve(MaxCsvBytes);
  while (big.size() + record.size() <= MaxCsvBytes) big += record;
  QString error;
  // No limit is passed, so the default applies, which the last check shows to be
  // MaxAddressesAtOnce.
  const TAddressReading reading = ReadDeviceCsv(big, error);
  // Too many devices is no fault of the file: the flag alone tells it.
  EXPECT_TRUE(error.isEmpty());
  EXPECT_TRUE(reading.OverLimit);
  EXPECT_EQ(reading.Entries.size(), MaxAddressesAtOnce);
}

}  // namespace
