#include "IdStack.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "IdAddressText.h"
#include "IdPingSocket.h"
#include "IdRawHeaders.h"

namespace {

constexpr std::size_t kScratchSize = 65536;
constexpr std::size_t kControlSize = 512;
// Sends tried again after failing with a mark that another request's ICMP error left (SendTo).
constexpr int kPendingErrorRetries = 8;
// Transmit stamps read from the error queue in one receive before the plain queue is read.
constexpr int kStampsPerRead = 256;

int FamilyOf(TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case Id_IPv4:
      return AF_INET;
    case Id_IPv6:
      return AF_INET6;
  }
  throw EIdIPVersionUnsupported();
}

bool IsIcmpProtocol(int AFamily, int AProtocol) {
  return (AFamily == AF_INET && AProtocol == IPPROTO_ICMP) || (AFamily == AF_INET6 && AProtocol == IPPROTO_ICMPV6);
}

// The sender of a datagram as address text, port and IP version.
void DescribeAddress(const sockaddr_storage& AAddress, std::string& VIP, std::uint16_t& VPort,
                     TIdIPVersion& VIPVersion) {
  char text[INET6_ADDRSTRLEN] = {};
  if (AAddress.ss_family == AF_INET) {
    const auto& address = reinterpret_cast<const sockaddr_in&>(AAddress);
    // By hand: inet_ntop goes through sprintf, a cost on every datagram read.
    char* next = text;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.sin_addr);
    for (int i = 0; i < 4; ++i) {
      if (i > 0) *next++ = '.';
      if (bytes[i] >= 100) *next++ = char('0' + bytes[i] / 100);
      if (bytes[i] >= 10) *next++ = char('0' + bytes[i] / 10 % 10);
      *next++ = char('0' + bytes[i] % 10);
    }
    *next = '\0';
    VPort = ntohs(address.sin_port);
    VIPVersion = Id_IPv4;
  } else if (AAddress.ss_family == AF_INET6) {
    const auto& address = reinterpret_cast<const sockaddr_in6&>(AAddress);
    inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
    VPort = ntohs(address.sin6_port);
    VIPVersion = Id_IPv6;
  } else {
    throw EIdIPVersionUnsupported();
  }
  VIP.assign(text);
}

std::string AddressText(int AFamily, const void* AAddress) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AFamily, AAddress, text, sizeof text);
  return text;
}

// A socket address for the address text AIP, or false when AIP is not an address.
bool MakeSocketAddress(const std::string& AIP, std::uint16_t APort, TIdIPVersion AIPVersion,
                       sockaddr_storage& VAddress, socklen_t& VLength) {
  TIdSocketAddress address;
  const bool made = TIdSocketAddress::Make(AIP, APort, AIPVersion, address);
  VAddress = {};
  std::memcpy(&VAddress, &address.Storage, address.Length);
  VLength = address.Length;
  return made;
}

// Errors that an ICMP error leaves pending on the unprivileged ICMP socket (IP_RECVERR); the
// error itself waits in the error queue and is read from there.
bool IsPendingIcmpError(int AErrno) {
  switch (AErrno) {
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENOPROTOOPT:
    case ECONNREFUSED:
    case EMSGSIZE:
    case EOPNOTSUPP:
    case EHOSTDOWN:
    case ENONET:
    case EACCES:
    case EPROTO:
    case EREMOTEIO:
      return true;
    default:
      return false;
  }
}

// One message read with recvmsg, with what its control messages said.
struct TReceived {
  std::size_t Length = 0;
  sockaddr_storage Name{};
  int HopLimit = -1;  // time to live or hop limit; -1 when not reported
  bool HasDestination = false;
  IdPingSocket::TAddress6 Destination{};  // IPv4 in the first 4 bytes
  std::uint32_t DestinationIF = 0;
  std::int64_t ReceiveTimeNs = 0;  // the kernel's stamp (SO_TIMESTAMPNS); 0 when none came
  std::int64_t TransmitTimeNs = 0;  // an error-queue entry's transmit stamp (SO_TIMESTAMPING)
  bool HasError = false;
  sock_extended_err Error{};
  sockaddr_storage Offender{};
};

template <class T>
bool ControlData(const cmsghdr* AMessage, T& VValue) {
  if (AMessage->cmsg_len < CMSG_LEN(sizeof(T))) return false;
  std::memcpy(&VValue, CMSG_DATA(AMessage), sizeof(T));
  return true;
}

