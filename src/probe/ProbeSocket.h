// One address family's socket of the prober: the raw ICMP (ICMPv6) socket, or the kernel's
// unprivileged ICMP socket where the raw one is refused, as the echo client falls back. Opened
// on first use and kept open, with the kernel stamping each datagram it receives, and, on the
// each request when it leaves (SO_TIMESTAMPING's transmit stamps, read from the error queue):
// the clock read before sendto can be far earlier than that, as the kernel may first do the
// work of the requests sent before (their forwarding and answers on a near network) inside this
// sendto. On the unprivileged socket, whose error queue carries the ICMP errors too, the socket
// handle reads the error queue first and keeps the stamps it meets there; the prober takes them
// after each receive (TakeTransmitStamps), so a stamp is always in before its answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  // rest being in the header; for IPv6 the addresses as bytes, without texts (ReceiveIPv6). TIdSocketHandle::kNothingReceived when there is none; raises on a
  // socket error.
  int Receive(TIdBytes& VBuffer, TIdPacketInfo& VPkt);

  // A request's transmit stamp: Key as SendKey answered after its send, RealtimeNs when the
  // kernel passed it to the network device.
  using TTransmitStamp = TIdSocketHandle::TTransmitStamp;
  bool HasTransmitStamps() const { return FTransmitStamps; }
  // The key of the last request sent, by which its transmit stamp is known.
  std::uint32_t SendKey() const { return FSent - 1; }
  // Appends to VStamps the transmit stamps waiting (on the unprivileged socket, those the last
  // receives met), without waiting; nothing without them.
  void TakeTransmitStamps(std::vector<TTransmitStamp>& VStamps);

 private:
  void SetUp();

  TIdSocketHandle FHandle;
  const TIdStack* FStack = nullptr;
  bool FTransmitStamps = false;
  // Requests sent since the socket was opened: the kernel numbers their stamps the same way
  // (SOF_TIMESTAMPING_OPT_ID; a send that fails takes no number).
  std::uint32_t FSent = 0;
};
