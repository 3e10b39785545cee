/*
 * Finds the default route in a single pass over the table's text. Lines are cut off the front of
 * the view, split into fields and parsed, and the best route so far is carried along. Fields are
 * views into the caller's text; the winning name alone is copied, so the result outlives the
 * input.
 */
#include "uRouteTable.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr std::uint32_t RouteUp = 0x0001;  // RTF_UP

// Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
constexpr std::size_t ColIface = 0;
constexpr std::size_t ColDestination = 1;
constexpr std::size_t ColFlags = 3;
constexpr std::size_t ColMetric = 6;
constexpr std::size_t ColMask = 7;

std::vector<std::string_view> SplitFields(std::string_view ALine) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < ALine.size()) {
    while (pos < ALine.size() && (ALine[pos] == ' ' || ALine[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < ALine.size() && ALine[pos] != ' ' && ALine[pos] != '\t') ++pos;
    // Runs of blanks count as one separator, so no empty fields arise.
    if (pos > start) fields.push_back(ALine.substr(start, pos - start));
  }
  return fields;
}

// The whole field must be a number that fits 32 bits: in base 16 "0003" gives 3, while "12x" or an
// empty field fails.
bool ParseNumber(std::string_view AText, int ABase, std::uint32_t& AValue) {
  const char* end = AText.data() + AText.size();
  const auto [ptr, ec] = std::from_chars(AText.data(), end, AValue, ABase);
  return ec == std::errc() && ptr == end;
}

}  // namespace

std::string DefaultRouteInterface(std::string_view ARouteTable) {
  std::string best;
  std::uint32_t bestMetric = std::numeric_limits<std::uint32_t>::max();
  bool found = false;
  bool header = true;
  while (!ARouteTable.empty()) {
    const std::size_t eol = ARouteTable.find('\n');
    const std::string_view line = ARouteTable.substr(0, eol);
    ARouteTable = eol == std::string_view::npos ? std::string_view() : ARouteTable.substr(eol + 1);
    if (header) {  // the first line names the columns
      header = false;
      continue;
    }
    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields.size() <= ColMask) continue;
    std::uint32_t destination = 0, flags = 0, metric = 0, mask = 0;
    if (!ParseNumber(fields[ColDestination], 16, destination) || !ParseNumber(fields[ColFlags], 16, flags) ||
        !ParseNumber(fields[ColMetric], 10, metric) || !ParseNumber(fields[ColMask], 16, mask))
      continue;
    if (destination != 0 || mask != 0 || (flags & RouteUp) == 0) continue;
    // On equal metrics the earlier line stays. found lets the first match in even when its metric
    // equals the initial maximum.
    if (!found || metric < bestMetric) {
      best = std::string(fields[ColIface]);
      bestMetric = metric;
      found = true;
    }
  }
  return best;
}