void ReadControlMessage(const cmsghdr* AMessage, TReceived& VReceived) {
  const int level = AMessage->cmsg_level;
  const int type = AMessage->cmsg_type;
  if (level == SOL_SOCKET && type == SCM_TIMESTAMPNS) {
    timespec stamp{};
    if (ControlData(AMessage, stamp)) VReceived.ReceiveTimeNs = std::int64_t(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
  } else if (level == SOL_SOCKET && type == SCM_TIMESTAMPING) {
    timespec software{};  // the first of three: the software stamp
    if (ControlData(AMessage, software))
      VReceived.TransmitTimeNs = std::int64_t(software.tv_sec) * 1000000000 + software.tv_nsec;
  } else if ((level == SOL_IP && type == IP_TTL) || (level == SOL_IPV6 && type == IPV6_HOPLIMIT)) {
    int hopLimit = 0;
    if (ControlData(AMessage, hopLimit)) VReceived.HopLimit = hopLimit;
  } else if (level == SOL_IP && type == IP_PKTINFO) {
    in_pktinfo info{};
    if (!ControlData(AMessage, info)) return;
    std::memcpy(VReceived.Destination.data(), &info.ipi_addr, 4);
    VReceived.DestinationIF = std::uint32_t(info.ipi_ifindex);
    VReceived.HasDestination = true;
  } else if (level == SOL_IPV6 && type == IPV6_PKTINFO) {
    in6_pktinfo info{};
    if (!ControlData(AMessage, info)) return;
    std::memcpy(VReceived.Destination.data(), &info.ipi6_addr, 16);
    VReceived.DestinationIF = info.ipi6_ifindex;
    VReceived.HasDestination = true;
  } else if ((level == SOL_IP && type == IP_RECVERR) || (level == SOL_IPV6 && type == IPV6_RECVERR)) {
    if (!ControlData(AMessage, VReceived.Error)) return;
    VReceived.HasError = true;
    const std::size_t room = AMessage->cmsg_len - CMSG_LEN(sizeof(sock_extended_err));
    const std::size_t offenderLength = std::min(room, sizeof(sockaddr_storage));
    std::memcpy(&VReceived.Offender, CMSG_DATA(AMessage) + sizeof(sock_extended_err), offenderLength);
  }
}

enum class TReceiveOutcome { Received, Nothing, PendingError };

// Reads one message without waiting. Raises on failure, except for the errors an ICMP error
// leaves pending on the unprivileged socket (PendingError, when AToleratePendingErrors).
TReceiveOutcome ReceiveMessage(int ASocket, int AFlags, std::uint8_t* ABuffer, std::size_t ALength,
                               TReceived& VReceived, bool AToleratePendingErrors) {
  alignas(cmsghdr) std::uint8_t control[kControlSize];
  iovec data{ABuffer, ALength};
  msghdr message{};
  message.msg_name = &VReceived.Name;
  message.msg_namelen = sizeof VReceived.Name;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t count = ::recvmsg(ASocket, &message, AFlags | MSG_DONTWAIT);
  if (count < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return TReceiveOutcome::Nothing;
    if (AToleratePendingErrors && IsPendingIcmpError(error)) return TReceiveOutcome::PendingError;
    RaiseSocketError(error);
  }
  // A datagram longer than the buffer is cut to it, as the system does.
  VReceived.Length = std::min(std::size_t(count), ALength);
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item))
    ReadControlMessage(item, VReceived);
  return TReceiveOutcome::Received;
}

// One datagram with the kernel's receive stamp alone (0 when none came): no sender, no other
// control message, so nothing beyond the stamp's few bytes is set up or cleared per read.
TReceiveOutcome ReceiveStamped(int ASocket, std::uint8_t* ABuffer, std::size_t ALength, std::size_t& VLength,
                               std::int64_t& VStampNs) {
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(timespec)) * 2];
  iovec data{ABuffer, ALength};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t count = ::recvmsg(ASocket, &message, MSG_DONTWAIT);
  if (count < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return TReceiveOutcome::Nothing;
    RaiseSocketError(error);
  }
  VLength = std::min(std::size_t(count), ALength);
  VStampNs = 0;
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
    timespec stamp{};
    if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPNS && ControlData(item, stamp))
      VStampNs = std::int64_t(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
  }
  return TReceiveOutcome::Received;
}

// Reads the error queue of an unprivileged ICMP socket into VReceived: true when an entry other
// than a transmit stamp came. Transmit stamps are kept in VStamps and passed over, a batch at
// most, then the plain queue has its turn.
bool ReadErrorQueue(int ASocket, TIdBytes& AScratch, TReceived& VReceived,
                    std::vector<TIdSocketHandle::TTransmitStamp>& VStamps) {
  for (int i = 0; i < kStampsPerRead; ++i) {
    VReceived = {};
    if (ReceiveMessage(ASocket, MSG_ERRQUEUE, AScratch.data(), AScratch.size(), VReceived, true) !=
        TReceiveOutcome::Received)
      return false;
    if (!VReceived.HasError || VReceived.Error.ee_origin != SO_EE_ORIGIN_TIMESTAMPING) return true;
    if (VReceived.TransmitTimeNs != 0) VStamps.push_back({VReceived.Error.ee_data, VReceived.TransmitTimeNs});
  }
  return false;
}

