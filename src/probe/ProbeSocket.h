// One address family's socket of the prober: the raw ICMP (ICMPv6) socket, or the kernel's
// unprivileged ICMP socket where the raw one is refused, as the echo client falls back. Opened
// on first use and kept open, with the kernel stamping each datagram it receives.
#pragma once

#include <string>

#include "IdStack.h"
#include "IdStruct.h"
#include "ProbeClock.h"

class TProbeSocket {
 public:
  explicit TProbeSocket(TIdIPVersion AIPVersion);

  TIdIPVersion IPVersion() const { return FHandle.IPVersion(); }
  bool IsOpen() const { return FHandle.HandleAllocated(); }
  int Handle() const { return FHandle.Handle(); }
  bool IsDatagramIcmp() const { return FHandle.IsDatagramIcmp(); }

  // Opens the socket unless it is open; raises the echo engine's exception when neither socket
  // may be opened, and then holds none.
  void Open();
  // Sends the ICMP message AMessage (its checksum filled here) to AAddress, both clocks read in
  // VSent just before it leaves. Raises on failure.
  void Send(const TIdSocketAddress& AAddress, TIdBytes& AMessage, ProbeClock::TSendStamp& VSent);
  // Reads one datagram without waiting, as the echo client reads it (IPv4 with its header),
  // described in VPkt with the kernel's receive stamp; for IPv4 VPkt holds the stamp alone, the
  // rest being in the header. TIdSocketHandle::kNothingReceived when there is none; raises on a
  // socket error.
  int Receive(TIdBytes& VBuffer, TIdPacketInfo& VPkt);

 private:
  void SetUp();

  TIdSocketHandle FHandle;
  const TIdStack* FStack = nullptr;
};
