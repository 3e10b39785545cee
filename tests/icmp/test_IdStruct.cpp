// Packet records: wire lengths, making room, byte order, union views, the IPv4 header's length
// nibble, reads that would run past the buffer, checksums and the 8-bit text conversion.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IdRawHeaders.h"
#include "IdStruct.h"

namespace {

// Taking ints lets one list mix hex literals, decimals and characters such as 'a' without a cast
// on each; the cast here keeps only the low 8 bits of a value.
TIdBytes Bytes(std::initializer_list<int> AValues) {
  TIdBytes bytes;
  for (int value : AValues) bytes.push_back(std::uint8_t(value));
  return bytes;
}

// One row per record class, built through the base type so that a single loop can drive them all.
// What a record writes and what it reads can differ: an IPv4 header is written with its option
// word, 24 bytes, but a first byte of 0x45 has length nibble 5, so a read takes 5 * 4 = 20.
struct RecordCase {
  const char* name;
  std::function<std::unique_ptr<TIdStruct>()> make;
  std::uint32_t wireLength;
  std::uint32_t bytesRead;  // what a read takes from bytes that are all 0x45: a 20-byte IPv4 header
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The last row is the two headers added up: 24 + 8 = 32 bytes written and 20 + 8 = 28
// read. A new record class needs a row here to be covered by the length and short-buffer tests.
const std::vector<RecordCase>& AllRecords() {
  static const std::vector<RecordCase> records = {
      {"TIdStruct", [] { return std::make_unique<TIdStruct>(); }, 0, 0},
      {"TIdLongWord", [] { return std::make_unique<TIdLongWord>(); }, 4, 4},
      {"TIdInAddr", [] { return std::make_unique<TIdInAddr>(); }, 4, 4},
      {"TIdicmp_hun", [] { return std::make_unique<TIdicmp_hun>(); }, 4, 4},
      {"TIdicmp6_un", [] { return std::make_unique<TIdicmp6_un>(); }, 4, 4},
      {"TIdICMPTs", [] { return std::make_unique<TIdICMPTs>(); }, 12, 12},
      {"TIdICMPHdr", [] { return std::make_unique<TIdICMPHdr>(); }, 8, 8},
      {"TIdicmp6_hdr", [] { return std::make_unique<TIdicmp6_hdr>(); }, 8, 8},
      {"TIdIPHdr", [] { return std::make_unique<TIdIPHdr>(); }, 24, 20},
      {"TIdIPv4_ICMP", [] { return std::make_unique<TIdIPv4_ICMP>(); }, 32, 28},
  };
  return records;
}

// The index must end at the record's length because callers write records one after another with
// the same index. The base record has length 0, so its buffer has to stay empty.
TEST(IdStruct, EveryRecordHasItsWireLengthAndWritesThatManyZeroBytesWhenFresh) {
  for (const auto& record : AllRecords()) {
    SCOPED_TRACE(record.name);
    const auto fresh = record.make();
    EXPECT_EQ(fresh->BytesLen(), record.wireLength);
    TIdBytes buffer;
    std::uint32_t index = 0;
    fresh->WriteStruct(buffer, index);
    EXPECT_EQ(index, record.wireLength);
    EXPECT_EQ(buffer, TIdBytes(record.wireLength, 0));
  }
}

// Three starting points are tried: an empty buffer grows to 8 bytes; an index of 10 in an empty
// buffer grows it to 18, with the gap filled by zeros; and 20 bytes written at 4 change only bytes
// 4 to 11, so what follows the record survives.
TEST(IdStruct, WritingMakesRoomUpToTheRecordsEndAndNeverShortens) {
  TIdICMPHdr header;
  header.Seticmp_type(8);

  TIdBytes empty;
  std::uint32_t index = 0;
  header.WriteStruct(empty, index);
  EXPECT_EQ(empty, Bytes({8, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(index, 8u);

  TIdBytes atTen;
  // The previous write moved the index to 8, so each case sets its own start.
  index = 10;
  header.WriteStruct(atTen, index);
  EXPECT_EQ(atTen, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(index, 18u);

  TIdBytes longer(20, 0xEE);
  index = 4;
  header.WriteStruct(longer, index);
  EXPECT_EQ(longer, Bytes({0xEE, 0xEE, 0xEE, 0xEE, 8, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                           0xEE, 0xEE}));
  EXPECT_EQ(index, 12u);
}

// Both setters write into the same four-byte union. Trying both orders matters because a setter
// that touched the whole word would wipe out the other's value, and one order alone could hide
// that. 0x1234 goes out as 34 12, and 0x0001 as 01 00.
TEST(IdStruct, EchoIdentifierAndSequenceLieLeastSignificantByteFirstAndApart) {
  const TIdBytes expected = Bytes({0x08, 0x00, 0x00, 0x00, 0x34, 0x12, 0x01, 0x00});
  for (bool idFirst : {true, false}) {
    TIdICMPHdr header;
    header.Seticmp_type(8);
    header.Seticmp_code(0);
    if (idFirst) {
      header.icmp_hun().Setecho_id(0x1234);
      header.icmp_hun().Setecho_seq(0x0001);
    } else {
      header.icmp_hun().Setecho_seq(0x0001);
      header.icmp_hun().Setecho_id(0x1234);
    }
    TIdBytes buffer;
    std::uint32_t index = 0;
    header.WriteStruct(buffer, index);
    EXPECT_EQ(buffer, expected) << (idFirst ? "identifier first" : "sequence first");
  }
}

// Each view written alone on a union whose bytes are AA BB CC DD changes exactly its bytes.
TEST(IdStruct, EveryUnionViewWritesExactlyItsOwnBytes) {
  struct ViewCase {
    const char* view;
    // Every lambda receives all three unions so that one function type fits all rows, and each
    // changes just one of them. That one must agree with the row's record number: in the rows with
    // an index out of range, which expect unchanged bytes, a mismatch would go unnoticed.
    std::function<void(TIdLongWord&, TIdicmp_hun&, TIdicmp6_un&)> write;
    // This number indexes the records array in the loop below, so the order there has to stay the
    // same.
    int record;  // 0 TIdLongWord, 1 TIdicmp_hun, 2 TIdicmp6_un
    TIdBytes expected;
  };
  // The digits of the values show the byte order: 0x44332211 must land as 11 22 33 44, and 0x2211
  // as 11 22. The rows with index 2 or -1 for 16-bit halves and 4 for bytes lie outside the union
  // and expect all four bytes untouched.
  const ViewCase cases[] = {
      {"s_b1", [](auto& l, auto&, auto&) { l.Sets_b1(0x11); }, 0, Bytes({0x11, 0xBB, 0xCC, 0xDD})},
      {"s_b2", [](auto& l, auto&, auto&) { l.Sets_b2(0x11); }, 0, Bytes({0xAA, 0x11, 0xCC, 0xDD})},
      {"s_b3", [](auto& l, auto&, auto&) { l.Sets_b3(0x11); }, 0, Bytes({0xAA, 0xBB, 0x11, 0xDD})},
      {"s_b4", [](auto& l, auto&, auto&) { l.Sets_b4(0x11); }, 0, Bytes({0xAA, 0xBB, 0xCC, 0x11})},
      {"s_w1", [](auto& l, auto&, auto&) { l.Sets_w1(0x2211); }, 0, Bytes({0x11, 0x22, 0xCC, 0xDD})},
      {"s_w2", [](auto& l, auto&, auto&) { l.Sets_w2(0x2211); }, 0, Bytes({0xAA, 0xBB, 0x11, 0x22})},
      {"s_l", [](auto& l, auto&, auto&) { l.Sets_l(0x44332211); }, 0, Bytes({0x11, 0x22, 0x33, 0x44})},
      {"echo_id", [](auto&, auto& h, auto&) { h.Setecho_id(0x2211); }, 1, Bytes({0x11, 0x22, 0xCC, 0xDD})},
      {"echo_seq", [](auto&, auto& h, auto&) { h.Setecho_seq(0x2211); }, 1, Bytes({0xAA, 0xBB, 0x11, 0x22})},
      {"gateway_s_w1", [](auto&, auto& h, auto&) { h.Setgateway_s_w1(0x2211); }, 1, Bytes({0x11, 0x22, 0xCC, 0xDD})},
      {"gateway_s_w2", [](auto&, auto& h, auto&) { h.Setgateway_s_w2(0x2211); }, 1, Bytes({0xAA, 0xBB, 0x11, 0x22})},
      {"gateway_s_l", [](auto&, auto& h, auto&) { h.Setgateway_s_l(0x44332211); }, 1, Bytes({0x11, 0x22, 0x33, 0x44})},
      {"gateway_s_b1", [](auto&, auto& h, auto&) { h.Setgateway_s_b1(0x11); }, 1, Bytes({0x11, 0xBB, 0xCC, 0xDD})},
      {"gateway_s_b2", [](auto&, auto& h, auto&) { h.Setgateway_s_b2(0x11); }, 1, Bytes({0xAA, 0x11, 0xCC, 0xDD})},
      {"gateway_s_b3", [](auto&, auto& h, auto&) { h.Setgateway_s_b3(0x11); }, 1, Bytes({0xAA, 0xBB, 0x11, 0xDD})},
      {"gateway_s_b4", [](auto&, auto& h, auto&) { h.Setgateway_s_b4(0x11); }, 1, Bytes({0xAA, 0xBB, 0xCC, 0x11})},
      {"frag_pad", [](auto&, auto& h, auto&) { h.Setfrag_pad(0x2211); }, 1, Bytes({0x11, 0x22, 0xCC, 0xDD})},
      {"frag_mtu", [](auto&, auto& h, auto&) { h.Setfrag_mtu(0x2211); }, 1, Bytes({0xAA, 0xBB, 0x11, 0x22})},
      {"icmp6_un_data32", [](auto&, auto&, auto& u) { u.Seticmp6_un_data32(0x44332211); }, 2,
       Bytes({0x11, 0x22, 0x33, 0x44})},
      {"icmp6_data32", [](auto&, auto&, auto& u) { u.Seticmp6_data32(0x44332211); }, 2, Bytes({0x11, 0x22, 0x33, 0x44})},
      {"icmp6_pptr", [](auto&, auto&, auto& u) { u.Seticmp6_pptr(0x44332211); }, 2, Bytes({0x11, 0x22, 0x33, 0x44})},
      {"icmp6_mtu", [](auto&, auto&, auto& u) { u.Seticmp6_mtu(0x44332211); }, 2, Bytes({0x11, 0x22, 0x33, 0x44})},
      {"icmp6_un_data16[0]", [](auto&, auto&, auto& u) { u.Seticmp6_un_data16(0, 0x2211); }, 2,
       Bytes({0x11, 0x22, 0xCC, 0xDD})},
      {"icmp6_un_data16[1]", [](auto&, auto&, auto& u) { u.Seticmp6_un_data16(1, 0x2211); }, 2,
       Bytes({0xAA, 0xBB, 0x11, 0x22})},
      {"icmp6_un_data16[2]", [](auto&, auto&, auto& u) { u.Seticmp6_un_data16(2, 0x2211); }, 2,
       Bytes({0xAA, 0xBB, 0xCC, 0xDD})},
      {"icmp6_un_data16[-1]", [](auto&, auto&, auto& u) { u.Seticmp6_un_data16(-1, 0x2211); }, 2,
       Bytes({0xAA, 0xBB, 0xCC, 0xDD})},
      {"icmp6_data16", [](auto&, auto&, auto& u) { u.Seticmp6_data16(0x2211); }, 2, Bytes({0x11, 0x22, 0xCC, 0xDD})},
      {"icmp6_id", [](auto&, auto&, auto& u) { u.Seticmp6_id(0x2211); }, 2, Bytes({0x11, 0x22, 0xCC, 0xDD})},
      {"icmp6_maxdelay", [](auto&, auto&, auto& u) { u.Seticmp6_maxdelay(0x2211); }, 2,
       Bytes({0x11, 0x22, 0xCC, 0xDD})},
      {"icmp6_seq", [](auto&, auto&, auto& u) { u.Seticmp6_seq(0x2211); }, 2, Bytes({0xAA, 0xBB, 0x11, 0x22})},
      {"icmp6_un_data8[0]", [](auto&, auto&, auto& u) { u.Seticmp6_un_data8(0, 0x11); }, 2,
       Bytes({0x11, 0xBB, 0xCC, 0xDD})},
      {"icmp6_un_data8[3]", [](auto&, auto&, auto& u) { u.Seticmp6_un_data8(3, 0x11); }, 2,
       Bytes({0xAA, 0xBB, 0xCC, 0x11})},
      {"icmp6_un_data8[4]", [](auto&, auto&, auto& u) { u.Seticmp6_un_data8(4, 0x11); }, 2,
       Bytes({0xAA, 0xBB, 0xCC, 0xDD})},
      {"icmp6_data8", [](auto&, auto&, auto& u) { u.Seticmp6_data8(0x11); }, 2, Bytes({0x11, 0xBB, 0xCC, 0xDD})},
  };
  // Four different non-zero bytes, none of them used by a setter, so a stray write or a swapped
  // pair shows up in the comparison.
  const TIdBytes start = Bytes({0xAA, 0xBB, 0xCC, 0xDD});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    TIdLongWord longWord;
    TIdicmp_hun hun;
    TIdicmp6_un un;
    // The pointers refer to the three locals above, so the row's lambda changes the very object
    // that is then written out. The locals are made anew for each row, which keeps one row's
    // change out of the next.
    TIdUnion* records[] = {&longWord, &hun, &un};
    std::uint32_t index = 0;
    ASSERT_TRUE(records[c.record]->ReadStruct(start, index));
    c.write(longWord, hun, un);
    TIdBytes written;
    // The read left the index at 4; without this reset the record would be written behind four
    // zero bytes.
    index = 0;
    records[c.record]->WriteStruct(written, index);
    EXPECT_EQ(written, c.expected);
  }
}

// The second half is bytes 33 44, read as 0x33 + 0x44 * 256 = 0x4433. Indexed getters given a
// position outside the union, 2 for the halves or -1 for the bytes, are expected to return 0.
TEST(IdStruct, UnionViewsReadTheSameBytesLeastSignificantFirst) {
  const TIdBytes bytes = Bytes({0x11, 0x22, 0x33, 0x44});
  TIdicmp6_un un;
  TIdLongWord longWord;
  std::uint32_t index = 0;
  ASSERT_TRUE(un.ReadStruct(bytes, index));
  // The first read used up all four bytes, so a second read from there would fail.
  index = 0;
  ASSERT_TRUE(longWord.ReadStruct(bytes, index));
  EXPECT_EQ(longWord.s_l(), 0x44332211u);
  EXPECT_EQ(longWord.s_w2(), 0x4433);
  EXPECT_EQ(longWord.s_b3(), 0x33);
  EXPECT_EQ(un.icmp6_id(), 0x2211);
  EXPECT_EQ(un.icmp6_seq(), 0x4433);
  EXPECT_EQ(un.Geticmp6_un_data16(1), 0x4433);
  EXPECT_EQ(un.Geticmp6_un_data16(2), 0);
  EXPECT_EQ(un.Geticmp6_un_data8(2), 0x33);
  EXPECT_EQ(un.Geticmp6_un_data8(-1), 0);
  EXPECT_EQ(un.icmp6_mtu(), 0x44332211u);
}

// The low nibble of the first byte counts 32-bit words: 6 gives an end index of 24, 15 gives 60
// and 3 gives 12. In the last case the addresses at offsets 12 to 19 are still expected to be
// read, although the index ends before them.
TEST(IdStruct, Ipv4HeaderIsReadByItsLengthNibble) {
  const struct {
    std::uint8_t verlen;
    std::uint32_t endIndex;
    std::uint32_t options;
  } cases[] = {
      {0x45, 20, 0xCAFEF00D},  // no options: ip_options keeps what it held
      {0x46, 24, 0x64636261},
      {0x4F, 60, 0x64636261},  // only the first option word is kept
      {0x43, 12, 0xCAFEF00D},  // a nibble below 5 leaves the index inside the fixed part
  };
  for (const auto& c : cases) {
    // The cast makes the trace print a number; a uint8_t would come out as a character.
    SCOPED_TRACE(int(c.verlen));
    // 64 bytes cover the longest header the nibble can state, 15 * 4 = 60.
    TIdBytes datagram(64, 0);
    datagram[0] = c.verlen;
    datagram[2] = 0x00, datagram[3] = 0x24;
    datagram[8] = 61, datagram[9] = 1;
    datagram[12] = 10, datagram[15] = 1;
    datagram[20] = 'a', datagram[21] = 'b', datagram[22] = 'c', datagram[23] = 'd';
    TIdIPHdr header;
    // A recognisable value put in beforehand tells an option word that was left alone from one
    // that was read. The bytes 'a' to 'd' at offset 20 would give 0x64636261, so a header without
    // options that read them anyway would fail.
    header.Setip_options(0xCAFEF00D);
    std::uint32_t index = 0;
    ASSERT_TRUE(header.ReadStruct(datagram, index));
    EXPECT_EQ(index, c.endIndex);
    EXPECT_EQ(header.ip_options(), c.options);
    EXPECT_EQ(header.ip_len(), 0x2400);  // network order, held byte-swapped
    EXPECT_EQ(header.ip_ttl(), 61);
    EXPECT_EQ(header.ip_p(), 1);
    EXPECT_EQ(header.ip_src().s_b1(), 10);
    EXPECT_EQ(header.ip_src().s_b4(), 1);
  }
}

// The option word is written even though 0x45 announces a header of only 20 bytes, so the output
// is 24 bytes long. A caller that sends such a header has to account for those last four.
TEST(IdStruct, Ipv4HeaderIsWrittenWhole) {
  TIdIPHdr header;
  header.Setip_verlen(0x45);
  header.Setip_ttl(128);
  header.Setip_p(1);
  // The accessor hands out the header's own address record, so setting it changes the header.
  // 0x0100007F is stored lowest byte first, which gives 127, 0, 0, 1 at offsets 16 to 19.
  header.ip_dst().Sets_l(0x0100007F);
  header.Setip_options(0x04030201);
  TIdBytes buffer;
  std::uint32_t index = 0;
  header.WriteStruct(buffer, index);
  EXPECT_EQ(index, 24u);
  EXPECT_EQ(buffer, Bytes({0x45, 0, 0, 0, 0, 0, 0, 0, 128, 1, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1, 1, 2, 3, 4}));
}

// Nibble 5 puts the ICMP header at offset 20. From there, checksum bytes AB CD read as 0xCDAB, and
// sequence bytes A1 0D as 0x0DA1, which is 3489.
TEST(IdStruct, Ipv4IcmpPairReadsTheIcmpHeaderWhereTheIpHeaderEnds) {
  TIdBytes datagram = Bytes({0x45, 0, 0, 28, 0, 0, 0, 0, 64, 1, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1,  //
                             0, 0, 0xAB, 0xCD, 0x34, 0x12, 0xA1, 0x0D});
  TIdIPv4_ICMP packet;
  std::uint32_t index = 0;
  ASSERT_TRUE(packet.ReadStruct(datagram, index));
  EXPECT_EQ(index, 28u);
  EXPECT_EQ(packet.icmp_hdr().icmp_sum(), 0xCDAB);
  EXPECT_EQ(packet.icmp_hdr().icmp_hun().echo_id(), 0x1234);
  EXPECT_EQ(packet.icmp_hdr().icmp_hun().echo_seq(), 3489);
}

// A record that would read past the buffer's end reads nothing and leaves record and index as they were.
TEST(IdStruct, ReadsThatWouldRunPastTheEndChangeNothing) {
  for (const auto& record : AllRecords()) {
    // Every length short of the full read is tried. For the IPv4 and ICMP pair, 20 to 27 bytes
    // would be enough for the first header alone, and even then nothing of it may be kept.
    for (std::uint32_t available = 0; available < record.bytesRead; ++available) {
      SCOPED_TRACE(std::string(record.name) + " with " + std::to_string(available) + " bytes");
      // Starting at offset 3 catches a check that looks at the buffer's size but forgets the
      // index: 7 bytes available for an 8-byte header still make a buffer of 10.
      TIdBytes buffer(3 + available, 0x45);  // every byte 0x45: a 20-byte IPv4 header
      const auto target = record.make();
      std::uint32_t index = 3;
      EXPECT_FALSE(target->ReadStruct(buffer, index));
      EXPECT_EQ(index, 3u);
      // Writing the record out again reveals its fields. As every source byte is 0x45, a partly
      // filled record could not come out as all zeros.
      TIdBytes written;
      std::uint32_t writeIndex = 0;
      target->WriteStruct(written, writeIndex);
      EXPECT_EQ(written, TIdBytes(record.wireLength, 0));
    }
    TIdBytes enough(3 + record.bytesRead, 0x45);
    std::uint32_t index = 3;
    EXPECT_TRUE(record.make()->ReadStruct(enough, index)) << record.name;
    EXPECT_EQ(index, 3 + record.bytesRead) << record.name;
  }
  // An index past the end, even near the top of its range, reads nothing.
  TIdICMPHdr header;
  // In 32 bits 0xFFFFFFFC + 8 wraps round to 4, which would seem to fit in 16 bytes, so the bounds
  // check must not rely on that sum.
  std::uint32_t index = 0xFFFFFFFC;
  EXPECT_FALSE(header.ReadStruct(TIdBytes(16, 0), index));
  EXPECT_EQ(index, 0xFFFFFFFCu);
}

// Nibble 6 means 24 bytes. With 22 the fixed part is complete but the option word is cut in half,
// so the whole read has to fail. The second read can reuse the index because the failed one leaves
// it at 0.
TEST(IdStruct, Ipv4HeaderWithOptionsNeedsItsFirstOptionWord) {
  TIdBytes datagram(22, 0);
  datagram[0] = 0x46;
  TIdIPHdr header;
  std::uint32_t index = 0;
  EXPECT_FALSE(header.ReadStruct(datagram, index));
  datagram.resize(24);
  EXPECT_TRUE(header.ReadStruct(datagram, index));
}

TEST(IdStruct, CopiedHeaderOwnsItsAddresses) {
  TIdIPHdr source;
  source.Setip_verlen(0x45);
  source.Setip_ttl(9);
  source.ip_src().Sets_l(0x0100000A);
  source.ip_dst().Sets_l(0x0200000A);
  TIdIPHdr copy;
  copy.CopyFrom(source);
  // The source changes after the copy was made. If the two shared an address record, the copy
  // would now hold 0x6300000A, since 99 is 0x63 and byte 4 is the highest.
  source.ip_src().Sets_b4(99);
  EXPECT_EQ(copy.ip_src().s_l(), 0x0100000Au);
  EXPECT_EQ(copy.ip_dst().s_l(), 0x0200000Au);
  EXPECT_EQ(copy.ip_ttl(), 9);

  TIdInAddr address;
  address.CopyFrom(copy.ip_dst());
  copy.ip_dst().Sets_l(0);
  EXPECT_EQ(address.s_l(), 0x0200000Au);
}

// The values lie in the order otime, rtime, ttime, four bytes each, lowest byte first. 0xA0000000
// has its top bit set, so it also shows that the fields are handled as unsigned.
TEST(IdStruct, TimestampTripleMovesThreeValues) {
  TIdICMPTs timestamps;
  timestamps.Setotime(0x01020304);
  timestamps.Setrtime(5);
  timestamps.Setttime(0xA0000000);
  TIdBytes buffer;
  std::uint32_t index = 0;
  timestamps.WriteStruct(buffer, index);
  EXPECT_EQ(buffer, Bytes({4, 3, 2, 1, 5, 0, 0, 0, 0, 0, 0, 0xA0}));
  TIdICMPTs read;
  index = 0;
  ASSERT_TRUE(read.ReadStruct(buffer, index));
  EXPECT_EQ(read.otime(), 0x01020304u);
  EXPECT_EQ(read.ttime(), 0xA0000000u);
  EXPECT_EQ(index, 12u);
}

// Real packets captured on loopback: the checksums the system's ping and kernel computed.
TEST(IdChecksum, MatchesKnownPackets) {
  // RFC 1071's example, and an odd length (the last byte counts as followed by a zero byte).
  EXPECT_EQ(IdInternetChecksum(Bytes({0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}).data(), 8), 0x220D);
  const TIdBytes echo4 = Bytes({0x08, 0x00, 0x00, 0x00, 0x5A, 0xC0, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(IdInternetChecksum(echo4.data(), echo4.size()), 0x5C3E);
  const TIdBytes ipHeader = Bytes({0x45, 0x00, 0x00, 0x21, 0xC2, 0x0F, 0x40, 0x00, 0x40, 0x01, 0x00, 0x00, 0x7F,
                                   0x00, 0x00, 0x01, 0x7F, 0x00, 0x00, 0x01});
  EXPECT_EQ(IdInternetChecksum(ipHeader.data(), ipHeader.size()), 0x7ACA);

  // The IPv6 loopback address ::1, used as both source and destination. The ICMPv6 sum covers the
  // addresses too, so the expected values hold only for this pair.
  TIdBytes loopback6(16, 0);
  loopback6[15] = 1;
  const TIdBytes echo6 = Bytes({0x80, 0x00, 0x00, 0x00, 0x5A, 0xC1, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(IdIcmp6Checksum(loopback6.data(), loopback6.data(), echo6.data(), echo6.size()), 0xE3F3);
  const TIdBytes reply6 = Bytes({0x81, 0x00, 0x00, 0x00, 0x5A, 0xC1, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(IdIcmp6Checksum(loopback6.data(), loopback6.data(), reply6.data(), reply6.size()), 0xE2F3);
}

// The checksum field at bytes 2 and 3 has to be zero while the sum is taken. Here FFFF + 8001 +
// 7F00, the odd last byte padded, folds to FF01, so the checksum is 00FE; adding it gives FFFF,
// whose complement is 0. A receiver can therefore check a message without clearing the field.
TEST(IdChecksum, MessageWithItsChecksumSumsToZero) {
  TIdBytes message = Bytes({0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x80, 0x01, 0x7F});
  IdPutChecksum(&message[2], IdInternetChecksum(message.data(), message.size()));
  EXPECT_EQ(IdInternetChecksum(message.data(), message.size()), 0);
}

// Every length from none to 40 bytes, of bytes that carry often, sums as RFC 1071 sums it
// word by word; so does an ICMPv6 message with its pseudo-header.
TEST(IdChecksum, EveryLengthSumsAsWordByWord) {
  // A plain reference to compare with: it joins bytes into words high byte first, folds the
  // carries back in until none is left, and returns the complement. The 32-bit sum cannot
  // overflow, as the longest input here is 53 bytes. No bytes at all give 0xFFFF.
  const auto wordByWord = [](const TIdBytes& AData, std::size_t ALength) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < ALength; i += 2)
      sum += std::uint32_t(AData[i]) << 8 | (i + 1 < ALength ? AData[i + 1] : 0);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
  };
  TIdBytes data(40);
  // The bytes fall by 7 from 0xFF and wrap round. High values at the start bring carries early:
  // FFF8 + F1EA is already 1F1E2.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(0xFF - i * 7);
  for (std::size_t length = 0; length <= data.size(); ++length)
    EXPECT_EQ(IdInternetChecksum(data.data(), length), wordByWord(data, length)) << length << " bytes";
  // A sum of zero has the complement 0xFFFF, and it must not be turned into 0.
  const TIdBytes zeros(13, 0);
  EXPECT_EQ(IdInternetChecksum(zeros.data(), zeros.size()), 0xFFFF);

  // The addresses, length and next header make 40 bytes, an even number, so the message's words
  // pair up as they do on their own. Its 13 bytes then leave an odd end that needs padding. 58 is
  // the protocol number of ICMPv6.
  TIdBytes whole(16, 0xFE);  // source, destination, length, next header, then the message
  whole.insert(whole.end(), 16, 0xFD);
  whole.insert(whole.end(), {0, 0, 0, 13, 0, 0, 0, 58});
  whole.insert(whole.end(), data.begin(), data.begin() + 13);
  EXPECT_EQ(IdIcmp6Checksum(whole.data(), whole.data() + 16, data.data(), 13), wordByWord(whole, whole.size()));
}

// A character above U+00FF becomes a single 0x3F, the question mark, however many UTF-8 bytes it
// had, and so does an invalid or cut-off sequence. Conversion goes on after it, as the '!' and 'x'
// show, and an embedded zero byte does not end the text.
TEST(IdText, EightBitEncodingTakesOneBytePerCharacter) {
  const struct {
    std::string text;
    TIdBytes bytes;
  } cases[] = {
      {"", {}},
      {"AZ", Bytes({'A', 'Z'})},
      {"\xC3\xA9", Bytes({0xE9})},          // U+00E9
      {"\xC3\xBF", Bytes({0xFF})},          // U+00FF, the last that fits
      {"\xC4\x80", Bytes({0x3F})},          // U+0100
      {"\xE2\x82\xAC!", Bytes({0x3F, '!'})},  // U+20AC
      {"\xF0\x9F\x98\x80", Bytes({0x3F})},  // U+1F600
      {"\xFFx", Bytes({0x3F, 'x'})},        // not UTF-8
      {"\xC3", Bytes({0x3F})},              // cut short
      {std::string("a\0b", 3), Bytes({'a', 0, 'b'})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToBytes(c.text, TIdTextEncoding::EightBit), c.bytes) << c.text;
    // Without an encoding argument the text's bytes are expected unchanged, including those that
    // are not valid UTF-8.
    EXPECT_EQ(ToBytes(c.text), TIdBytes(c.text.begin(), c.text.end())) << c.text;
  }
}

TEST(IdText, BytesBecomeTheCharactersOfTheSameCode) {
  const TIdBytes bytes = Bytes({'A', 0x00, 0x7F, 0x80, 0xE9, 0xFF});
  // Codes from 0x80 up take two bytes in UTF-8, so six input bytes become 3 + 3 * 2 = 9. The
  // length is given because the literal contains a zero byte that would otherwise end it.
  EXPECT_EQ(BytesToEightBitText(bytes.data(), bytes.size()), std::string("A\0\x7F\xC2\x80\xC3\xA9\xC3\xBF", 9));
  // The way back restores the input exactly, because every code from 0x00 to 0xFF fits in one
  // byte.
  EXPECT_EQ(ToBytes(BytesToEightBitText(bytes.data(), bytes.size()), TIdTextEncoding::EightBit), bytes);
}

}  // namespace