// What an unprivileged ICMP socket handed over, to be rebuilt as a raw socket's datagram.
struct TRebuild {
  const TReceived& Received;
  bool FromErrorQueue;
  const std::uint8_t* Message;  // the ICMP message, or the request an ICMP error quotes
  std::uint8_t QuotedTTL;       // the time to live our request left with
};

IdPingSocket::TIcmpError ErrorOf(const TReceived& AReceived) {
  return {AReceived.Error.ee_type, AReceived.Error.ee_code, AReceived.Error.ee_info};
}

std::uint8_t HopLimitOf(const TReceived& AReceived) {
  return std::uint8_t(AReceived.HopLimit < 0 ? 0 : AReceived.HopLimit);
}

template <std::size_t N>
std::array<std::uint8_t, N> AddressBytes(const sockaddr_storage& AAddress) {
  std::array<std::uint8_t, N> bytes{};
  if (N == 4)
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in&>(AAddress).sin_addr, N);
  else
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6&>(AAddress).sin6_addr, N);
  return bytes;
}

// An IPv6 message's sender ASender (the offender, for an ICMP error), addressee, hop limit and
// stamps as bytes and numbers: no text.
void NoteIPv6Message(const TReceived& AReceived, const sockaddr_storage& ASender, TIdPacketInfo& VPkt) {
  VPkt.Reset();
  VPkt.SetSourceIPVersion(Id_IPv6);
  VPkt.SetSource6(AddressBytes<16>(ASender), reinterpret_cast<const sockaddr_in6&>(ASender).sin6_scope_id);
  VPkt.SetReceiveTimeNs(AReceived.ReceiveTimeNs);
  if (AReceived.HopLimit >= 0) VPkt.SetTTL(std::uint8_t(AReceived.HopLimit));
  if (!AReceived.HasDestination) return;
  VPkt.SetDest6(AReceived.Destination);
  VPkt.SetDestIF(AReceived.DestinationIF);
  VPkt.SetDestIPVersion(Id_IPv6);
}

// The sender (the offender, for an ICMP error), and for IPv6 the destination and hop limit.
void DescribePingSocketMessage(const TReceived& AReceived, const sockaddr_storage& ASender, TIdPacketInfo& VPkt) {
  std::string sender;
  std::uint16_t port = 0;
  TIdIPVersion version = Id_IPv4;
  DescribeAddress(ASender, sender, port, version);
  if (version == Id_IPv6) NoteIPv6Message(AReceived, ASender, VPkt);
  else VPkt.Reset();
  VPkt.SetSourceIP(sender);
  VPkt.SetSourcePort(port);
  VPkt.SetSourceIPVersion(version);
  VPkt.SetDestIPVersion(version);
  VPkt.SetReceiveTimeNs(AReceived.ReceiveTimeNs);
  if (version == Id_IPv4) return;
  if (AReceived.HasDestination) VPkt.SetDestIP(AddressText(AF_INET6, AReceived.Destination.data()));
  VPkt.SetTTL(HopLimitOf(AReceived));
}

// An IPv4 datagram with its header, as a raw socket delivers it.
std::size_t RebuildIPv4(const TRebuild& ARebuild, TIdBytes& VBuffer) {
  const TReceived& received = ARebuild.Received;
  IdPingSocket::TAddress4 local{};
  std::copy_n(received.Destination.begin(), local.size(), local.begin());
  if (!ARebuild.FromErrorQueue)
    return IdPingSocket::ComposeIPv4Datagram(VBuffer, AddressBytes<4>(received.Name), local, HopLimitOf(received),
                                             ARebuild.Message, received.Length);
  return IdPingSocket::ComposeIPv4Error(VBuffer, ErrorOf(received), AddressBytes<4>(received.Offender), local,
                                        HopLimitOf(received), AddressBytes<4>(received.Name), ARebuild.QuotedTTL,
                                        ARebuild.Message, received.Length);
}

// An ICMPv6 message, as a raw socket delivers it (without the IPv6 header).
std::size_t RebuildIPv6(const TRebuild& ARebuild, TIdBytes& VBuffer) {
  const TReceived& received = ARebuild.Received;
  if (!ARebuild.FromErrorQueue) {
    const std::size_t count = std::min(received.Length, VBuffer.size());
    std::copy_n(ARebuild.Message, count, VBuffer.begin());
    return count;
  }
  return IdPingSocket::ComposeIPv6Error(VBuffer, ErrorOf(received), AddressBytes<16>(received.Offender),
                                        received.Destination, AddressBytes<16>(received.Name), ARebuild.QuotedTTL,
                                        ARebuild.Message, received.Length);
}

