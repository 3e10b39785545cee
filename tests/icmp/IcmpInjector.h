// A stand-in for other hosts on loopback: raw sockets that see every echo request sent there
// and send crafted ICMP datagrams back from chosen loopback addresses. Opened while the test
// still holds CAP_NET_RAW; the client under test may run without it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "IcmpPackets.h"

namespace IcmpInjector {

using IcmpPackets::Address4;
using IcmpPackets::Address6;

inline int OpenRaw(int AFamily, int AProtocol) {
  const int handle = ::socket(AFamily, SOCK_RAW | SOCK_CLOEXEC, AProtocol);
  if (handle < 0) throw std::runtime_error("injector: raw socket refused");
  return handle;
}

// Reads datagrams from AHandle for at most ALimitMs until AAccept takes one; false on time-out.
template <class TAccept>
bool AwaitDatagram(int AHandle, int ALimitMs, TIdBytes& VDatagram, TAccept AAccept) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALimitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd item{AHandle, POLLIN, 0};
    if (::poll(&item, 1, int(left.count())) <= 0) continue;
    VDatagram.assign(65536, 0);
    const ssize_t count = ::recv(AHandle, VDatagram.data(), VDatagram.size(), MSG_DONTWAIT);
    if (count <= 0) continue;
    VDatagram.resize(std::size_t(count));
    if (AAccept(VDatagram)) return true;
  }
}

class Injector4 {
 public:
  // ASources: the loopback addresses it may send from.
  explicit Injector4(std::initializer_list<Address4> ASources) : FSniffer(OpenRaw(AF_INET, IPPROTO_ICMP)) {
    for (const Address4& source : ASources) {
      const int handle = OpenRaw(AF_INET, IPPROTO_ICMP);
      const sockaddr_in local = Address(source);
      if (::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("injector: cannot bind");
      FSenders[source] = handle;
    }
  }
  ~Injector4() {
    ::close(FSniffer);
    for (const auto& sender : FSenders) ::close(sender.second);
  }
  Injector4(const Injector4&) = delete;
  Injector4& operator=(const Injector4&) = delete;

  // The first echo request to ATarget (with identifier AIdentifier, unless negative) seen
  // within ALimitMs, as the whole IPv4 datagram.
  bool AwaitRequest(const Address4& ATarget, TIdBytes& VDatagram, int ALimitMs = 5000, int AIdentifier = -1) {
    return AwaitDatagram(FSniffer, ALimitMs, VDatagram, [&](const TIdBytes& ADatagram) {
      const std::size_t header = (ADatagram[0] & 0x0Fu) * 4;
      return ADatagram.size() >= header + 8 && ADatagram[header] == 8 &&
             std::equal(ATarget.begin(), ATarget.end(), ADatagram.begin() + 16) &&
             (AIdentifier < 0 || IdWire::Get16(&ADatagram[header + 4]) == AIdentifier);
    });
  }

  // Sends the ICMP message AIcmp (its checksum filled here) from ASource to ADest.
  void Send(const Address4& ASource, const Address4& ADest, TIdBytes AIcmp, int ATTL = 64,
            const TIdBytes& AOptions = {}) {
    const int handle = FSenders.at(ASource);
    IdPutChecksum(&AIcmp[2], 0);
    IdPutChecksum(&AIcmp[2], IdInternetChecksum(AIcmp.data(), AIcmp.size()));
    ::setsockopt(handle, IPPROTO_IP, IP_TTL, &ATTL, sizeof ATTL);
    ::setsockopt(handle, IPPROTO_IP, IP_OPTIONS, AOptions.empty() ? nullptr : AOptions.data(),
                 socklen_t(AOptions.size()));
    const sockaddr_in dest = Address(ADest);
    ::sendto(handle, AIcmp.data(), AIcmp.size(), 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
  }

 private:
  static sockaddr_in Address(const Address4& AAddress) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    std::memcpy(&address.sin_addr, AAddress.data(), 4);
    return address;
  }

  int FSniffer;
  std::map<Address4, int> FSenders;
};

// Sees our echo requests and answers them from ::1 (the kernel fills the checksum), or from any
// address of this machine; with net.ipv6.ip_nonlocal_bind, also from those of a local route.
class Injector6 {
 public:
  Injector6() : FSocket(OpenRaw(AF_INET6, IPPROTO_ICMPV6)) {
    const int on = 1;
    ::setsockopt(FSocket, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
  }
  ~Injector6() { ::close(FSocket); }
  Injector6(const Injector6&) = delete;
  Injector6& operator=(const Injector6&) = delete;

  // The first echo request seen within ALimitMs, as its ICMPv6 message.
  bool AwaitRequest(TIdBytes& VMessage, int ALimitMs = 5000) {
    return AwaitDatagram(FSocket, ALimitMs, VMessage,
                         [](const TIdBytes& AMessage) { return AMessage.size() >= 8 && AMessage[0] == 128; });
  }

  // The first echo request to ATarget seen within ALimitMs, as its ICMPv6 message.
  bool AwaitRequest(const Address6& ATarget, TIdBytes& VMessage, int ALimitMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALimitMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd item{FSocket, POLLIN, 0};
      if (::poll(&item, 1, int(left.count())) <= 0) continue;
      VMessage.assign(65536, 0);
      alignas(cmsghdr) std::uint8_t control[256];
      iovec vector{VMessage.data(), VMessage.size()};
      msghdr message{};
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t count = ::recvmsg(FSocket, &message, MSG_DONTWAIT);
      if (count < 8 || VMessage[0] != 128) continue;
      VMessage.resize(std::size_t(count));
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IPV6 || c->cmsg_type != IPV6_PKTINFO) continue;
        in6_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        if (std::memcmp(&info.ipi6_addr, ATarget.data(), 16) == 0) return true;
      }
    }
  }

  void Send(const TIdBytes& AMessage, int AHopLimit = 64) {
    const Address6 loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    Send(loopback, loopback, AMessage, AHopLimit);
  }

  // Sends AMessage from ASource to ADest.
  void Send(const Address6& ASource, const Address6& ADest, const TIdBytes& AMessage, int AHopLimit = 64) {
    ::setsockopt(FSocket, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &AHopLimit, sizeof AHopLimit);
    sockaddr_in6 dest{};
    dest.sin6_family = AF_INET6;
    std::memcpy(&dest.sin6_addr, ADest.data(), 16);
    in6_pktinfo source{};
    std::memcpy(&source.ipi6_addr, ASource.data(), 16);
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof source)] = {};
    iovec vector{const_cast<std::uint8_t*>(AMessage.data()), AMessage.size()};
    msghdr message{};
    message.msg_name = &dest;
    message.msg_namelen = sizeof dest;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof source);
    std::memcpy(CMSG_DATA(c), &source, sizeof source);
    ::sendmsg(FSocket, &message, 0);
  }

 private:
  int FSocket;
};

}  // namespace IcmpInjector
