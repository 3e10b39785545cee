#include "IdRawBase.h"

#include <netinet/in.h>
#include <sys/socket.h>

TIdRawBase::TIdRawBase() { FBinding.SetIPVersion(Id_IPv4); }

TIdRawBase::~TIdRawBase() = default;

void TIdRawBase::SetHost(const std::string& Value) { FHost = Value; }

TIdSocketHandle& TIdRawBase::Binding() {
  if (FBinding.HandleAllocated()) return FBinding;
  // A socket that cannot be set up is not kept half-made: the next use opens a new one.
  struct TCloseUnlessDone {
    TIdSocketHandle& Binding;
    bool Done = false;
    ~TCloseUnlessDone() {
      if (!Done) Binding.CloseSocket();
    }
  } guard{FBinding};
  if (FBinding.IPVersion() == Id_IPv4) {
    FBinding.AllocateSocket(SOCK_RAW, FProtocol);
  } else {
    FBinding.AllocateSocket(SOCK_RAW, FProtocolIPv6);
    // Each datagram read then carries its destination address and hop limit.
    FBinding.SetSockOpt(IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
    FBinding.SetSockOpt(IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1);
  }
  FBinding.SetTTL(FTTL);
  guard.Done = true;
  return FBinding;
}

void TIdRawBase::Send(const std::string& AData, TIdTextEncoding AByteEncoding) { Send(ToBytes(AData, AByteEncoding)); }

void TIdRawBase::Send(const TIdBytes& AData) { Send(FHost, FPort, AData); }

void TIdRawBase::Send(const std::string& AHost, std::uint16_t APort, const std::string& AData,
                      TIdTextEncoding AByteEncoding) {
  Send(AHost, APort, ToBytes(AData, AByteEncoding));
}

void TIdRawBase::Send(const std::string& AHost, std::uint16_t APort, const TIdBytes& ABuffer) {
  const std::string address = TIdStack::Instance().ResolveHost(AHost, FBinding.IPVersion());
  Binding().SendTo(address, APort, FBinding.IPVersion(), ABuffer);
}

std::int32_t TIdRawBase::ReceiveBuffer(TIdBytes& VBuffer, std::int32_t ATimeOut) {
  if (ATimeOut < 0) ATimeOut = FReceiveTimeout;
  if (VBuffer.empty()) return 0;
  TIdSocketHandle& binding = Binding();
  // A datagram that is already there (on a local network the answer often is, by the time the
  // request has been sent) is read without waiting for readability first.
  const int ready = ReceiveOne(binding, VBuffer);
  if (ready != TIdSocketHandle::kNothingReceived) return ready;
  const std::uint64_t start = TickCount64();
  std::int32_t wait = ATimeOut;
  for (;;) {
    if (!binding.Readable(wait)) return 0;
    const int count = ReceiveOne(binding, VBuffer);
    if (count != TIdSocketHandle::kNothingReceived) return count;
    // Readable, yet nothing to hand over (an error-queue entry of no interest): wait on.
    if (ATimeOut < 0) continue;
    const std::uint32_t elapsed = TicksElapsed(start);
    if (elapsed >= std::uint32_t(ATimeOut)) return 0;
    wait = ATimeOut - std::int32_t(elapsed);
  }
}

int TIdRawBase::ReceiveOne(TIdSocketHandle& ABinding, TIdBytes& VBuffer) {
  if (ABinding.IPVersion() == Id_IPv6) return TIdStack::Instance().ReceiveMsg(ABinding, VBuffer, FPkt);
  std::string sender;
  std::uint16_t port = 0;
  TIdIPVersion version = Id_IPv4;
  const int count = ABinding.RecvFrom(VBuffer, sender, port, version);
  if (count == TIdSocketHandle::kNothingReceived) return count;
  FPkt.Reset();
  FPkt.SetSourceIP(sender);
  FPkt.SetSourcePort(port);
  FPkt.SetSourceIPVersion(version);
  FPkt.SetDestIPVersion(version);
  return count;
}