// A socket of a moment, closed when the scope is left.
class TSocketGuard {
 public:
  explicit TSocketGuard(int ASocket) : FSocket(ASocket) {}
  ~TSocketGuard() {
    if (FSocket >= 0) ::close(FSocket);
  }
  TSocketGuard(const TSocketGuard&) = delete;
  TSocketGuard& operator=(const TSocketGuard&) = delete;
  int Get() const { return FSocket; }

 private:
  int FSocket;
};

std::string ExecutablePath() {
  char path[PATH_MAX] = {};
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, std::size_t(length)) : std::string("<program>");
}

// What to do when neither a raw ICMP socket nor an unprivileged one may be opened.
std::string NoIcmpSocketText(int ARawError) {
  const std::string group = std::to_string(::getgid());
  return SystemErrorText(ARawError) +
         ". Pinging needs a raw ICMP socket or the kernel's unprivileged ICMP socket, and neither may be "
         "opened. Give the program the capability: \"setcap cap_net_raw+ep " +
         ExecutablePath() + "\" (as root), or let your group open unprivileged ICMP sockets: \"sysctl -w " +
         "net.ipv4.ping_group_range='" + group + " " + group + "'\" (as root).";
}

std::mutex GStackLock;
int GStackUsage = 0;
std::unique_ptr<TIdStack> GStack;

}  // namespace

std::uint64_t TickCount64() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_nsec) / 1000000u;
}

std::uint32_t TicksBetween(std::uint64_t AStart, std::uint64_t ANow) { return std::uint32_t(ANow - AStart); }

void TIdPacketInfo::Reset() { *this = TIdPacketInfo(); }

// ---------------------------------------------------------------------------- TIdSocketHandle

void TIdSocketHandle::SetIPVersion(TIdIPVersion AValue) {
  if (AValue == FIPVersion) return;
  if (HandleAllocated()) throw EIdCannotSetIPVersionWhenConnected();
  FIPVersion = AValue;
}

void TIdSocketHandle::AllocateSocket(int ASocketType, int AProtocol) {
  CloseSocket();
  const int family = FamilyOf(FIPVersion);
  const int handle = ::socket(family, ASocketType | SOCK_CLOEXEC, AProtocol);
  if (handle >= 0) {
    FHandle = handle;
    return;
  }
  const int error = errno;
  // EPERM (or EACCES under some security modules): no CAP_NET_RAW.
  const bool lacksPrivilege = error == EPERM || error == EACCES;
  if (ASocketType != SOCK_RAW || !IsIcmpProtocol(family, AProtocol) || !lacksPrivilege) RaiseSocketError(error);
  OpenDatagramIcmp(family, AProtocol, error);
}

void TIdSocketHandle::OpenDatagramIcmp(int AFamily, int AProtocol, int ARawError) {
  const int handle = ::socket(AFamily, SOCK_DGRAM | SOCK_CLOEXEC, AProtocol);
  // EACCES: the group is outside net.ipv4.ping_group_range; EPROTONOSUPPORT: no such sockets.
  if (handle < 0) throw EIdSocketError(ARawError, NoIcmpSocketText(ARawError));
  FHandle = handle;
  FDatagramIcmp = true;
  FKernelIdentifier = 0;
  // ICMP errors come through the error queue; the time to live and the destination of what
  // arrives through control messages, so that the datagrams can be put together again.
  if (AFamily == AF_INET) {
    SetSockOpt(SOL_IP, IP_RECVERR, 1);
    SetSockOpt(SOL_IP, IP_RECVTTL, 1);
    SetSockOpt(SOL_IP, IP_PKTINFO, 1);
  } else {
    SetSockOpt(SOL_IPV6, IPV6_RECVERR, 1);
    SetSockOpt(SOL_IPV6, IPV6_RECVHOPLIMIT, 1);
    SetSockOpt(SOL_IPV6, IPV6_RECVPKTINFO, 1);
  }
}

void TIdSocketHandle::SetSockOpt(int ALevel, int AOptName, int AOptVal) {
  if (::setsockopt(Handle(), ALevel, AOptName, &AOptVal, sizeof AOptVal) != 0) RaiseSocketError(errno);
}

void TIdSocketHandle::SetTTL(int AValue) {
  // Checked here, where a bad value raises as setsockopt would; each datagram then carries it
  // in a control message (SendTo), which spares a system call per socket.
  if (AValue < 1 || AValue > 255) RaiseSocketError(EINVAL);
  FTTL = std::uint8_t(AValue);
}

