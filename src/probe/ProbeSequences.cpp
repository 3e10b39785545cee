/*
 * Keeps for each 16-bit number the time it becomes free, and one cached bound that spares Take a
 * futile scan.
 */
#include "ProbeSequences.h"

#include <algorithm>

TProbeSequences::TProbeSequences() { FReusableAt.fill(0); }

std::optional<std::uint16_t> TProbeSequences::Take(std::int64_t ANowNs) {
  if (ANowNs < FNoneFreeUntil) return std::nullopt;
  // Round robin from the last number taken: each number rests as long as possible.
  std::int64_t soonest = kHeld;
  for (std::uint32_t tried = 0; tried < FReusableAt.size(); ++tried) {
    // The 16-bit counter wraps from 65535 to 0, staying inside the table.
    const std::uint16_t candidate = FNext++;
    if (FReusableAt[candidate] <= ANowNs) {
      FReusableAt[candidate] = kHeld;
      return candidate;
    }
    soonest = std::min(soonest, FReusableAt[candidate]);
  }
  FNoneFreeUntil = soonest;
  return std::nullopt;
}

void TProbeSequences::Release(std::uint16_t ASequence, std::int64_t AReusableAtNs) {
  FReusableAt[ASequence] = AReusableAtNs;
  // When all were held the bound is kHeld; without lowering it here Take would refuse forever.
  FNoneFreeUntil = std::min(FNoneFreeUntil, AReusableAtNs);
}

bool TProbeSequences::IsHeld(std::uint16_t ASequence) const { return FReusableAt[ASequence] == kHeld; }
