/*
 * Turns the collector's series into Prometheus text. WriteMetricsText takes one snapshot and walks
 * it once per family, since the format wants all samples of a family together under its HELP and
 * TYPE lines. Everything passes through one TSliceWriter, which gathers text and hands it to the
 * sink between series. Once the sink refuses, the writer's Ok stays false, the loops stop and
 * later flushes do nothing.
 */
#include "uMetricsText.h"

#include <QtGlobal>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "uMetricFamilies.h"
#include "uMetricsCollector.h"

namespace {

namespace F = MetricFamilies;

constexpr std::size_t kSliceBytes = 64 * 1024;
constexpr double kMicrosPerSecond = 1e6;

// Text gathered into slices of about kSliceBytes for the sink.
class TSliceWriter {
 public:
  // The spare 4096 bytes take the overshoot: Flush runs after a whole series is written, so a
  // slice usually ends somewhat past kSliceBytes.
  explicit TSliceWriter(const TMetricsTextSink& ASink) : fSink(ASink) { fText.reserve(kSliceBytes + 4096); }

  bool Ok() const { return fOk; }
  void Put(std::string_view AText) { fText.append(AText); }
  // Numbers must arrive as exactly uint64, int64 or double; a plain int32 would be ambiguous among
  // these overloads, hence the casts at the callers.
  void Put(std::uint64_t AValue) { PutChars(std::to_chars(fDigits.data(), fDigits.data() + fDigits.size(), AValue)); }
  void Put(std::int64_t AValue) { PutChars(std::to_chars(fDigits.data(), fDigits.data() + fDigits.size(), AValue)); }
  // The shortest text that reads back as AValue, as %g would write it.
  void Put(double AValue) {
    PutChars(std::to_chars(fDigits.data(), fDigits.data() + fDigits.size(), AValue, std::chars_format::general));
  }
  void Put(const char* AText) { fText.append(AText); }
  void Put(const std::string& AText) { fText.append(AText); }
  // Every part in turn.
  template <typename... TParts>
  void Write(const TParts&... AParts) {
    (Put(AParts), ...);
  }
  void Header(const TMetricFamilyInfo& AFamily) {
    Write("# HELP ", AFamily.Name, " ", AFamily.Help, "\n");
    Write("# TYPE ", AFamily.Name, " ", AFamily.Type, "\n");
  }
  // Hands the text over once a slice is full; at the end, whatever is left.
  void Flush(bool AAll = false) {
    // A refused sink is never called again. The view it gets points into fText, which is cleared
    // right after, so a sink must copy what it wants to keep.
    if (!fOk || fText.empty() || (!AAll && fText.size() < kSliceBytes)) return;
    fOk = fSink(fText);
    fText.clear();
  }

 private:
  // A 64-bit integer takes at most 20 characters and a shortest double 24, so the 32 of fDigits
  // suffice and the error code is not looked at.
  void PutChars(std::to_chars_result AResult) { fText.append(fDigits.data(), AResult.ptr); }

  const TMetricsTextSink& fSink;
  std::string fText;
  std::array<char, 32> fDigits{};
  bool fOk = true;
};

// "name{labels} value\n" for every series whose value AValueOf gives (a std::optional-like
// pair: false leaves the series out).
template <typename TValueOf>
void WriteFamily(TSliceWriter& AOut, const TMetricFamilyInfo& AFamily, const TMetricSeriesList& ASeries,
                 TValueOf AValueOf) {
  // The header is written even if no series has a value, so the family stays visible on an empty
  // list.
  AOut.Header(AFamily);
  for (const auto& series : ASeries) {
    if (!AOut.Ok()) return;
    const auto [has, value] = AValueOf(*series);
    if (!has) continue;
    AOut.Write(AFamily.Name, "{", series->LabelText, "} ", value, "\n");
    AOut.Flush();
  }
}

// The le label is joined on with a comma, so LabelText must hold at least one label and no
// trailing comma.
void WriteBucket(TSliceWriter& AOut, const TMetricSeries& ASeries, std::string_view ABound, std::uint64_t ACount) {
  AOut.Write(F::kDuration.Name, "_bucket{", ASeries.LabelText, ",le=\"", ABound, "\"} ", ACount, "\n");
}

// The bounds are the same for every device, so they are turned into text once, on first use. A
// bound of 2500 microseconds would read 0.0025.
const std::array<std::string, kMetricBucketCount>& BucketBounds() {
  static const std::array<std::string, kMetricBucketCount> bounds = [] {
    std::array<std::string, kMetricBucketCount> texts;
    for (std::size_t i = 0; i < kMetricBucketCount; ++i) {
      std::array<char, 32> digits{};
      const double seconds = static_cast<double>(kMetricBucketMicros[i]) / kMicrosPerSecond;
      const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), seconds, std::chars_format::general);
      texts[i].assign(digits.data(), end.ptr);
    }
    return texts;
  }();
  return bounds;
}

