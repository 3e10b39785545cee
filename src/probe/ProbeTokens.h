// The tokens the prober's requests carry in their data, one per request, which an answer must
// echo back to count (besides identifier, sequence number and sender): a host that answers with
// another request's sequence number, or anyone guessing ours from the wire, cannot know it.
// Drawn from the kernel's random source (getrandom) in blocks, one system call per 64 tokens.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class TProbeTokens {
 public:
  std::uint64_t Next();

 private:
  void Refill();

  std::array<std::uint64_t, 64> FBlock{};
  std::size_t FUsed = 64;
};
