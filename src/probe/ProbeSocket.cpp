#include "ProbeSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "IdIcmpClient.h"
#include "IdRawHeaders.h"

namespace {

// The time to live the echo client's requests leave with.
constexpr int kTimeToLive = 128;
// Room for the answers of a thousand requests that arrive together.
constexpr int kReceiveBufferBytes = 4 << 20;

}  // namespace

TProbeSocket::TProbeSocket(TIdIPVersion AIPVersion) { FHandle.SetIPVersion(AIPVersion); }

void TProbeSocket::Open() {
  if (FHandle.HandleAllocated()) return;
  const bool ipv4 = FHandle.IPVersion() == Id_IPv4;
  FHandle.AllocateSocket(SOCK_RAW, ipv4 ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6));
  try {
    SetUp();
  } catch (...) {
    FHandle.CloseSocket();  // never kept half set up
    throw;
  }
}

void TProbeSocket::SetUp() {
  if (FHandle.IPVersion() == Id_IPv6) {
    FHandle.SetSockOpt(IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
    FHandle.SetSockOpt(IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1);
  }
  FHandle.SetSockOpt(SOL_SOCKET, SO_TIMESTAMPNS, 1);
  if (FHandle.IsDatagramIcmp()) {
    // Set on the socket, as for the raw one: sendmsg with a control message per request costs
    // the kernel more than sendto. The endpoint rebuilds the ICMP errors quoting our requests with it.
    FHandle.SetSocketTTL(kTimeToLive);
  } else if (FHandle.IPVersion() == Id_IPv4) {
    FHandle.SetSockOpt(IPPROTO_IP, IP_TTL, kTimeToLive);  // once, not in every send
  } else {
    FHandle.SetSockOpt(IPPROTO_IPV6, IPV6_UNICAST_HOPS, kTimeToLive);
  }
  // Past net.core.rmem_max only with CAP_NET_ADMIN; the plain request is capped, not refused.
  const int bytes = kReceiveBufferBytes;
  if (::setsockopt(FHandle.Handle(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    ::setsockopt(FHandle.Handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void TProbeSocket::Send(const TIdSocketAddress& AAddress, TIdBytes& AMessage, ProbeClock::TSendStamp& VSent) {
  // ICMPv6: the kernel fills the checksum on both kinds of socket.
  if (FHandle.IPVersion() == Id_IPv4) TIdCustomIcmpClient::FillChecksum(AMessage, Id_IPv4, {}, {});
  VSent.MonotonicNs = ProbeClock::MonotonicNs();
  VSent.RealtimeNs = ProbeClock::RealtimeNs();
  FHandle.SendTo(AAddress, AMessage);
}

int TProbeSocket::Receive(TIdBytes& VBuffer, TIdPacketInfo& VPkt) {
  // The prober holds the socket layer's registration as long as its sockets live.
  if (FStack == nullptr) FStack = &TIdStack::Instance();
  // A flood reads one datagram per request: no sender text to make, the IPv4 decoder reads the header.
  if (FHandle.IPVersion() == Id_IPv4) return FStack->ReceiveStampedIPv4(FHandle, VBuffer, VPkt);
  return FStack->ReceiveMsg(FHandle, VBuffer, VPkt);
}
