// The socket layer beneath the raw socket endpoint: the process-wide TIdStack (registration,
// name resolution, message receive), the socket handle TIdSocketHandle that owns one socket
// of the operating system, and the tick counter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "IdException.h"
#include "IdStruct.h"

enum TIdIPVersion : std::uint8_t { Id_IPv4 = 0, Id_IPv6 = 1 };

using TIdAddress6 = std::array<std::uint8_t, 16>;  // an IPv6 address, wire order

// A socket address made once from an address text, for a sender that sends to it often.
struct TIdSocketAddress {
  union {
    sockaddr Any;
    sockaddr_in IPv4;
    sockaddr_in6 IPv6;
  } Storage{};
  socklen_t Length = 0;

  // False, with VAddress emptied, when AIP is not an address of AIPVersion.
  static bool Make(const std::string& AIP, std::uint16_t APort, TIdIPVersion AIPVersion, TIdSocketAddress& VAddress);
  TIdIPVersion IPVersion() const { return Storage.Any.sa_family == AF_INET6 ? Id_IPv6 : Id_IPv4; }
};

// Milliseconds of CLOCK_MONOTONIC.
std::uint64_t TickCount64();
// Milliseconds from AStart to ANow: (ANow - AStart) modulo 2^64, reduced to its low 32 bits.
std::uint32_t TicksBetween(std::uint64_t AStart, std::uint64_t ANow);
inline std::uint32_t TicksElapsed(std::uint64_t AStart) { return TicksBetween(AStart, TickCount64()); }

// What is known of the last datagram read.
class TIdPacketInfo {
 public:
  void Reset();

  const std::string& SourceIP() const { return FSourceIP; }
  void SetSourceIP(const std::string& Value) { FSourceIP = Value; }
  std::uint16_t SourcePort() const { return FSourcePort; }
  void SetSourcePort(std::uint16_t Value) { FSourcePort = Value; }
  std::uint32_t SourceIF() const { return FSourceIF; }
  void SetSourceIF(std::uint32_t Value) { FSourceIF = Value; }
  TIdIPVersion SourceIPVersion() const { return FSourceIPVersion; }
  void SetSourceIPVersion(TIdIPVersion Value) { FSourceIPVersion = Value; }
  const std::string& DestIP() const { return FDestIP; }
  void SetDestIP(const std::string& Value) { FDestIP = Value; }
  std::uint16_t DestPort() const { return FDestPort; }
  void SetDestPort(std::uint16_t Value) { FDestPort = Value; }
  std::uint32_t DestIF() const { return FDestIF; }
  void SetDestIF(std::uint32_t Value) { FDestIF = Value; }
  TIdIPVersion DestIPVersion() const { return FDestIPVersion; }
  void SetDestIPVersion(TIdIPVersion Value) { FDestIPVersion = Value; }
  std::uint8_t TTL() const { return FTTL; }
  void SetTTL(std::uint8_t Value) { FTTL = Value; }
  // When the kernel received the datagram, in CLOCK_REALTIME nanoseconds; 0 when the socket
  // does not report it (SO_TIMESTAMPNS not set).
  std::int64_t ReceiveTimeNs() const { return FReceiveTimeNs; }
  void SetReceiveTimeNs(std::int64_t Value) { FReceiveTimeNs = Value; }
  // An IPv6 datagram's sender as the kernel gave it, with its scope (the interface, for a
  // link-local sender; else 0), and its addressee when reported: set by every IPv6 receive, so
  // that a reader of many datagrams matches on them without making the texts above.
  const TIdAddress6& Source6() const { return FSource6; }
  std::uint32_t SourceScope() const { return FSourceScope; }
  void SetSource6(const TIdAddress6& AAddress, std::uint32_t AScope) {
    FSource6 = AAddress;
    FSourceScope = AScope;
  }
  const TIdAddress6& Dest6() const { return FDest6; }
  bool HasDest6() const { return FHasDest6; }
  void SetDest6(const TIdAddress6& AAddress) {
    FDest6 = AAddress;
    FHasDest6 = true;
  }

 private:
  std::string FSourceIP;
  std::uint16_t FSourcePort = 0;
  std::uint32_t FSourceIF = 0;
  TIdIPVersion FSourceIPVersion = Id_IPv4;
  std::string FDestIP;
  std::uint16_t FDestPort = 0;
  std::uint32_t FDestIF = 0;
  TIdIPVersion FDestIPVersion = Id_IPv4;
  std::uint8_t FTTL = 0;
  std::int64_t FReceiveTimeNs = 0;
  TIdAddress6 FSource6{};
  std::uint32_t FSourceScope = 0;
  TIdAddress6 FDest6{};
  bool FHasDest6 = false;
};