void TIdSocketHandle::SetSocketTTL(int AValue) {
  if (AValue < 1 || AValue > 255) RaiseSocketError(EINVAL);
  if (FIPVersion == Id_IPv4)
    SetSockOpt(IPPROTO_IP, IP_TTL, AValue);
  else
    SetSockOpt(IPPROTO_IPV6, IPV6_UNICAST_HOPS, AValue);
  FTTL = std::uint8_t(AValue);
  FTTLOnSocket = true;
}

bool TIdSocketHandle::Readable(std::int32_t AMSec) {
  const bool unlimited = AMSec < 0;
  const std::uint64_t start = TickCount64();
  std::int32_t wait = unlimited ? -1 : AMSec;
  for (;;) {
    pollfd item{Handle(), POLLIN, 0};
    const int count = ::poll(&item, 1, wait);
    if (count > 0) return true;
    if (count == 0) return false;
    if (errno != EINTR) RaiseSocketError(errno);
    if (!unlimited) {
      const std::uint32_t elapsed = TicksElapsed(start);
      wait = elapsed >= std::uint32_t(AMSec) ? 0 : AMSec - std::int32_t(elapsed);
    }
  }
}

int TIdSocketHandle::RecvFrom(TIdBytes& VBuffer, std::string& VIP, std::uint16_t& VPort, TIdIPVersion& VIPVersion) {
  if (FDatagramIcmp) {
    TIdPacketInfo packet;
    const int count = ReceiveDatagramIcmp(VBuffer, packet);
    if (count != kNothingReceived) {
      VIP = packet.SourceIP();
      VPort = packet.SourcePort();
      VIPVersion = packet.SourceIPVersion();
    }
    return count;
  }
  TReceived received;
  if (ReceiveMessage(Handle(), 0, VBuffer.data(), VBuffer.size(), received, false) != TReceiveOutcome::Received)
    return kNothingReceived;
  DescribeAddress(received.Name, VIP, VPort, VIPVersion);
  return int(received.Length);
}

int TIdSocketHandle::ReceiveDatagramIcmp(TIdBytes& VBuffer, TIdPacketInfo& VPkt) {
  return ReadDatagramIcmp(VBuffer, VPkt, true);
}

int TIdSocketHandle::ReceiveDatagramIcmpStamped(TIdBytes& VBuffer, TIdPacketInfo& VPkt) {
  return ReadDatagramIcmp(VBuffer, VPkt, false);
}

int TIdSocketHandle::ReadDatagramIcmp(TIdBytes& VBuffer, TIdPacketInfo& VPkt, bool ADescribe) {
  if (FScratch.size() != kScratchSize) FScratch.assign(kScratchSize, 0);
  const bool ipv4 = FIPVersion == Id_IPv4;
  TReceived received;
  // The plain queue first, one system call for an answer. While an ICMP error waits in the error
  // queue the kernel keeps it pending, and the plain read reports (and clears) it before any
  // answer: only then is the error queue read. Reading that entry leaves the next one pending.
  // A send takes the pending mark too (SendTo): then the plain queue says nothing of the error
  // left in the error queue, which is looked at once the plain queue is empty. A sender of
  // stamped requests has the error queue read first (SetErrorQueueFirst).
  bool fromErrorQueue = FErrorQueueFirst && ReadErrorQueue(Handle(), FScratch, received, FTransmitStamps);
  if (!fromErrorQueue) {
    received = {};
    const TReceiveOutcome plain = ReceiveMessage(Handle(), 0, FScratch.data(), FScratch.size(), received, true);
    if (plain != TReceiveOutcome::Received) {
      received = {};
      fromErrorQueue = ReadErrorQueue(Handle(), FScratch, received, FTransmitStamps);
      if (!fromErrorQueue) return kNothingReceived;
    }
  }
  const sockaddr_storage& sender = fromErrorQueue ? received.Offender : received.Name;
  const sa_family_t family = ipv4 ? AF_INET : AF_INET6;
  if (sender.ss_family != family) return kNothingReceived;
  if (fromErrorQueue) {
    const std::uint8_t icmpOrigin = ipv4 ? SO_EE_ORIGIN_ICMP : SO_EE_ORIGIN_ICMP6;
    // A local error (no ICMP message behind it) is nothing a raw socket would have seen.
    if (!received.HasError || received.Error.ee_origin != icmpOrigin || received.Name.ss_family != family)
      return kNothingReceived;
  }
  IdPingSocket::RestoreEchoIdentifier(FScratch.data(), received.Length, FKernelIdentifier, FSentIdentifier);
  if (ADescribe)
    DescribePingSocketMessage(received, sender, VPkt);
  else if (ipv4)
    VPkt.SetReceiveTimeNs(received.ReceiveTimeNs);
  else
    NoteIPv6Message(received, sender, VPkt);
  const TRebuild rebuild{received, fromErrorQueue, FScratch.data(), FTTL};
  return int(ipv4 ? RebuildIPv4(rebuild, VBuffer) : RebuildIPv6(rebuild, VBuffer));
}

