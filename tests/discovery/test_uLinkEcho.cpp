// The pieces of the link's all-nodes request that need no network: which messages count as
// our answers, which address the request leaves from, and a request that cannot leave.
#include <gtest/gtest.h>

#include "uLinkEcho.h"
#include "uSweep.h"

#include <QCoreApplication>

#include <functional>

namespace {

TLinkEchoKey Key() {
  TLinkEchoKey key;
  key.Identifier = 0x1234;
  key.Sequence = 0xBEEF;
  key.Token = {1, 2, 3, 4, 5, 6, 7, 8};
  return key;
}

// The answer a host gives: the request with type 129.
TIdBytes Answer() {
  TIdBytes answer = LinkEchoRequest(Key());
  answer[0] = 129;
  return answer;
}

TEST(LinkEcho, TheRequestCarriesTheKey) {
  const TIdBytes request = LinkEchoRequest(Key());
  const TIdBytes expected = {128, 0, 0, 0, 0x12, 0x34, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(request, expected);
}

struct TAnswerCase {
  const char* What;
  std::function<void(TIdBytes&)> Change;
  bool Ours;
};

class LinkEchoAnswers : public ::testing::TestWithParam<TAnswerCase> {};

// The raw socket reads every ICMPv6 message: our own request looped back, other programs'
// echoes, neighbour discovery. Only the answer to our request counts.
TEST_P(LinkEchoAnswers, CountOnlyWhenTheyAnswerOurRequest) {
  TIdBytes message = Answer();
  GetParam().Change(message);
  EXPECT_EQ(IsLinkEchoAnswer(message.data(), message.size(), Key()), GetParam().Ours) << GetParam().What;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LinkEchoAnswers,
    ::testing::Values(TAnswerCase{"the answer", [](TIdBytes&) {}, true},
                      TAnswerCase{"our own request", [](TIdBytes& m) { m[0] = 128; }, false},
                      TAnswerCase{"a neighbour advertisement", [](TIdBytes& m) { m[0] = 136; }, false},
                      TAnswerCase{"another code", [](TIdBytes& m) { m[1] = 1; }, false},
                      TAnswerCase{"another identifier", [](TIdBytes& m) { m[5] ^= 1; }, false},
                      TAnswerCase{"another sequence", [](TIdBytes& m) { m[7] ^= 1; }, false},
                      TAnswerCase{"another token", [](TIdBytes& m) { m[15] ^= 1; }, false},
                      TAnswerCase{"cut short", [](TIdBytes& m) { m.pop_back(); }, false},
                      TAnswerCase{"longer", [](TIdBytes& m) { m.push_back(0); }, false},
                      TAnswerCase{"a header only", [](TIdBytes& m) { m.resize(8); }, false}));

TLinkAddress Address(const char* AText, std::uint32_t AScope = 2) { return {*ReadIPv6Bytes(AText), AScope}; }

struct TSourceCase {
  std::vector<const char*> Addresses;
  const char* Source;  // empty: none
};

class LinkSources : public ::testing::TestWithParam<TSourceCase> {};

// Hosts answer from the scope the request came from: a prefix's address is preferred, so that
// the hosts are listed by addresses that need no zone.
TEST_P(LinkSources, PreferAnAddressWithAPrefix) {
  std::vector<TLinkAddress> addresses;
  for (const char* text : GetParam().Addresses) addresses.push_back(Address(text));
  const std::optional<TLinkAddress> source = LinkSource(addresses);
  if (*GetParam().Source == 0) {
    EXPECT_FALSE(source);
    return;
  }
  ASSERT_TRUE(source);
  EXPECT_EQ(IPv6Text(source->Address), GetParam().Source);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, LinkSources,
                         ::testing::Values(TSourceCase{{"fe80::1", "fd77::1"}, "fd77::1"},
                                           TSourceCase{{"fd77::1", "2001:db8::1"}, "fd77::1"},
                                           TSourceCase{{"fe80::1", "fe80::2"}, "fe80::1"},
                                           TSourceCase{{"ff02::1", "fe80::2"}, "fe80::2"}, TSourceCase{{"ff02::1"}, ""},
                                           TSourceCase{{}, ""}));

// Nothing can leave on an interface this machine does not have: the sweep says why and ends.
TEST(LinkEcho, AnUnknownInterfaceFailsAndEnds) {
  const TSweepRange range = ReadSweepRange(QStringLiteral("ff02::1%nosuch0"));
  ASSERT_TRUE(range.Reason.isEmpty());
  TSweep sweep;
  QString failure;
  int finished = 0;
  quint64 lastDone = 0;
  quint64 lastTotal = 0;
  QObject::connect(&sweep, &TSweep::Failed, [&](const QString& AReason) { failure = AReason; });
  QObject::connect(&sweep, &TSweep::Finished, [&] { ++finished; });
  QObject::connect(&sweep, &TSweep::Progress, [&](quint64 ADone, quint64 ATotal) {
    lastDone = ADone;
    lastTotal = ATotal;
  });
  sweep.Start(range, 1000);
  EXPECT_FALSE(sweep.Running());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(failure.toStdString(), "this machine has no interface nosuch0");
  EXPECT_EQ(lastDone, 1u);
  EXPECT_EQ(lastTotal, 1u);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
