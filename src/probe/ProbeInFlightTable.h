// The prober's requests out, by sequence number: a slot index per number (allocated at the
// first insert, 256 KiB) in front of a dense array of the requests themselves, so that a look-up,
// an insert and an erase are each a few loads and stores, with no hashing and no allocation once
// the array has grown to the most requests out. Erasing moves the last request into the hole:
// the array stays dense for the walks of cancel and prune.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <class TValue>
class TProbeInFlightTable {
 public:
  struct TEntry {
    std::uint16_t Sequence;
    TValue Value;
  };

  std::size_t Size() const { return FEntries.size(); }
  bool Empty() const { return FEntries.empty(); }
  // The entries in no particular order; an erase moves the last one into the erased one's place.
  const TEntry& At(std::size_t AIndex) const { return FEntries[AIndex]; }

  TValue* Find(std::uint16_t ASequence) {
    if (FSlotOf.empty()) return nullptr;
    const std::uint32_t slot = FSlotOf[ASequence];
    return slot == kNone ? nullptr : &FEntries[slot].Value;
  }
  // ASequence must not be in the table: the sequence numbers see to it (ProbeSequences.h).
  void Insert(std::uint16_t ASequence, const TValue& AValue) {
    if (FSlotOf.empty()) FSlotOf.assign(kSequences, kNone);
    FSlotOf[ASequence] = std::uint32_t(FEntries.size());
    FEntries.push_back({ASequence, AValue});
  }
  // Nothing happens when ASequence is not in the table.
  void Erase(std::uint16_t ASequence) {
    if (FSlotOf.empty() || FSlotOf[ASequence] == kNone) return;
    const std::uint32_t slot = FSlotOf[ASequence];
    FSlotOf[ASequence] = kNone;
    if (slot + 1 != FEntries.size()) {
      FEntries[slot] = FEntries.back();
      FSlotOf[FEntries[slot].Sequence] = slot;
    }
    FEntries.pop_back();
  }

 private:
  static constexpr std::size_t kSequences = 65536;
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> FSlotOf;
  std::vector<TEntry> FEntries;
};