bool TIdSocketAddress::Make(const std::string& AIP, std::uint16_t APort, TIdIPVersion AIPVersion,
                            TIdSocketAddress& VAddress) {
  VAddress = {};
  if (AIPVersion == Id_IPv4) {
    auto& address = VAddress.Storage.IPv4;
    std::array<std::uint8_t, 4> bytes{};
    if (!TIdStack::ParseDottedIPv4(AIP, bytes)) return false;
    address.sin_family = AF_INET;
    address.sin_port = htons(APort);
    std::memcpy(&address.sin_addr, bytes.data(), bytes.size());
    VAddress.Length = sizeof(sockaddr_in);
    return true;
  }
  auto& address = VAddress.Storage.IPv6;
  std::uint32_t scope = 0;
  if (!TIdStack::ParseIPv6(AIP, address.sin6_addr, scope)) {
    VAddress = {};
    return false;
  }
  address.sin6_family = AF_INET6;
  address.sin6_scope_id = scope;
  address.sin6_port = htons(APort);
  VAddress.Length = sizeof(sockaddr_in6);
  return true;
}

void TIdSocketHandle::SendTo(const std::string& AIP, std::uint16_t APort, TIdIPVersion AIPVersion,
                             const TIdBytes& ABuffer) {
  TIdSocketAddress address;
  if (!TIdSocketAddress::Make(AIP, APort, AIPVersion, address)) RaiseSocketError(EINVAL);
  SendTo(address, ABuffer);
}

void TIdSocketHandle::SendTo(const TIdSocketAddress& AAddress, const TIdBytes& ABuffer) {
  const bool ipv4 = AAddress.IPVersion() == Id_IPv4;
  if (FDatagramIcmp) NoteSentIdentifier(ABuffer);
  // Without a control message sendto does the same and spares the kernel copying the header.
  const auto send = [&] {
    return FTTL != 0 && !FTTLOnSocket ? SendWithTTL(AAddress, ABuffer, ipv4) : SendPlain(AAddress, ABuffer);
  };
  ssize_t sent = send();
  // On the unprivileged socket an ICMP error marks the socket (IP_RECVERR), and the next send,
  // whatever its destination, fails with that mark and clears it, sending nothing; the error
  // itself waits in the error queue for the request it quotes. So the send is tried again: one
  // that fails each time fails on its own account (no route from here gives the same numbers).
  // Each try clears one mark, and a new one needs another ICMP error in between.
  for (int retry = 0; FDatagramIcmp && sent < 0 && IsPendingIcmpError(errno) && retry < kPendingErrorRetries; ++retry)
    sent = send();
  if (sent < 0) {
    if (errno == EMSGSIZE) throw EIdPackageSizeTooBig();
    RaiseSocketError(errno);
  }
  if (std::size_t(sent) < ABuffer.size()) throw EIdNotAllBytesSent();
  if (FDatagramIcmp && FKernelIdentifier == 0) {
    // The kernel sends with the socket's own identifier, its local port, bound by the first send.
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(Handle(), reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
      const in_port_t port = local.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(local).sin_port
                                                        : reinterpret_cast<const sockaddr_in6&>(local).sin6_port;
      FKernelIdentifier = IdWire::Get16(reinterpret_cast<const std::uint8_t*>(&port));
    }
  }
}

