// The IPv4 networks this machine's interfaces attach it to directly: a request to an address
// in one makes the kernel resolve a neighbour entry; one elsewhere goes to a gateway, whose
// entry is already there.
#pragma once

#include <cstdint>
#include <vector>

struct TAttachedNetwork {
  std::uint32_t Network = 0;  // host byte order
  std::uint32_t Mask = 0;
  bool operator==(const TAttachedNetwork&) const = default;
};

// From the interfaces' IPv4 addresses and masks; loopback interfaces are left out (no
// neighbour entries there).
std::vector<TAttachedNetwork> AttachedNetworks();
bool IsOnLink(std::uint32_t AAddress, const std::vector<TAttachedNetwork>& ANetworks);
