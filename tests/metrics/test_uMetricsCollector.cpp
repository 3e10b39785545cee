// The text Prometheus would scrape for a few fed results: names, labels, cumulative buckets,
// one series for devices with equal labels, series gone with their devices. Every case reads
// both texts: prometheus-cpp's serializer over Collect, and the page /metrics streams.
#include <gtest/gtest.h>

#include <prometheus/text_serializer.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "MetricsText.h"
#include "uMetricsCollector.h"
#include "uMetricsText.h"

namespace {

// Feeds a collector devices, ping results and verdict changes, then checks the samples that come
// out. Each test builds its own collector, so no state passes between them. Samples renders the
// collector through both writers, parses both texts and reports a difference, so a case checks the
// two by reading one map. Value then looks up one series by its exact text, where nullopt means
// the page has no such series, which is not the same as 0.
std::string Streamed(const TMetricsCollector& ACollector) {
  std::string text;
  EXPECT_TRUE(WriteMetricsText(ACollector, [&text](std::string_view APiece) {
    text.append(APiece);
    return true;
  }));
  return text;
}

std::map<std::string, double> Samples(const TMetricsCollector& ACollector) {
  std::ostringstream text;
  prometheus::TextSerializer().Serialize(text, ACollector.Collect());
  auto samples = ParseSamples(text.str());
  // Maps are compared, so the order of lines and the comment lines may differ between the texts,
  // but keys and values may not. The check is not fatal: the case goes on with the serializer's
  // samples.
  EXPECT_EQ(ParseSamples(Streamed(ACollector)), samples) << "the streamed page differs";
  return samples;
}

std::optional<double> Value(const std::map<std::string, double>& ASamples, const std::string& AKey) {
  return SampleOf(ASamples, AKey);
}

// Leaves DeviceId at its default; a case about matching by id sets it on the outcome itself.
TPingOutcome Answered(const char* AIP, const char* AName, std::int64_t AMicros, int ATtl = 64) {
  TPingOutcome outcome;
  outcome.IP = AIP;
  outcome.Name = AName;
  outcome.Online = true;
  outcome.Status = rsEcho;
  outcome.RoundTripMicros = AMicros;
  outcome.TimeToLive = ATtl;
  return outcome;
}

TPingOutcome Lost(const char* AIP, const char* AName) {
  TPingOutcome outcome;
  outcome.IP = AIP;
  outcome.Name = AName;
  outcome.RoundTripMicros = 300'000;  // the time waited: no bucket of it
  return outcome;
}

// The event carries the two states as VerdictName texts, not as enum values, and its time in
// milliseconds.
THistoryEvent Change(const char* AIP, const char* AName, TVerdict AOld, TVerdict ANew, THistoryTime AAt) {
  THistoryEvent event;
  event.At = AAt;
  event.Target = AIP;
  event.Name = AName;
  event.OldState = VerdictName(AOld);
  event.NewState = VerdictName(ANew);
  return event;
}

// Keys are compared as text, so the labels must stand in the order the page writes them: host, ip,
// then le for a bucket.
const std::string kA = R"({host="a",ip="10.0.0.1"})";
std::string Bucket(const std::string& ALe) { return R"(ostavel_response_duration_seconds_bucket{host="a",ip="10.0.0.1",le=")" + ALe + "\"}"; }