// Owns at most one socket of the operating system, closed by CloseSocket or when the handle dies.
//
// A raw ICMP socket needs CAP_NET_RAW. Without it, AllocateSocket opens the kernel's
// unprivileged ICMP socket instead (allowed by net.ipv4.ping_group_range) and the receive
// operations turn what that socket hands over into what a raw socket would have delivered:
// IPv4 datagrams with their header, the echo identifier as it was sent, and ICMP errors as
// datagrams (see IdPingSocket.h).
class TIdSocketHandle {
 public:
  // A receive that found nothing to hand over although the socket was readable.
  static constexpr int kNothingReceived = -1;

  TIdSocketHandle() = default;
  ~TIdSocketHandle() { CloseSocket(); }
  TIdSocketHandle(const TIdSocketHandle&) = delete;
  TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

  bool HandleAllocated() const { return FHandle.load() >= 0; }
  int Handle() const { return FHandle.load(); }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  // Raises EIdCannotSetIPVersionWhenConnected when another version is set while a socket is held.
  void SetIPVersion(TIdIPVersion AValue);
  // Whether the socket held is the kernel's unprivileged ICMP socket standing in for a raw one.
  bool IsDatagramIcmp() const { return FDatagramIcmp; }

  // Closes any socket held, then opens one of the handle's IP version. A raw ICMP or ICMPv6
  // socket that the system refuses for lack of privilege is replaced by the unprivileged one;
  // when that is refused too, the socket error says how to grant either.
  void AllocateSocket(int ASocketType, int AProtocol);
  void SetSockOpt(int ALevel, int AOptName, int AOptVal);
  // The time to live (IPv4) or unicast hop limit (IPv6) of every datagram sent.
  void SetTTL(int AValue);
  // The same, set on the open socket once (a system call) rather than sent with every datagram:
  // for a socket that sends many. Holds until the socket is closed.
  void SetSocketTTL(int AValue);
  // Waits at most AMSec milliseconds for the socket to become readable; -1 and -2 wait without
  // limit (so does any other negative value).
  bool Readable(std::int32_t AMSec);
  // Reads one datagram into VBuffer (at most its length) without waiting, and reports its
  // sender. Answers the byte count, or kNothingReceived.
  int RecvFrom(TIdBytes& VBuffer, std::string& VIP, std::uint16_t& VPort, TIdIPVersion& VIPVersion);
  // Reads one message of the unprivileged ICMP socket as RecvFrom does, describing it in VPkt.
  int ReceiveDatagramIcmp(TIdBytes& VBuffer, TIdPacketInfo& VPkt);
  // The same with VPkt holding the kernel's receive stamp alone, for an IPv4 reader that finds
  // the rest in the datagram's header; for IPv6 also the addresses as bytes and the hop limit,
  // without their texts.
  int ReceiveDatagramIcmpStamped(TIdBytes& VBuffer, TIdPacketInfo& VPkt);
  // A request's transmit stamp from the error queue (SO_TIMESTAMPING with OPT_ID): the number
  // the kernel gave its send, and when it left, CLOCK_REALTIME nanoseconds.
  struct TTransmitStamp {
    std::uint32_t Key;
    std::int64_t RealtimeNs;
  };
  // For the unprivileged socket of a sender that asked for transmit stamps: the receive
  // operations read the error queue before the plain one, keeping the stamps met there in
  // TransmitStamps (until the caller takes them), so that a request's stamp is in before its
  // answer is handed over. ICMP errors come as before.
  void SetErrorQueueFirst(bool AValue) { FErrorQueueFirst = AValue; }
  std::vector<TTransmitStamp>& TransmitStamps() { return FTransmitStamps; }
  // Sends the whole of ABuffer as one datagram to the address text AIP.
  void SendTo(const std::string& AIP, std::uint16_t APort, TIdIPVersion AIPVersion, const TIdBytes& ABuffer);
  void SendTo(const TIdSocketAddress& AAddress, const TIdBytes& ABuffer);
  // Forgets and closes the socket held, if any.
  void CloseSocket() noexcept;

