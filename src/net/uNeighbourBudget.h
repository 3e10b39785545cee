// How many on-link addresses a sweep or the scan may have unresolved at once. Each echo request
// to an address on a directly attached network makes the kernel add a neighbour entry and
// resolve it (ARP); an entry being resolved cannot be collected, and once the table holds
// gc_thresh3 entries the kernel refuses new ones ("neighbour table overflow") - for every
// program on the machine, not only the sweep. So a sweep counts an address as unresolved from
// its request until it answers or until the kernel has given up on it (mcast_solicit probes
// retrans_time apart), and sends no new request while the count is at its share of the table.
#pragma once

#include <cstdint>
#include <unordered_map>

class TNeighbourBudget {
 public:
  // ACapacity: how many may be unresolved at once; AHoldMs: how long the kernel resolves.
  TNeighbourBudget(std::int32_t ACapacity, std::int64_t AHoldMs);

  // How many more may be taken at ANowMs.
  std::int32_t Free(std::int64_t ANowMs);
  void Take(std::uint32_t AAddress, std::int64_t ANowMs);
  // The address answered: its entry is resolved.
  void Release(std::uint32_t AAddress);
  // When the next taken address stops counting; -1 when none is taken.
  std::int64_t NextFreeAt() const;
  std::int32_t Capacity() const { return fCapacity; }

 private:
  std::int32_t fCapacity;
  std::int64_t fHoldMs;
  std::unordered_map<std::uint32_t, std::int64_t> fUntil;  // address -> when it stops counting
};

// The kernel's neighbour table limits, read from /proc/sys/net/ipv4/neigh/default (the
// defaults where they cannot be read): gc_thresh3, and how long a resolution lasts.
std::int32_t NeighbourTableLimit();
std::int64_t NeighbourResolutionMs();
// The share of the table a sweep takes: half, leaving the rest to the entries the machine
// already holds.
std::int32_t SweepNeighbourCapacity();
