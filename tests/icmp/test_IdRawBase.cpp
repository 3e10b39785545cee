// The socket layer and the raw socket endpoint: name resolution rules, error texts, the
// registration count, the socket handle, and whole datagrams over loopback.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <array>
#include <string>

#include "IdRawClient.h"
#include "PrivateNetns.h"

namespace {

constexpr int kTestProtocol = 253;  // reserved for experiments (RFC 3692): nothing else on loopback uses it

std::string ResolveOrError(const std::string& AHost, TIdIPVersion AVersion) {
  TIdComponent registration;
  try {
    return TIdStack::Instance().ResolveHost(AHost, AVersion);
  } catch (const EIdSocketError& error) {
    return "error " + std::to_string(error.LastError()) + ": " + error.what();
  }
}

TEST(IdStack, ResolveHostFollowsItsRules) {
  const std::string notFound = "error " + std::to_string(EAI_NONAME) + ": Socket Error # " +
                               std::to_string(EAI_NONAME) + "\r\nHost not found.";
  const struct {
    std::string host;
    TIdIPVersion version;
    std::string expected;
  } cases[] = {
      {"localhost", Id_IPv4, "127.0.0.1"},
      {"LocalHost", Id_IPv4, "127.0.0.1"},
      {"LOCALHOST", Id_IPv4, "127.0.0.1"},
      {"10.0.0.5", Id_IPv4, "10.0.0.5"},
      {" 10 . 0.0 .5\t", Id_IPv4, " 10 . 0.0 .5\t"},  // returned as it is, used as 10.0.0.5
      {"010.000.000.005", Id_IPv4, "010.000.000.005"},
      {"127.1", Id_IPv4, "127.0.0.1"},  // not four fields: looked up (a numeric form the lookup knows)
      {"localhost", Id_IPv6, "::1"},
      {"0:0:0::1", Id_IPv6, "::1"},
      {"FD77:0:0::11", Id_IPv6, "fd77::11"},
      {"::FFFF:127.0.0.1", Id_IPv6, "::ffff:127.0.0.1"},
      // A name is a C string to the lookup: one with a NUL in it is never cut short.
      {"", Id_IPv4, notFound},
      {std::string("127.0.0.1\0.evil.example", 23), Id_IPv4, notFound},
      {std::string("localhost\0", 10), Id_IPv4, notFound},
      {std::string("::1\0x", 5), Id_IPv6, notFound},
      {"", Id_IPv6, notFound},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveOrError(c.host, c.version), c.expected) << "[" << c.host << "]";
}

TEST(IdStack, DottedIPv4IsFourWholeNumbersUpTo255) {
  const struct {
    std::string text;
    bool dotted;
    std::array<std::uint8_t, 4> address;
  } cases[] = {
      {"10.0.0.5", true, {10, 0, 0, 5}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {" 1 .\t2. 3 .4 ", true, {1, 2, 3, 4}},
      {"0001.2.3.4", true, {1, 2, 3, 4}},
      {"10.0.0.256", false, {}},
      {"10.0.0", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1..3.4", false, {}},
      {"1.2.3.", false, {}},
      {"1.2. .4", false, {}},
      {"a.b.c.d", false, {}},
      {"+1.2.3.4", false, {}},
      {"1.2.3.-4", false, {}},
      {"0x7f.0.0.1", false, {}},
      {"99999999999999999999.1.1.1", false, {}},
      {std::string("1.2.3.4\0", 8), false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 4> address{9, 9, 9, 9};
    EXPECT_EQ(TIdStack::ParseDottedIPv4(c.text, address), c.dotted) << "[" << c.text << "]";
    if (c.dotted) {
      EXPECT_EQ(address, c.address) << "[" << c.text << "]";
    }
  }
}

// Brackets and a zone (an interface by name or index) are part of how IPv6 addresses are
// written; the zone becomes the socket address's scope, and the compressed text keeps it.
TEST(IdStack, IPv6IsReadInEveryTextFormWithItsZone) {
  const std::uint32_t lo = if_nametoindex("lo");
  ASSERT_NE(lo, 0u);
  const std::string loIndex = std::to_string(lo);
  const struct {
    std::string text;
    bool read;
    const char* compressed;
    std::uint32_t scope;
  } cases[] = {
      {"fd77::11", true, "fd77::11", 0},
      {"FD77:0:0::11", true, "fd77::11", 0},
      {"fd77:0000:0000:0000:0000:0000:0000:0011", true, "fd77::11", 0},
      {"[fd77::11]", true, "fd77::11", 0},
      {"::1", true, "::1", 0},
      {"fe80::1%lo", true, "fe80::1%lo", lo},
      {"fe80::1%" + loIndex, true, "fe80::1%lo", lo},
      {"[fe80::1%lo]", true, "fe80::1%lo", lo},
      {"::ffff:10.0.0.1", true, "::ffff:10.0.0.1", 0},
      {"fe80::1%", false, "", 0},
      {"fe80::1%nosuch0", false, "", 0},
      {"fe80::1%0", false, "", 0},
      {"[fd77::11", false, "", 0},
      {"fd77::11]", false, "", 0},
      {"[[fd77::11]]", false, "", 0},
      {"fd77:::11", false, "", 0},
      {"fd77::11::1", false, "", 0},
      {"fd77::g", false, "", 0},
      {"10.0.0.1", false, "", 0},
      {"printer.lan", false, "", 0},
      {std::string("::1\0", 4), false, "", 0},
      {"", false, "", 0},
      {"[]", false, "", 0},
  };
  for (const auto& c : cases) {
    in6_addr address{};
    std::uint32_t scope = 77;
    ASSERT_EQ(TIdStack::ParseIPv6(c.text, address, scope), c.read) << "[" << c.text << "]";
    TIdSocketAddress socketAddress;
    EXPECT_EQ(TIdSocketAddress::Make(c.text, 7, Id_IPv6, socketAddress), c.read) << "[" << c.text << "]";
    if (!c.read) continue;
    EXPECT_EQ(scope, c.scope) << "[" << c.text << "]";
    EXPECT_EQ(TIdStack::IPv6Text(address, scope), c.compressed) << "[" << c.text << "]";
    EXPECT_EQ(socketAddress.Storage.IPv6.sin6_scope_id, c.scope) << "[" << c.text << "]";
    EXPECT_EQ(socketAddress.IPVersion(), Id_IPv6) << "[" << c.text << "]";
  }
}

TEST(IdStack, LookupErrorsAreDescribed) {
  EXPECT_EQ(TIdStack::LookupErrorText(EAI_NONAME), "Host not found.");
  EXPECT_EQ(TIdStack::LookupErrorText(EAI_NODATA), "Host not found.");
  EXPECT_EQ(TIdStack::LookupErrorText(EAI_AGAIN), gai_strerror(EAI_AGAIN));
}

TEST(IdStack, RegistrationCountFollowsTheComponents) {
  const int before = TIdStack::UsageCount();
  {
    TIdRawClient first;
    TIdRawClient second;
    EXPECT_EQ(TIdStack::UsageCount(), before + 2);
  }
  EXPECT_EQ(TIdStack::UsageCount(), before);
}

TEST(IdException, SocketErrorsCarryTheirNumberAndDescription) {
  try {
    RaiseSocketError(ECONNREFUSED);
  } catch (const EIdNotASocket&) {
    ADD_FAILURE() << "not a socket error";
  } catch (const EIdSocketError& error) {
    EXPECT_EQ(error.LastError(), ECONNREFUSED);
    EXPECT_STREQ(error.what(), "Socket Error # 111\r\nConnection refused");
  }
  EXPECT_THROW(RaiseSocketError(ENOTSOCK), EIdNotASocket);
  EXPECT_STREQ(EIdPackageSizeTooBig().what(), "Package Size Too Big.");
  EXPECT_STREQ(EIdNotAllBytesSent().what(), "Not all bytes sent.");
  EXPECT_STREQ(EIdIPVersionUnsupported().what(), "The requested IPVersion / Address family is not supported.");
  EXPECT_STREQ(EIdCannotSetIPVersionWhenConnected().what(), "Cannot change IPVersion when connected");
}

// A UDP socket serves for the handle's own rules: no privilege needed, loopback only.
TEST(IdSocketHandle, IPVersionChangesOnlyWhileNoSocketIsHeld) {
  TIdSocketHandle handle;
  handle.AllocateSocket(SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_NO_THROW(handle.SetIPVersion(Id_IPv4));
  EXPECT_THROW(handle.SetIPVersion(Id_IPv6), EIdCannotSetIPVersionWhenConnected);
  handle.CloseSocket();
  EXPECT_FALSE(handle.HandleAllocated());
  handle.SetIPVersion(Id_IPv6);
  handle.AllocateSocket(SOCK_DGRAM, IPPROTO_UDP);
  int family = 0;
  socklen_t length = sizeof family;
  ::getsockopt(handle.Handle(), SOL_SOCKET, SO_DOMAIN, &family, &length);
  EXPECT_EQ(family, AF_INET6);
}

TEST(IdSocketHandle, SendingFailuresRaiseTheirOwnExceptions) {
  TIdSocketHandle handle;
  handle.AllocateSocket(SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_THROW(handle.SendTo("127.0.0.1", 9, Id_IPv4, TIdBytes(70000, 0)), EIdPackageSizeTooBig);
  EXPECT_THROW(handle.SendTo("no address", 9, Id_IPv4, TIdBytes(1, 0)), EIdSocketError);
}

// The time to live that datagrams from AHandle arrive with at a UDP socket of the test's own.
int ArrivingTimeToLive(TIdSocketHandle& AHandle) {
  const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  const int on = 1;
  if (receiver < 0 || ::bind(receiver, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(receiver, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      ::setsockopt(receiver, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0)
    return -1;
  AHandle.SendTo("127.0.0.1", ntohs(local.sin_port), Id_IPv4, TIdBytes{1});
  std::uint8_t data[4];
  alignas(cmsghdr) std::uint8_t control[64];
  iovec item{data, sizeof data};
  msghdr message{};
  message.msg_iov = &item;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  int ttl = -1;
  if (::recvmsg(receiver, &message, 0) >= 0)
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
  ::close(receiver);
  return ttl;
}

int SocketOption(const TIdSocketHandle& AHandle, int ALevel, int AName) {
  int value = -1;
  socklen_t length = sizeof value;
  ::getsockopt(AHandle.Handle(), ALevel, AName, &value, &length);
  return value;
}

// Set on the socket, the time to live needs no control message per datagram; a socket opened
// anew has the system's default, so the handle's value goes with each datagram again.
TEST(IdSocketHandle, TimeToLiveSetOnTheSocketHoldsUntilItIsClosed) {
  TIdSocketHandle handle;
  handle.AllocateSocket(SOCK_DGRAM, IPPROTO_UDP);
  const int systemDefault = SocketOption(handle, IPPROTO_IP, IP_TTL);
  handle.SetSocketTTL(7);
  EXPECT_EQ(SocketOption(handle, IPPROTO_IP, IP_TTL), 7);
  EXPECT_EQ(ArrivingTimeToLive(handle), 7);
  handle.AllocateSocket(SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_EQ(SocketOption(handle, IPPROTO_IP, IP_TTL), systemDefault);
  EXPECT_EQ(ArrivingTimeToLive(handle), 7);  // in a control message
  for (const int bad : {0, 256, -1}) EXPECT_THROW(handle.SetSocketTTL(bad), EIdSocketError) << bad;

  TIdSocketHandle handle6;
  handle6.SetIPVersion(Id_IPv6);
  handle6.AllocateSocket(SOCK_DGRAM, IPPROTO_UDP);
  handle6.SetSocketTTL(9);
  EXPECT_EQ(SocketOption(handle6, IPPROTO_IPV6, IPV6_UNICAST_HOPS), 9);
}

TEST(IdSocketHandle, ReadableWaitsForADatagram) {
  TIdSocketHandle handle;
  handle.AllocateSocket(SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(handle.Handle(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t length = sizeof local;
  ::getsockname(handle.Handle(), reinterpret_cast<sockaddr*>(&local), &length);
  EXPECT_FALSE(handle.Readable(0));
  EXPECT_FALSE(handle.Readable(20));
  handle.SendTo("127.0.0.1", ntohs(local.sin_port), Id_IPv4, TIdBytes{1, 2, 3});
  EXPECT_TRUE(handle.Readable(-1));  // without limit, but something is waiting
  TIdBytes buffer(2);
  std::string sender;
  std::uint16_t port = 0;
  TIdIPVersion version = Id_IPv6;
  EXPECT_EQ(handle.RecvFrom(buffer, sender, port, version), 2);  // cut to the buffer
  EXPECT_EQ(buffer, (TIdBytes{1, 2}));
  EXPECT_EQ(sender, "127.0.0.1");
  EXPECT_EQ(port, ntohs(local.sin_port));
  EXPECT_EQ(version, Id_IPv4);
  EXPECT_EQ(handle.RecvFrom(buffer, sender, port, version), TIdSocketHandle::kNothingReceived);
}

// ---------------------------------------------------------------------------- the endpoint

class TestEndpoint : public TIdRawClient {
 public:
  using TIdRawBase::CloseBinding;
  using TIdRawBase::PacketInfo;
};

int SocketOption(int AHandle, int ALevel, int AOption) {
  int value = -1;
  socklen_t length = sizeof value;
  ::getsockopt(AHandle, ALevel, AOption, &value, &length);
  return value;
}

// Other programs may use the same protocol on loopback meanwhile: each test sends to a
// loopback address of this process's own and reads only what was sent there.
std::string OwnLoopbackAddress(int AHost) {
  const unsigned pid = unsigned(::getpid());
  return "127." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF) + "." + std::to_string(AHost);
}

// Reads datagrams until one addressed to ADest (with its IPv4 header) or carrying ACookie
// first (IPv6, without one); 0 when nothing more came within a second.
int ReceiveOwn(TIdRawBase& AEndpoint, TIdBytes& VBuffer, const std::string& ADest, std::uint8_t ACookie = 0) {
  std::array<std::uint8_t, 4> dest{};
  const bool ipv4 = TIdStack::ParseDottedIPv4(ADest, dest);
  for (int datagrams = 0; datagrams < 50; ++datagrams) {
    const int count = AEndpoint.ReceiveBuffer(VBuffer, 1000);
    if (count == 0) return 0;
    if (ipv4 ? count >= 20 && std::equal(dest.begin(), dest.end(), VBuffer.begin() + 16)
             : count >= 1 && VBuffer[0] == ACookie)
      return count;
  }
  return 0;
}

// Whether nothing (of ours) is waiting: foreign datagrams are read past, ours would count.
bool NothingWaiting(TIdRawBase& AEndpoint, TIdBytes& VBuffer, std::int32_t ATimeOut, const std::string& ADest) {
  std::array<std::uint8_t, 4> dest{};
  TIdStack::ParseDottedIPv4(ADest, dest);
  for (int datagrams = 0; datagrams < 50; ++datagrams) {
    const int count = AEndpoint.ReceiveBuffer(VBuffer, ATimeOut);
    if (count == 0) return true;
    if (count >= 20 && std::equal(dest.begin(), dest.end(), VBuffer.begin() + 16)) return false;
  }
  return false;
}

#define SKIP_WITHOUT_RAW_SOCKETS() \
  if (::geteuid() != 0) GTEST_SKIP() << "raw sockets need root (CI runs as root)"

TEST(IdRawBase, NewEndpointHasItsDefaults) {
  TestEndpoint endpoint;
  EXPECT_EQ(endpoint.ReceiveTimeout(), 0);
  EXPECT_EQ(endpoint.Port(), 0);
  EXPECT_EQ(endpoint.Protocol(), 255);
  EXPECT_EQ(endpoint.ProtocolIPv6(), 0);
  EXPECT_EQ(endpoint.IPVersion(), Id_IPv4);
  EXPECT_EQ(endpoint.Host(), "");
}

TEST(IdRawBase, ReceivingIntoAnEmptyBufferOpensNoSocket) {
  const int before = PrivateNetns::OpenDescriptors();
  TestEndpoint endpoint;
  TIdBytes empty;
  EXPECT_EQ(endpoint.ReceiveBuffer(empty, 1000), 0);
  EXPECT_EQ(PrivateNetns::OpenDescriptors(), before);
}

TEST(IdRawBase, SocketIsOpenedWithTheProtocolOfItsVersion) {
  SKIP_WITHOUT_RAW_SOCKETS();
  TestEndpoint fresh;
  EXPECT_EQ(SocketOption(fresh.Binding().Handle(), SOL_SOCKET, SO_PROTOCOL), 255);
  EXPECT_EQ(SocketOption(fresh.Binding().Handle(), SOL_SOCKET, SO_TYPE), SOCK_RAW);
  // The protocol takes effect when the next socket is opened.
  fresh.SetProtocol(kTestProtocol);
  EXPECT_EQ(SocketOption(fresh.Binding().Handle(), SOL_SOCKET, SO_PROTOCOL), 255);
  fresh.CloseBinding();
  EXPECT_EQ(SocketOption(fresh.Binding().Handle(), SOL_SOCKET, SO_PROTOCOL), kTestProtocol);

  TestEndpoint ipv6;
  ipv6.SetIPVersion(Id_IPv6);
  ipv6.SetProtocolIPv6(kTestProtocol);
  EXPECT_EQ(SocketOption(ipv6.Binding().Handle(), SOL_SOCKET, SO_PROTOCOL), kTestProtocol);
  EXPECT_EQ(SocketOption(ipv6.Binding().Handle(), IPPROTO_IPV6, IPV6_RECVPKTINFO), 1);
  EXPECT_EQ(SocketOption(ipv6.Binding().Handle(), IPPROTO_IPV6, IPV6_RECVHOPLIMIT), 1);
}

TEST(IdRawBase, DatagramsTravelWholeAndTheirSenderIsNoted) {
  SKIP_WITHOUT_RAW_SOCKETS();
  TestEndpoint endpoint;
  endpoint.SetProtocol(kTestProtocol);
  const std::string dest = OwnLoopbackAddress(1);
  endpoint.SetHost(dest);
  TIdBytes buffer(100, 0);

  endpoint.Send(TIdBytes{1, 2, 3});
  ASSERT_EQ(ReceiveOwn(endpoint, buffer, dest), 23);  // with the IPv4 header in front
  EXPECT_EQ(buffer[8], 128);  // every datagram leaves with time to live 128
  EXPECT_EQ(buffer[9], kTestProtocol);
  EXPECT_EQ(TIdBytes(buffer.begin() + 20, buffer.begin() + 23), (TIdBytes{1, 2, 3}));
  const TIdPacketInfo& packet = endpoint.PacketInfo();
  EXPECT_EQ(packet.SourceIP(), "127.0.0.1");
  EXPECT_EQ(packet.SourcePort(), 0);
  EXPECT_EQ(packet.SourceIPVersion(), Id_IPv4);
  EXPECT_EQ(packet.DestIPVersion(), Id_IPv4);
  EXPECT_EQ(packet.DestIP(), "");
  EXPECT_EQ(packet.TTL(), 0);

  // An empty array is a datagram of its own; texts go as UTF-8 or one byte per character.
  endpoint.Send(TIdBytes{});
  EXPECT_EQ(ReceiveOwn(endpoint, buffer, dest), 20);
  endpoint.Send("h\xC3\xA9");
  EXPECT_EQ(ReceiveOwn(endpoint, buffer, dest), 23);
  endpoint.Send(dest, 0, "h\xC3\xA9", TIdTextEncoding::EightBit);
  EXPECT_EQ(ReceiveOwn(endpoint, buffer, dest), 22);
  EXPECT_EQ(buffer[21], 0xE9);

  // Nothing waiting: a time-out of 0 looks once, and the packet information stays.
  EXPECT_TRUE(NothingWaiting(endpoint, buffer, 0, dest));
  EXPECT_TRUE(NothingWaiting(endpoint, buffer, -1, dest));  // ReceiveTimeout 0
  EXPECT_EQ(endpoint.PacketInfo().SourceIP(), "127.0.0.1");
}

TEST(IdRawBase, IPVersionChangesOnlyBetweenSockets) {
  SKIP_WITHOUT_RAW_SOCKETS();
  TestEndpoint endpoint;
  endpoint.SetProtocol(kTestProtocol);
  endpoint.SetProtocolIPv6(kTestProtocol);
  endpoint.Send(OwnLoopbackAddress(2), 0, TIdBytes{1});
  EXPECT_THROW(endpoint.SetIPVersion(Id_IPv6), EIdCannotSetIPVersionWhenConnected);
  EXPECT_EQ(endpoint.IPVersion(), Id_IPv4);
  endpoint.CloseBinding();
  endpoint.SetIPVersion(Id_IPv6);

  const std::uint8_t cookie = std::uint8_t(::getpid());
  endpoint.Send("localhost", 0, TIdBytes{cookie, 8});
  TIdBytes buffer(100, 0);
  ASSERT_EQ(ReceiveOwn(endpoint, buffer, "::1", cookie), 2);  // IPv6 datagrams come without their header
  const TIdPacketInfo& packet = endpoint.PacketInfo();
  EXPECT_EQ(packet.SourceIP(), "::1");
  EXPECT_EQ(packet.SourceIPVersion(), Id_IPv6);
  EXPECT_EQ(packet.DestIP(), "::1");
  EXPECT_EQ(packet.DestIPVersion(), Id_IPv6);
  EXPECT_EQ(packet.DestIF(), ::if_nametoindex("lo"));
  EXPECT_EQ(packet.TTL(), 128);  // the hop limit it left with
}

TEST(IdRawBase, NegativeTimeOutTakesReceiveTimeout) {
  SKIP_WITHOUT_RAW_SOCKETS();
  TestEndpoint endpoint;
  endpoint.SetProtocol(kTestProtocol);
  endpoint.SetReceiveTimeout(250);
  TIdBytes buffer(100, 0);
  const std::uint64_t start = TickCount64();
  EXPECT_TRUE(NothingWaiting(endpoint, buffer, -1, OwnLoopbackAddress(3)));
  EXPECT_GE(TicksElapsed(start), 249u);
  // -1 in ReceiveTimeout waits without limit; here something is already waiting.
  endpoint.SetReceiveTimeout(-1);
  endpoint.Send(OwnLoopbackAddress(3), 0, TIdBytes{4});
  std::array<std::uint8_t, 4> dest{};
  TIdStack::ParseDottedIPv4(OwnLoopbackAddress(3), dest);
  int count = 0;
  for (int datagrams = 0; datagrams < 50; ++datagrams) {
    count = endpoint.ReceiveBuffer(buffer);
    if (std::equal(dest.begin(), dest.end(), buffer.begin() + 16)) break;
  }
  EXPECT_EQ(count, 21);
}

}  // namespace