ssize_t TIdSocketHandle::SendPlain(const TIdSocketAddress& AAddress, const TIdBytes& ABuffer) const {
  ssize_t sent;
  do {
    sent = ::sendto(Handle(), ABuffer.data(), ABuffer.size(), 0, &AAddress.Storage.Any, AAddress.Length);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

ssize_t TIdSocketHandle::SendWithTTL(const TIdSocketAddress& AAddress, const TIdBytes& ABuffer, bool AIPv4) const {
  iovec data{const_cast<std::uint8_t*>(ABuffer.data()), ABuffer.size()};
  msghdr message{};
  message.msg_name = const_cast<sockaddr*>(&AAddress.Storage.Any);
  message.msg_namelen = AAddress.Length;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* item = CMSG_FIRSTHDR(&message);
  item->cmsg_level = AIPv4 ? IPPROTO_IP : IPPROTO_IPV6;
  item->cmsg_type = AIPv4 ? IP_TTL : IPV6_HOPLIMIT;
  item->cmsg_len = CMSG_LEN(sizeof(int));
  const int ttl = FTTL;
  std::memcpy(CMSG_DATA(item), &ttl, sizeof ttl);
  ssize_t sent;
  do {
    sent = ::sendmsg(Handle(), &message, 0);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

void TIdSocketHandle::NoteSentIdentifier(const TIdBytes& ABuffer) {
  const std::uint8_t echoRequest = FIPVersion == Id_IPv4 ? kEchoRequest : kEchoRequest6;
  if (ABuffer.size() >= 8 && ABuffer[0] == echoRequest) FSentIdentifier = IdWire::Get16(&ABuffer[4]);
}

void TIdSocketHandle::CloseSocket() noexcept {
  const int handle = FHandle.exchange(-1);
  if (handle < 0) return;
  // No shutdown first: on a datagram socket that was never connected it only fails (ENOTCONN).
  ::close(handle);
  FDatagramIcmp = false;
  FKernelIdentifier = 0;
  FTransmitStamps.clear();
  FTTLOnSocket = false;  // a new socket has the system's default: FTTL goes with each datagram again
}

// ---------------------------------------------------------------------------- TIdStack

void TIdStack::IncUsage() {
  std::lock_guard<std::mutex> lock(GStackLock);
  if (GStackUsage++ == 0) GStack.reset(new TIdStack());
}

void TIdStack::DecUsage() {
  std::lock_guard<std::mutex> lock(GStackLock);
  if (GStackUsage > 0 && --GStackUsage == 0) GStack.reset();
}

int TIdStack::UsageCount() {
  std::lock_guard<std::mutex> lock(GStackLock);
  return GStackUsage;
}

TIdStack& TIdStack::Instance() {
  std::lock_guard<std::mutex> lock(GStackLock);
  if (!GStack) throw EIdException("The socket layer is used without a registered component");
  return *GStack;
}

bool TIdStack::ParseDottedIPv4(const std::string& AText, std::array<std::uint8_t, 4>& VAddress) {
  std::array<std::uint8_t, 4> address{};
  std::size_t field = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(AText.find('.', start), AText.size());
    if (field == address.size()) return false;
    std::size_t first = start, last = end;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (first < last && isBlank(AText[first])) ++first;
    while (last > first && isBlank(AText[last - 1])) --last;
    if (first == last) return false;
    unsigned value = 0;
    for (std::size_t i = first; i < last; ++i) {
      if (AText[i] < '0' || AText[i] > '9') return false;
      value = std::min(value * 10 + unsigned(AText[i] - '0'), 256u);
    }
    if (value > 255) return false;
    address[field++] = std::uint8_t(value);
    if (end == AText.size()) break;
    start = end + 1;
  }
  if (field != address.size()) return false;
  VAddress = address;
  return true;
}

bool TIdStack::ParseIPv6(const std::string& AText, in6_addr& VAddress, std::uint32_t& VScope) {
  if (AText.find('\0') != std::string::npos) return false;
  std::string_view text(AText);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  const std::size_t percent = text.find('%');
  const std::string address(text.substr(0, percent));
  in6_addr parsed{};
  if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return false;
  std::uint32_t scope = 0;
  if (percent != std::string_view::npos) {
    const std::string zone(text.substr(percent + 1));
    // A zone is an interface: by name, or by index as the kernel numbers them.
    const bool numeric = !zone.empty() && zone.size() <= 9 && zone.find_first_not_of("0123456789") == std::string::npos;
    scope = numeric ? std::uint32_t(std::stoul(zone)) : (zone.empty() ? 0 : if_nametoindex(zone.c_str()));
    if (scope == 0) return false;
  }
  VAddress = parsed;
  VScope = scope;
  return true;
}

std::string TIdStack::IPv6Text(const in6_addr& AAddress, std::uint32_t AScope) {
  std::string text = IdIPv6Text(AAddress.s6_addr);
  if (AScope == 0) return text;
  char name[IF_NAMESIZE] = {};
  return text + '%' + (if_indextoname(AScope, name) != nullptr ? std::string(name) : std::to_string(AScope));
}

std::string TIdStack::LookupErrorText(int ALookupError) {
  if (ALookupError == EAI_NONAME || ALookupError == EAI_NODATA) return "Host not found.";
  return ::gai_strerror(ALookupError);
}

std::string TIdStack::ResolveHost(const std::string& AHost, TIdIPVersion AIPVersion) const {
  const int family = FamilyOf(AIPVersion);
  const auto notFound = [] { return EIdSocketError(EAI_NONAME, LookupErrorText(EAI_NONAME)); };
  if (strcasecmp(AHost.c_str(), "LOCALHOST") == 0 && AHost.size() == 9) return family == AF_INET ? "127.0.0.1" : "::1";
  std::array<std::uint8_t, 4> dotted{};
  if (family == AF_INET && ParseDottedIPv4(AHost, dotted)) return AHost;
  // The lookup reads a C string: a text with a NUL in it names nothing, and is never cut short.
  if (AHost.empty() || AHost.find('\0') != std::string::npos) throw notFound();
  if (family == AF_INET6) {
    in6_addr address{};
    std::uint32_t scope = 0;
    if (ParseIPv6(AHost, address, scope)) return IPv6Text(address, scope);
  }
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  // International domain names go to the lookup in their ASCII form, as a desktop user expects.
  hints.ai_flags = AI_IDN;
  addrinfo* found = nullptr;
  const int result = ::getaddrinfo(AHost.c_str(), nullptr, &hints, &found);
  if (result != 0) throw EIdSocketError(result, LookupErrorText(result));
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  for (const addrinfo* item = found; item != nullptr; item = item->ai_next) {
    if (item->ai_family == AF_INET && family == AF_INET)
      return AddressText(AF_INET, &reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr);
    if (item->ai_family == AF_INET6 && family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(item->ai_addr);
      return IPv6Text(address->sin6_addr, address->sin6_scope_id);
    }
  }
  throw notFound();
}

int TIdStack::ReceiveMsg(TIdSocketHandle& ASocket, TIdBytes& VBuffer, TIdPacketInfo& APkt) const {
  if (ASocket.IsDatagramIcmp()) return ASocket.ReceiveDatagramIcmp(VBuffer, APkt);
  TReceived received;
  if (ReceiveMessage(ASocket.Handle(), 0, VBuffer.data(), VBuffer.size(), received, false) !=
      TReceiveOutcome::Received)
    return TIdSocketHandle::kNothingReceived;
  std::string sender;
  std::uint16_t port = 0;
  TIdIPVersion version = Id_IPv4;
  DescribeAddress(received.Name, sender, port, version);
  if (version == Id_IPv6) NoteIPv6Message(received, received.Name, APkt);
  else APkt.Reset();
  APkt.SetSourceIP(sender);
  APkt.SetSourcePort(port);
  APkt.SetSourceIPVersion(version);
  APkt.SetReceiveTimeNs(received.ReceiveTimeNs);
  if (received.HasDestination) {
    APkt.SetDestIP(AddressText(AF_INET6, received.Destination.data()));
    APkt.SetDestIF(received.DestinationIF);
    APkt.SetDestIPVersion(Id_IPv6);
  }
  if (received.HopLimit >= 0) APkt.SetTTL(std::uint8_t(received.HopLimit));
  return int(received.Length);
}

int TIdStack::ReceiveIPv6(TIdSocketHandle& ASocket, TIdBytes& VBuffer, TIdPacketInfo& APkt) const {
  if (ASocket.IsDatagramIcmp()) return ASocket.ReceiveDatagramIcmpStamped(VBuffer, APkt);
  TReceived received;
  if (ReceiveMessage(ASocket.Handle(), 0, VBuffer.data(), VBuffer.size(), received, false) !=
          TReceiveOutcome::Received ||
      received.Name.ss_family != AF_INET6)
    return TIdSocketHandle::kNothingReceived;
  NoteIPv6Message(received, received.Name, APkt);
  return int(received.Length);
}

int TIdStack::ReceiveStampedIPv4(TIdSocketHandle& ASocket, TIdBytes& VBuffer, TIdPacketInfo& APkt) const {
  if (ASocket.IsDatagramIcmp()) return ASocket.ReceiveDatagramIcmpStamped(VBuffer, APkt);
  std::size_t length = 0;
  std::int64_t stampNs = 0;
  if (ReceiveStamped(ASocket.Handle(), VBuffer.data(), VBuffer.size(), length, stampNs) != TReceiveOutcome::Received)
    return TIdSocketHandle::kNothingReceived;
  APkt.SetReceiveTimeNs(stampNs);
  return int(length);
}

std::string TIdStack::SourceAddressFor(const std::string& ADest, TIdIPVersion AIPVersion) const {
  sockaddr_storage dest{};
  socklen_t destLength = 0;
  // Connecting a UDP socket sends nothing; it only chooses the route and the source address.
  if (!MakeSocketAddress(ADest, 9, AIPVersion, dest, destLength)) return {};
  TSocketGuard probe(::socket(dest.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (probe.Get() < 0 || ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&dest), destLength) != 0) return {};
  sockaddr_storage local{};
  socklen_t localLength = sizeof local;
  if (::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return {};
  std::string text;
  std::uint16_t port = 0;
  TIdIPVersion version = Id_IPv4;
  DescribeAddress(local, text, port, version);
  return text;
}
