// The page /metrics streams, for many devices: every family once and in order, handed over in
// bounded slices, cut short when the scraper goes; and the same page through the gzip writer.
#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

#include "HttpClient.h"
#include "MetricsText.h"
#include "uGzipWriter.h"
#include "uMetricsCollector.h"
#include "uMetricsText.h"

namespace {

constexpr int kDevices = 3000;  // a page of a few megabytes: many slices

class MetricsText : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<TMetricLabels> devices;
    for (int i = 0; i < kDevices; ++i) devices.push_back({QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256),
                                                         QStringLiteral("host %1").arg(i)});
    fCollector.SetDevices(devices);
    TPingOutcomes outcomes;
    for (int i = 0; i < kDevices; ++i) {
      TPingOutcome outcome;
      outcome.IP = devices[static_cast<std::size_t>(i)].IP;
      outcome.Name = devices[static_cast<std::size_t>(i)].Host;
      outcome.Online = i % 3 != 0;
      // Offline devices get a round trip too. Host 3 is offline (3 % 3 == 0) with 30 microseconds
      // here, and its response count must still be 0 on the page.
      outcome.RoundTripMicros = 10 * i;
      outcome.TimeToLive = 64;
      outcomes.push_back(outcome);
    }
    fCollector.AddResults(outcomes);
    // Given in microseconds, shown in seconds: 480'000 must read 0.48 on the page.
    fCollector.SetRoundDuration(480'000);
  }

  // The page as slices.
  std::vector<std::string> Slices() const {
    std::vector<std::string> slices;
    // Each piece is copied into its own string, so the slices do not depend on the writer's buffer
    // once the call returns. EXPECT is used because ASSERT cannot stand in a function that returns
    // a value.
    EXPECT_TRUE(WriteMetricsText(fCollector, [&slices](std::string_view APiece) {
      slices.emplace_back(APiece);
      return true;
    }));
    return slices;
  }

  TMetricsCollector fCollector{"9.9"};
};

// A sink that keeps everything it is given.
TMetricsTextSink AppendTo(std::string& VText) {
  // The string is captured by reference, so it must outlive the sink. Returning true each time
  // means this sink never stops the writer.
  return [&VText](std::string_view APiece) {
    VText.append(APiece);
    return true;
  };
}

std::string Joined(const std::vector<std::string>& ASlices) {
  std::string text;
  for (const std::string& slice : ASlices) text += slice;
  return text;
}

TEST_F(MetricsText, EveryFamilyOnceInOrderInBoundedSlices) {
  const std::vector<std::string> slices = Slices();
  // Guards the loop below: a page handed over in one or a few pieces would not show that slices
  // stay bounded as devices are added.
  ASSERT_GT(slices.size(), 10u);
  for (const std::string& slice : slices) {
    EXPECT_LE(slice.size(), 80u * 1024) << "a slice grows with the page";
    EXPECT_EQ(slice.back(), '\n') << "a slice ends inside a line";
  }
  const std::string text = Joined(slices);
  std::size_t previous = 0;
  for (const char* family : {"ostavel_build_info", "ostavel_round_duration_seconds", "ostavel_up",
                             "ostavel_response_duration_seconds", "ostavel_requests_total", "ostavel_response_ttl",
                             "ostavel_state_changes_total", "ostavel_last_change_timestamp_seconds"}) {
    // The space after the name keeps a family from matching a longer name that begins with it.
    const std::string type = std::string("# TYPE ") + family + " ";
    const std::size_t at = text.find(type);
    ASSERT_NE(at, std::string::npos) << family;
    EXPECT_EQ(text.find(type, at + 1), std::string::npos) << family << " twice";
    // The search starts past the TYPE line, so it catches a second HELP as well as one placed
    // after its TYPE.
    EXPECT_EQ(text.find(std::string("# HELP ") + family + " ", at + 1), std::string::npos) << family;
    EXPECT_GE(at, previous) << family << " out of order";
    previous = at;
  }
  const auto samples = ParseSamples(text);
  EXPECT_EQ(SampleOf(samples, R"(ostavel_requests_total{host="host 2999",ip="10.1.11.183"})"), 1);
  // 2999 answered (2999 % 3 != 0) in 29.99 ms: in the 51.2 ms bucket, not the 12.8 ms one.
  EXPECT_EQ(SampleOf(samples, R"(ostavel_response_duration_seconds_bucket{host="host 2999",ip="10.1.11.183",le="0.0512"})"), 1);
  EXPECT_EQ(SampleOf(samples, R"(ostavel_response_duration_seconds_bucket{host="host 2999",ip="10.1.11.183",le="0.0128"})"), 0);
  EXPECT_EQ(SampleOf(samples, R"(ostavel_response_duration_seconds_count{host="host 3",ip="10.1.0.3"})"), 0);
  EXPECT_EQ(SampleOf(samples, "ostavel_round_duration_seconds"), 0.48);
}

TEST_F(MetricsText, ASinkThatRefusesStopsThePage) {
  int calls = 0;
  // The sink takes the first piece (1 < 2) and refuses the second (2 < 2 is false). A count of
  // exactly 2 shows that nothing is offered after a refusal, and the result must be false although
  // part of the page went out.
  EXPECT_FALSE(WriteMetricsText(fCollector, [&calls](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

TEST_F(MetricsText, GzipWriterRoundTripsThePageInPieces) {
  std::string zipped;
  // The sink is a named local declared before the writer, so it is still alive whenever the writer
  // hands over bytes, up to the writer's own destruction.
  const TMetricsTextSink collect = AppendTo(zipped);
  TGzipWriter zip(collect);
  const std::vector<std::string> slices = Slices();
  for (const std::string& slice : slices) ASSERT_TRUE(zip.Write(slice));
  // The gzip trailer can only be written once all input is known, so the output is complete, and
  // may be unzipped, only after this call.
  ASSERT_TRUE(zip.Finish());
  const std::string text = Joined(slices);
  EXPECT_LT(zipped.size(), text.size() / 8);
  EXPECT_EQ(Gunzip(zipped), text);
}

TEST_F(MetricsText, GzipWriterStopsWhenTheSinkRefuses) {
  int calls = 0;
  const TMetricsTextSink refuse = [&calls](std::string_view) { return ++calls < 2; };
  TGzipWriter zip(refuse);
  bool ok = true;
  // The && skips further writes after the first failure, so the count below shows what the writer
  // itself did up to then.
  for (const std::string& slice : Slices()) ok = ok && zip.Write(slice);
  ok = ok && zip.Finish();
  EXPECT_FALSE(ok);
  EXPECT_EQ(calls, 2);
  // A refusal is final: finishing later must not report success for a stream that lost bytes.
  EXPECT_FALSE(zip.Finish());
}

// An empty stream is still a whole gzip file.
TEST(GzipWriter, NothingWrittenIsAnEmptyGzipStream) {
  std::string zipped;
  const TMetricsTextSink collect = AppendTo(zipped);
  TGzipWriter zip(collect);
  ASSERT_TRUE(zip.Finish());
  // A gzip header takes at least 10 bytes and the trailer 8, which gives 18 even before any
  // compressed data.
  ASSERT_GE(zipped.size(), 18u);  // header and trailer
  // The two bytes that open a gzip stream. The casts matter where char is signed: 0x8b would
  // otherwise compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(zipped[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(zipped[1]), 0x8b);
}

}  // namespace
