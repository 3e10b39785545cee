// The samples of an exposition text: "name{labels}" -> value.
#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>

// Turns a metrics page into a map keyed by the full series text, so tests can look a value up and
// tell an absent series from one that stands at 0.
inline std::map<std::string, double> ParseSamples(const std::string& AText) {
  std::map<std::string, double> samples;
  std::istringstream lines(AText);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The last space, because a label value may hold spaces itself, as a host named say "hi" does.
    const auto space = line.rfind(' ');
    if (space == std::string::npos) continue;
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

inline std::optional<double> SampleOf(const std::map<std::string, double>& ASamples, const std::string& AKey) {
  const auto it = ASamples.find(AKey);
  if (it == ASamples.end()) return std::nullopt;
  return it->second;
}
