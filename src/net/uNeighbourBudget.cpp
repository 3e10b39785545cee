/*
 * Counts addresses as unresolved until a hold time runs out or they are released, and derives that
 * time and the capacity from the kernel's settings. Expired entries leave the map in Free, so
 * NextFreeAt may give a past time unless Free ran first.
 */
#include "uNeighbourBudget.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace {

constexpr const char* NeighbourFolder = "/proc/sys/net/ipv4/neigh/default/";

std::int64_t ReadNumber(const char* AName, std::int64_t ADefault) {
  std::ifstream file(std::string(NeighbourFolder) + AName);
  long long value = -1;
  if (!(file >> value) || value < 0) return ADefault;
  return value;
}

}  // namespace

TNeighbourBudget::TNeighbourBudget(std::int32_t ACapacity, std::int64_t AHoldMs)
    : fCapacity(std::max(1, ACapacity)), fHoldMs(AHoldMs) {}

std::int32_t TNeighbourBudget::Free(std::int64_t ANowMs) {
  // With a hold of 3200, an address taken at 1000 still counts at 4199 and is dropped at 4200.
  std::erase_if(fUntil, [ANowMs](const auto& AEntry) { return AEntry.second <= ANowMs; });
  return fCapacity - static_cast<std::int32_t>(fUntil.size());
}

// Taking an address again restarts its hold without counting it twice. Capacity is not checked
// here, so Free can turn negative.
void TNeighbourBudget::Take(std::uint32_t AAddress, std::int64_t ANowMs) { fUntil[AAddress] = ANowMs + fHoldMs; }

void TNeighbourBudget::Release(std::uint32_t AAddress) { fUntil.erase(AAddress); }

std::int64_t TNeighbourBudget::NextFreeAt() const {
  std::int64_t next = -1;
  for (const auto& [address, until] : fUntil)
    if (next < 0 || until < next) next = until;
  return next;
}

std::int32_t NeighbourTableLimit() {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(ReadNumber("gc_thresh3", 1024), 2, 1 << 24));
}

std::int64_t NeighbourResolutionMs() {
  // The defaults give (3 + 0) * 1000 = 3000 ms, 3200 with the slack.
  const std::int64_t probes = ReadNumber("mcast_solicit", 3) + ReadNumber("app_solicit", 0);
  const std::int64_t interval = ReadNumber("retrans_time_ms", 1000);
  // A little more than the kernel's own time, for the timer's slack.
  return std::clamp<std::int64_t>(probes * interval, 1000, 60000) + 200;
}

std::int32_t SweepNeighbourCapacity() { return std::max(1, NeighbourTableLimit() / 2); }