void WriteHistograms(TSliceWriter& AOut, const TMetricSeriesList& ASeries) {
  AOut.Header(F::kDuration);
  const auto& bounds = BucketBounds();
  for (const auto& series : ASeries) {
    if (!AOut.Ok()) return;
    // Read once per series, so all its buckets, sum and count come from the same reading.
    const TMetricReading reading = ReadSeries(*series);
    for (std::size_t i = 0; i < kMetricBucketCount; ++i) WriteBucket(AOut, *series, bounds[i], reading.Cumulative[i]);
    // The entry after the last finite bucket is the total. It serves both +Inf and _count, which
    // the format requires to be equal.
    WriteBucket(AOut, *series, "+Inf", reading.Cumulative[kMetricBucketCount]);
    const std::string& labels = series->LabelText;
    AOut.Write(F::kDuration.Name, "_sum{", labels, "} ", static_cast<double>(reading.SumMicros) / kMicrosPerSecond,
               "\n");
    AOut.Write(F::kDuration.Name, "_count{", labels, "} ", reading.Cumulative[kMetricBucketCount], "\n");
    AOut.Flush();
  }
}

void WriteMonitorFamilies(TSliceWriter& AOut, const TMetricsCollector& ACollector) {
  AOut.Header(F::kBuildInfo);
  AOut.Write(F::kBuildInfo.Name, "{version=\"", EscapeLabelValue(ACollector.Version()), "\",qt=\"", qVersion(),
             "\"} 1\n");
  AOut.Header(F::kRoundDuration);
  // A negative duration means there is none to show: the header stands without a sample. Zero is a
  // value and is written.
  if (const std::int64_t micros = ACollector.RoundMicros(); micros >= 0) {
    AOut.Write(F::kRoundDuration.Name, " ", static_cast<double>(micros) / kMicrosPerSecond, "\n");
  }
}

}  // namespace

bool WriteMetricsText(const TMetricsCollector& ACollector, const TMetricsTextSink& ASink) {
  // Held until the page is done, so every family walks the same list in the same order even if the
  // collector moves on to another one.
  const std::shared_ptr<const TMetricSeriesList> snapshot = ACollector.Snapshot();
  const TMetricSeriesList& series = *snapshot;
  TSliceWriter out(ASink);
  WriteMonitorFamilies(out, ACollector);
  WriteFamily(out, F::kUp, series, [](const TMetricSeries& s) {
    const std::int32_t up = s.Up.load(std::memory_order_relaxed);
    // A negative state means unknown and leaves the series out; the cast would wrap it to a huge
    // number, but WriteFamily skips the value when the first member is false.
    return std::pair{up >= 0, std::uint64_t(up)};
  });
  // Answers are counted after their requests, so the histograms go first: a scrape never
  // shows more answers than requests.
  WriteHistograms(out, series);
  WriteFamily(out, F::kRequests, series, [](const TMetricSeries& s) {
    return std::pair{true, s.Requests.load(std::memory_order_acquire)};
  });
  WriteFamily(out, F::kTtl, series, [](const TMetricSeries& s) {
    const std::int32_t ttl = s.Ttl.load(std::memory_order_relaxed);
    return std::pair{ttl >= 0, std::uint64_t(ttl)};
  });
  WriteFamily(out, F::kStateChanges, series, [](const TMetricSeries& s) {
    return std::pair{true, s.StateChanges.load(std::memory_order_relaxed)};
  });
  WriteFamily(out, F::kLastChange, series, [](const TMetricSeries& s) {
    const std::int64_t at = s.LastChangeMs.load(std::memory_order_relaxed);
    // Milliseconds to the seconds Prometheus expects: 1700000000500 becomes 1700000000.5.
    return std::pair{at >= 0, static_cast<double>(at) / 1000.0};
  });
  // The remainder below a full slice goes out here; for a short list that is the whole page.
  out.Flush(/*AAll=*/true);
  return out.Ok();
}
