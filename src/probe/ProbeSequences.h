// The prober's sequence numbers. Every request out carries our identifier and a sequence number
// of its own, by which its answer is found. A number is not handed out again while its request
// is out, nor until the request's time-out has passed since it was sent, so that a late answer
// to an old request can never be taken for the answer to a new one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

class TProbeSequences {
 public:
  TProbeSequences();

  // A free number, held until Release; none when every number is held or resting.
  std::optional<std::uint16_t> Take(std::int64_t ANowNs);
  // Frees ASequence for use from AReusableAtNs on (monotonic nanoseconds).
  void Release(std::uint16_t ASequence, std::int64_t AReusableAtNs);
  bool IsHeld(std::uint16_t ASequence) const;
  // When Take may next find a number, after it found none; otherwise some time already past.
  std::int64_t NoneFreeUntil() const { return FNoneFreeUntil; }

 private:
  static constexpr std::int64_t kHeld = INT64_MAX;
  std::array<std::int64_t, 65536> FReusableAt;
  std::uint16_t FNext = 0;
  // Set when a whole round found nothing, so that Take does not go round again before then.
  std::int64_t FNoneFreeUntil = 0;
};