TEST(MetricsCollector, BucketsAreCumulativeAndLossIsRequestsMinusCount) {
  TMetricsCollector collector("9.9");
  collector.SetDevices({{"10.0.0.1", "a"}});
  // One answer per bound region: at a bound counts in that bucket; above the last only in +Inf.
  collector.AddResults({Answered("10.0.0.1", "a", 50), Answered("10.0.0.1", "a", 51),
                        Answered("10.0.0.1", "a", 3'200), Answered("10.0.0.1", "a", 5'000'000),
                        Lost("10.0.0.1", "a"), Lost("10.0.0.1", "a")});
  // The four answers are 0.00005, 0.000051, 0.0032 and 5 seconds. The first equals the lowest
  // bound and counts there, the second first counts at 0.0002, the third equals 0.0032, and the
  // last is above 3.2768, so only +Inf reaches 4.
  const auto s = Samples(collector);
  struct TBucketCase {
    const char* Le;
    double Count;
  };
  // Le must be spelled as the page prints the bound: 50 µs is 5e-05, and 0.00005 would find
  // nothing.
  for (const TBucketCase& c : {TBucketCase{"5e-05", 1}, TBucketCase{"0.0002", 2}, TBucketCase{"0.0008", 2},
                               TBucketCase{"0.0032", 3}, TBucketCase{"0.0128", 3}, TBucketCase{"0.0512", 3},
                               TBucketCase{"0.2048", 3}, TBucketCase{"0.8192", 3}, TBucketCase{"3.2768", 3},
                               TBucketCase{"+Inf", 4}})
    EXPECT_EQ(Value(s, Bucket(c.Le)), c.Count) << c.Le;
  EXPECT_EQ(Value(s, "ostavel_response_duration_seconds_count" + kA), 4);
  // Only the answers are summed, 5.003301 s; the two lost waits would have made it 5.603301.
  EXPECT_NEAR(*Value(s, "ostavel_response_duration_seconds_sum" + kA), (50 + 51 + 3'200 + 5'000'000) / 1e6, 1e-9);
  // Six requests less the four counted answers leaves two lost.
  EXPECT_EQ(Value(s, "ostavel_requests_total" + kA), 6);
  EXPECT_EQ(Value(s, "ostavel_response_ttl" + kA), 64);
  // Nothing of a verdict yet.
  EXPECT_EQ(Value(s, "ostavel_up" + kA), std::nullopt);
  // A time of 0 would read as a change in 1970, so the series stays away until there is one, while
  // the counter below starts at 0.
  EXPECT_EQ(Value(s, "ostavel_last_change_timestamp_seconds" + kA), std::nullopt);
  EXPECT_EQ(Value(s, "ostavel_state_changes_total" + kA), 0);
}

TEST(MetricsCollector, VerdictsSetUpCountChangesAndStampTheLast) {
  TMetricsCollector collector("9.9");
  collector.SetDevices({{"10.0.0.1", "a"}});
  struct TStep {
    TVerdict Old, New;
    THistoryTime At;
    double Up;
  };
  // The first verdict, from Unknown to Up, counts as a change too, so the total runs 1, 2, 3.
  const TStep steps[] = {{TVerdict::Unknown, TVerdict::Up, 1'700'000'000'000, 1},
                         {TVerdict::Up, TVerdict::Down, 1'700'000'001'500, 0},
                         {TVerdict::Down, TVerdict::Up, 1'700'000'002'250, 1}};
  int changes = 0;
  for (const TStep& step : steps) {
    collector.AddVerdictChange(Change("10.0.0.1", "a", step.Old, step.New, step.At));
    const auto s = Samples(collector);
    EXPECT_EQ(Value(s, "ostavel_up" + kA), step.Up);
    EXPECT_EQ(Value(s, "ostavel_state_changes_total" + kA), ++changes);
    // Milliseconds in, seconds out, with the fraction kept: 1'700'000'001'500 becomes
    // 1700000001.5. The tolerance of 1 ms leaves room for rounding in the text.
    EXPECT_NEAR(*Value(s, "ostavel_last_change_timestamp_seconds" + kA), step.At / 1000.0, 1e-3);
  }
}

TEST(MetricsCollector, EqualLabelsShareOneSeries) {
  TMetricsCollector collector("9.9");
  // Two devices named and addressed alike, and one with the address alone in common.
  collector.SetDevices({{"10.0.0.1", "a"}, {"10.0.0.1", "a"}, {"10.0.0.1", "b"}});
  // Three devices but two distinct label pairs, since host and ip together make a series.
  EXPECT_EQ(collector.SeriesCount(), 2u);
  collector.AddResults({Answered("10.0.0.1", "a", 100), Lost("10.0.0.1", "a"), Answered("10.0.0.1", "b", 100)});
  const auto s = Samples(collector);
  // The answer and the loss of the two like devices add up in their shared series.
  EXPECT_EQ(Value(s, "ostavel_requests_total" + kA), 2);
  EXPECT_EQ(Value(s, R"(ostavel_requests_total{host="b",ip="10.0.0.1"})"), 1);
}

TEST(MetricsCollector, RemovedDevicesVanishKeptOnesKeepTheirValues) {
  TMetricsCollector collector("9.9");
  collector.SetDevices({{"10.0.0.1", "a"}, {"10.0.0.2", "gone"}});
  collector.AddResults({Answered("10.0.0.1", "a", 100), Answered("10.0.0.2", "gone", 100)});
  // Gives the device that is about to go verdict series as well, so the search below covers those
  // and not just the counters.
  collector.AddVerdictChange(Change("10.0.0.2", "gone", TVerdict::Unknown, TVerdict::Up, 1000));
  collector.SetDevices({{"10.0.0.1", "a"}, {"10.0.0.3", "new"}});
  const auto s = Samples(collector);
  // Searches every key instead of one metric, so a leftover in any family fails the case.
  for (const auto& [key, value] : s) EXPECT_EQ(key.find("gone"), std::string::npos) << key;
  EXPECT_EQ(Value(s, "ostavel_requests_total" + kA), 1);
  // A listed device shows 0 before its first result.
  EXPECT_EQ(Value(s, R"(ostavel_requests_total{host="new",ip="10.0.0.3"})"), 0);
  // A device renamed is another series: the old name's goes.
  collector.SetDevices({{"10.0.0.1", "renamed"}});
  const auto renamed = Samples(collector);
  EXPECT_EQ(Value(renamed, "ostavel_requests_total" + kA), std::nullopt);
  // The renamed device starts from 0; the 1 counted under the old name is not carried over.
  EXPECT_EQ(Value(renamed, R"(ostavel_requests_total{host="renamed",ip="10.0.0.1"})"), 0);
}

TEST(MetricsCollector, AResultOfAnUnlistedDeviceMakesItsSeriesUntilTheNextSync) {
  TMetricsCollector collector("9.9");
  // No SetDevices came before, so the result itself has to create the series; the empty list
  // further down then removes it.
  collector.AddResults({Answered("10.0.0.9", "late", 100)});
  EXPECT_EQ(Value(Samples(collector), R"(ostavel_requests_total{host="late",ip="10.0.0.9"})"), 1);
  collector.SetDevices({});
  EXPECT_EQ(Value(Samples(collector), R"(ostavel_requests_total{host="late",ip="10.0.0.9"})"), std::nullopt);
}

// Results are matched to series through the device's id first: an edit of its name or address
// must still count under the labels it has now.
TEST(MetricsCollector, ADeviceEditedBetweenResultsCountsUnderItsNewLabels) {
  TMetricsCollector collector("9.9");
  collector.SetDevices({{"10.0.0.1", "a"}});
  TPingOutcome outcome = Answered("10.0.0.1", "a", 100);
  // The id stays 7 through both edits, so a match by id alone would go on counting under the old
  // labels.
  outcome.DeviceId = 7;
  collector.AddResults({outcome});
  outcome.Name = "b";
  collector.AddResults({outcome});
  outcome.IP = "10.0.0.2";
  collector.AddResults({outcome});
  // The same outcome again: after the edit was noticed, the id must lead to the new series and
  // stay there. Hence 1, 1 and 2 in the three series below.
  collector.AddResults({outcome});
  const auto s = Samples(collector);
  EXPECT_EQ(Value(s, "ostavel_requests_total" + kA), 1);
  EXPECT_EQ(Value(s, R"(ostavel_requests_total{host="b",ip="10.0.0.1"})"), 1);
  EXPECT_EQ(Value(s, R"(ostavel_requests_total{host="b",ip="10.0.0.2"})"), 2);
  // And after the list names it so, the others go.
  collector.SetDevices({{"10.0.0.2", "b"}});
  // The list was replaced since id 7 was last seen, so its match must lead to a series that still
  // exists. The count goes on from 2 to 3, because a series whose labels stay listed keeps its
  // values.
  collector.AddResults({outcome});
  const auto synced = Samples(collector);
  EXPECT_EQ(Value(synced, "ostavel_requests_total" + kA), std::nullopt);
  EXPECT_EQ(Value(synced, R"(ostavel_requests_total{host="b",ip="10.0.0.2"})"), 3);
}

TEST(MetricsCollector, RoundDurationAndBuildInfo) {
  TMetricsCollector collector("9.9");
  auto s = Samples(collector);
  // No round has been timed yet, so the series is absent instead of 0.
  EXPECT_EQ(Value(s, "ostavel_round_duration_seconds"), std::nullopt);
  bool info = false;
  // Looked up by its start and its version label, so that further labels on the series do not
  // break the test.
  for (const auto& [key, value] : s)
    if (key.rfind("ostavel_build_info{", 0) == 0 && key.find(R"(version="9.9")") != std::string::npos)
      info = value == 1;
  EXPECT_TRUE(info);
  // Given in microseconds and shown in seconds: 1'250'000 becomes 1.25.
  collector.SetRoundDuration(1'250'000);
  s = Samples(collector);
  EXPECT_EQ(Value(s, "ostavel_round_duration_seconds"), 1.25);
}

// The ip label is the one text of a host: an IPv6 address as typed in any form is one series.
struct TIPLabelCase {
  const char* Typed;
  const char* Label;
};

class IPLabel : public ::testing::TestWithParam<TIPLabelCase> {};

TEST_P(IPLabel, ResultsAndVerdictsCountUnderTheLabelForm) {
  const TIPLabelCase& c = GetParam();
  TMetricsCollector collector("9.9");
  // The device, the result and the verdict change all bring the address as typed, so each of the
  // three ways in has to reach the label form by itself.
  collector.SetDevices({{c.Typed, "a"}});
  collector.AddResults({Answered(c.Typed, "a", 100)});
  collector.AddVerdictChange(Change(c.Typed, "a", TVerdict::Unknown, TVerdict::Up, 1000));
  // A way in that kept the typed text would add a second series here.
  EXPECT_EQ(collector.SeriesCount(), 1u);
  const std::string labels = std::string(R"({host="a",ip=")") + c.Label + "\"}";
  const auto s = Samples(collector);
  EXPECT_EQ(Value(s, "ostavel_requests_total" + labels), 1) << c.Typed;
  EXPECT_EQ(Value(s, "ostavel_up" + labels), 1) << c.Typed;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, IPLabel,
    ::testing::Values(TIPLabelCase{"fd77::11", "fd77::11"}, TIPLabelCase{"FD77:0:0::11", "fd77::11"},
                      TIPLabelCase{"[fd77::11]", "fd77::11"},
                      TIPLabelCase{"fd77:0000:0000:0000:0000:0000:0000:0011", "fd77::11"},
                      TIPLabelCase{"::FFFF:10.0.0.1", "::ffff:10.0.0.1"},
                      // A zone names the link: kept as typed, the interface need not exist here.
                      TIPLabelCase{"FE80:0::1%eth0", "fe80::1%eth0"}, TIPLabelCase{"[fe80::1%eth9]", "fe80::1%eth9"},
                      // IPv4 addresses and names stay as they are, so do texts that are no address.
                      TIPLabelCase{"10.0.0.1", "10.0.0.1"}, TIPLabelCase{"010.0.0.1", "010.0.0.1"},
                      TIPLabelCase{"Host.Example", "Host.Example"}, TIPLabelCase{"[fd77::11", "[fd77::11"},
                      TIPLabelCase{"fd77::11::1", "fd77::11::1"}, TIPLabelCase{"[10.0.0.1]", "[10.0.0.1]"}));

TEST(MetricsCollector, OneIPv6HostTypedThreeWaysIsOneSeriesAndZonesAreNot) {
  TMetricsCollector collector("9.9");
  collector.SetDevices({{"FD77:0:0::11", "a"}, {"[fd77::11]", "a"}, {"fd77::11", "a"},
                        {"fe80::1%eth0", "a"}, {"fe80::1%eth1", "a"}});
  // Three spellings of fd77::11 make one series and the two zones one each.
  EXPECT_EQ(collector.SeriesCount(), 3u);
  TPingOutcome typedOtherwise = Answered("[fd77::11]", "a", 100);
  // Sent twice below with this id, so the bracketed form is counted both when the id is new and
  // when it is known.
  typedOtherwise.DeviceId = 2;
  collector.AddResults({Answered("FD77:0:0::11", "a", 100), typedOtherwise, typedOtherwise, Lost("fd77::11", "a"),
                        Answered("fe80::1%eth1", "a", 100)});
  const auto s = Samples(collector);
  // One typed in capitals, two in brackets and one lost make 4.
  EXPECT_EQ(Value(s, R"(ostavel_requests_total{host="a",ip="fd77::11"})"), 4);
  EXPECT_EQ(Value(s, R"(ostavel_requests_total{host="a",ip="fe80::1%eth0"})"), 0);
  EXPECT_EQ(Value(s, R"(ostavel_requests_total{host="a",ip="fe80::1%eth1"})"), 1);
}

// Names may hold what the text format must escape (a name from the file may hold a line break).
TEST(MetricsCollector, LabelValuesAreEscaped) {
  TMetricsCollector collector("9.9");
  collector.SetDevices({{"10.0.0.1", "say \"hi\"\\"}, {"10.0.0.2", "two\nlines"}});
  const auto s = Samples(collector);
  // ParseSamples does not unescape, so the raw strings hold the backslashes just as the page has
  // them. An unescaped line break would split the sample over two lines, and neither half would
  // give this key.
  EXPECT_EQ(Value(s, R"(ostavel_requests_total{host="say \"hi\"\\",ip="10.0.0.1"})"), 0);
  EXPECT_EQ(Value(s, R"(ostavel_requests_total{host="two\nlines",ip="10.0.0.2"})"), 0);
}

}  // namespace
