// Where each device sits in the grid, found by its id in constant time: a burst of results
// never searches the list.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "uPingList.h"

class TDeviceRows {
 public:
  // Forgets everything and maps every device of AList (may be null) to its grid row.
  void Rebuild(const TPingList* AList) {
    fRows.clear();
    if (!AList) return;
    fRows.reserve(static_cast<std::size_t>(AList->Count()));
    for (std::int32_t i = 0; i < AList->Count(); ++i) fRows.emplace(AList->GetItem(i)->Id(), i + 1);
  }
  // The grid row (1 for the first device) of the device ADeviceId, or 0 when it is not listed.
  int RowOf(std::uint64_t ADeviceId) const {
    const auto it = fRows.find(ADeviceId);
    return it == fRows.end() ? 0 : it->second;
  }

 private:
  std::unordered_map<std::uint64_t, int> fRows;
};
