#include "ProbeIdentifiers.h"

#include <unistd.h>

#include <bitset>
#include <mutex>

#include "IdException.h"

namespace {

std::uint16_t EchoClientIdentifier() { return std::uint16_t(::getpid() & 0xFFFF); }

// Held under GLock: which identifiers live probers hold, and where the next search starts.
std::mutex GLock;
std::bitset<65536> GHeld;
std::uint32_t GTaken = 0;
std::uint16_t GNext = 0;
bool GStarted = false;

}  // namespace

std::uint16_t TProbeIdentifier::First() { return std::uint16_t(EchoClientIdentifier() ^ 0x8000); }

TProbeIdentifier::TProbeIdentifier() : FValue(0) {
  std::lock_guard<std::mutex> lock(GLock);
  if (!GStarted) {
    GNext = First();
    GStarted = true;
  }
  // 65,535 probers at once would each hold a thread and a socket: far past any limit first.
  if (GTaken >= 65535) throw EIdException("Every echo identifier is taken by a prober");
  const std::uint16_t echoClient = EchoClientIdentifier();
  while (GHeld[GNext] || GNext == echoClient) ++GNext;
  FValue = GNext++;
  GHeld[FValue] = true;
  ++GTaken;
}

TProbeIdentifier::~TProbeIdentifier() {
  std::lock_guard<std::mutex> lock(GLock);
  GHeld[FValue] = false;
  --GTaken;
}
