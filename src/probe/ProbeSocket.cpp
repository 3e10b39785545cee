#include "ProbeSocket.h"

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

#include "IdIcmpClient.h"
#include "IdRawHeaders.h"

namespace {

// The time to live the echo client's requests leave with.
constexpr int kTimeToLive = 128;
// Room for the answers of a thousand requests that arrive together.
constexpr int kReceiveBufferBytes = 4 << 20;
// Transmit stamps read with one system call.
constexpr std::size_t kStampBatch = 64;
// A stamp alone, no data (OPT_TSONLY); numbered by send (OPT_ID); only the software one, taken
// where the driver takes the request.
constexpr int kTransmitStampFlags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                                    SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;

// The transmit stamp in the control messages of AMessage, read from the error queue.
bool ReadTransmitStamp(msghdr& AMessage, TProbeSocket::TTransmitStamp& VStamp) {
  bool stamped = false;
  bool numbered = false;
  for (cmsghdr* item = CMSG_FIRSTHDR(&AMessage); item != nullptr; item = CMSG_NXTHDR(&AMessage, item)) {
    if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SO_TIMESTAMPING &&
        item->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      timespec software{};  // the first of the three: the software stamp
      std::memcpy(&software, CMSG_DATA(item), sizeof software);
      VStamp.RealtimeNs = std::int64_t(software.tv_sec) * 1000000000 + software.tv_nsec;
      stamped = VStamp.RealtimeNs != 0;
    } else if (((item->cmsg_level == SOL_IP && item->cmsg_type == IP_RECVERR) ||
                (item->cmsg_level == SOL_IPV6 && item->cmsg_type == IPV6_RECVERR)) &&
               item->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
      sock_extended_err error{};
      std::memcpy(&error, CMSG_DATA(item), sizeof error);
      VStamp.Key = error.ee_data;
      numbered = error.ee_errno == ENOMSG && error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING;
    }
  }
  return stamped && numbered;
}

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
  FSent = 0;
  // Without them (an older kernel) the clock read before sendto stands.
  FTransmitStamps = ::setsockopt(FHandle.Handle(), SOL_SOCKET, SO_TIMESTAMPING, &kTransmitStampFlags,
                                 sizeof kTransmitStampFlags) == 0;
  FHandle.SetErrorQueueFirst(FTransmitStamps && FHandle.IsDatagramIcmp());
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
  ++FSent;
}

void TProbeSocket::TakeTransmitStamps(std::vector<TTransmitStamp>& VStamps) {
  if (!FTransmitStamps) return;
  if (FHandle.IsDatagramIcmp()) {
    std::vector<TTransmitStamp>& met = FHandle.TransmitStamps();
    VStamps.insert(VStamps.end(), met.begin(), met.end());
    met.clear();
    return;
  }
  struct TSlot {
    alignas(cmsghdr) std::uint8_t Control[256];
    std::uint8_t Data[64];  // none comes with OPT_TSONLY
    iovec Vector;
  };
  std::array<TSlot, kStampBatch> slots;
  std::array<mmsghdr, kStampBatch> messages{};
  for (;;) {
    for (std::size_t i = 0; i < kStampBatch; ++i) {
      slots[i].Vector = {slots[i].Data, sizeof slots[i].Data};
      msghdr& header = messages[i].msg_hdr;
      header = {};
      header.msg_iov = &slots[i].Vector;
      header.msg_iovlen = 1;
      header.msg_control = slots[i].Control;
      header.msg_controllen = sizeof slots[i].Control;
    }
    const int count = ::recvmmsg(FHandle.Handle(), messages.data(), kStampBatch, MSG_ERRQUEUE | MSG_DONTWAIT, nullptr);
    if (count <= 0) return;  // EAGAIN: none left; anything else: no stamps, the clock read stands
    for (int i = 0; i < count; ++i) {
      TTransmitStamp stamp{};
      if (ReadTransmitStamp(messages[std::size_t(i)].msg_hdr, stamp)) VStamps.push_back(stamp);
    }
    if (std::size_t(count) < kStampBatch) return;
  }
}

int TProbeSocket::Receive(TIdBytes& VBuffer, TIdPacketInfo& VPkt) {
  // The prober holds the socket layer's registration as long as its sockets live.
  if (FStack == nullptr) FStack = &TIdStack::Instance();
  // A flood reads one datagram per request: no sender text to make, the IPv4 decoder reads the
  // header, the IPv6 one the addresses as bytes.
  if (FHandle.IPVersion() == Id_IPv4) return FStack->ReceiveStampedIPv4(FHandle, VBuffer, VPkt);
  return FStack->ReceiveIPv6(FHandle, VBuffer, VPkt);
}