 private:
  void OpenDatagramIcmp(int AFamily, int AProtocol, int ARawError);
  // ADescribe: VPkt described in full, else given the receive stamp alone.
  int ReadDatagramIcmp(TIdBytes& VBuffer, TIdPacketInfo& VPkt, bool ADescribe);
  void NoteSentIdentifier(const TIdBytes& ABuffer);
  // One datagram, retried on EINTR; the system call's answer.
  ssize_t SendPlain(const TIdSocketAddress& AAddress, const TIdBytes& ABuffer) const;
  ssize_t SendWithTTL(const TIdSocketAddress& AAddress, const TIdBytes& ABuffer, bool AIPv4) const;

  std::atomic<int> FHandle{-1};
  TIdIPVersion FIPVersion = Id_IPv4;
  bool FDatagramIcmp = false;
  std::uint8_t FTTL = 0;
  bool FTTLOnSocket = false;  // FTTL set on the socket: no control message per datagram
  // Identifier the last echo request was sent with, and the one the kernel put in its place.
  std::uint16_t FSentIdentifier = 0;
  std::uint16_t FKernelIdentifier = 0;
  TIdBytes FScratch;
  bool FErrorQueueFirst = false;
  std::vector<TTransmitStamp> FTransmitStamps;
};

// The process-wide socket layer. It exists while at least one TIdComponent does.
class TIdStack {
 public:
  static void IncUsage();
  static void DecUsage();
  static int UsageCount();
  // The socket layer; only valid while a component is registered.
  static TIdStack& Instance();

  // The address text for AHost: "LOCALHOST" in any case is the loopback address; an IPv4 text
  // of four dot-separated whole numbers 0..255 (blanks around them allowed) is returned as it
  // is; an IPv6 address text in its canonical form; anything else is looked up.
  // A failed lookup raises the socket error of the lookup.
  std::string ResolveHost(const std::string& AHost, TIdIPVersion AIPVersion) const;
  // Reads one datagram with its sender, destination and hop limit into VBuffer and APkt.
  // Answers the byte count, or TIdSocketHandle::kNothingReceived.
  int ReceiveMsg(TIdSocketHandle& ASocket, TIdBytes& VBuffer, TIdPacketInfo& APkt) const;
  // The same bytes as ReceiveMsg for an IPv4 socket, with APkt holding only the kernel's receive
  // stamp (0 when none came): for a reader that finds the rest in the datagram's header.
  int ReceiveStampedIPv4(TIdSocketHandle& ASocket, TIdBytes& VBuffer, TIdPacketInfo& APkt) const;
  // The same bytes as ReceiveMsg for an IPv6 socket, with APkt holding the addresses as bytes
  // (Source6, Dest6), the hop limit, the receiving interface and the receive stamp, but no
  // address text: for a reader of many answers that makes text only for what it keeps.
  int ReceiveIPv6(TIdSocketHandle& ASocket, TIdBytes& VBuffer, TIdPacketInfo& APkt) const;
  // The address the system sends from toward the address text ADest; empty when there is no route.
  std::string SourceAddressFor(const std::string& ADest, TIdIPVersion AIPVersion) const;

  // Reads AText as four dot-separated whole numbers 0..255, each with blanks allowed around it.
  static bool ParseDottedIPv4(const std::string& AText, std::array<std::uint8_t, 4>& VAddress);
  // Reads AText as an IPv6 address in any of its text forms, optionally in brackets
  // ([fd77::11]) and with a zone after '%' (fe80::1%eth0: an interface name or index) that
  // VScope receives as an interface index (0 without a zone). False for anything else, an
  // interface this machine does not have included.
  static bool ParseIPv6(const std::string& AText, in6_addr& VAddress, std::uint32_t& VScope);
  // The compressed text of an IPv6 address, with its zone as an interface name when AScope is set.
  static std::string IPv6Text(const in6_addr& AAddress, std::uint32_t AScope);
  // The description that the socket error of a failed lookup (getaddrinfo's result) carries.
  static std::string LookupErrorText(int ALookupError);

 private:
  TIdStack() = default;
};

// Base of every component of the engine: holds one registration with the socket layer from
// construction to destruction.
class TIdComponent {
 public:
  TIdComponent() { TIdStack::IncUsage(); }
  virtual ~TIdComponent() { TIdStack::DecUsage(); }
  TIdComponent(const TIdComponent&) = delete;
  TIdComponent& operator=(const TIdComponent&) = delete;
};
