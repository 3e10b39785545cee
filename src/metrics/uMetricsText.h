// The collector's series in the Prometheus text format, written a slice at a time: a scrape
// of thousands of devices never holds more than one slice of text.
#pragma once

#include <functional>
#include <string_view>

class TMetricsCollector;

// Takes a slice of the text; false when it cannot go on (the scraper went away).
using TMetricsTextSink = std::function<bool(std::string_view)>;

// Writes every family once, in a fixed order, each series in list order. False when the
// sink refused a slice: nothing more was written.
bool WriteMetricsText(const TMetricsCollector& ACollector, const TMetricsTextSink& ASink);
