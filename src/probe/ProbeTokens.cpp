#include "ProbeTokens.h"

#include <sys/random.h>

#include <cerrno>

#include "IdException.h"

std::uint64_t TProbeTokens::Next() {
  if (FUsed == FBlock.size()) Refill();
  return FBlock[FUsed++];
}

void TProbeTokens::Refill() {
  auto* bytes = reinterpret_cast<unsigned char*>(FBlock.data());
  std::size_t filled = 0;
  while (filled < sizeof FBlock) {
    // Blocks only until the kernel's pool is first set up at boot; a signal may cut it short.
    const ssize_t count = ::getrandom(bytes + filled, sizeof FBlock - filled, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      RaiseSocketError(errno);
    }
    filled += std::size_t(count);
  }
  FUsed = 0;
}
