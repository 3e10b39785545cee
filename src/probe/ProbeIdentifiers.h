// The echo identifiers of the probers in one process. Each prober holds one of its own while it
// lives, so that two probers (the scan and a Discover sweep) never share a sequence space: an
// answer to one can never be credited to the other, even when both ping one host. None is the
// echo client's (the low 16 bits of the process identifier). The first taken is the echo
// client's with its top bit flipped; the next ones follow it, round the whole space before one
// given back is taken again, so a late answer to a prober that is gone finds no new owner.
#pragma once

#include <cstdint>

class TProbeIdentifier {
 public:
  TProbeIdentifier();
  ~TProbeIdentifier();
  TProbeIdentifier(const TProbeIdentifier&) = delete;
  TProbeIdentifier& operator=(const TProbeIdentifier&) = delete;

  std::uint16_t Value() const { return FValue; }
  // The one the first prober of the process takes.
  static std::uint16_t First();

 private:
  std::uint16_t FValue;
};
