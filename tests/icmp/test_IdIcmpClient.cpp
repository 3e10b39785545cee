// The echo client over real sockets, on loopback only: answered pings (IPv4 and IPv6), the
// request as it lies on the wire, and, in a network namespace of the test's own, silent hosts,
// the kernel's unprivileged ICMP socket, datagrams that are not the answer, ICMP errors, and
// the socket's release when a ping fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "IcmpInjector.h"
#include "IcmpPackets.h"
#include "IdIcmpClient.h"
#include "PrivateNetns.h"

namespace {

using namespace IcmpPackets;
using std::chrono::milliseconds;

const Address4 kLoopback = {127, 0, 0, 1};
const Address4 kSilent = {127, 0, 0, 2};  // in a namespace whose kernel answers no echo request
const Address4 kOtherDevice = {127, 0, 0, 3};
const Address4 kRouter = {127, 0, 0, 9};

// The identifier of our requests: the low 16 bits of the process identifier. Other programs
// may ping loopback meanwhile; their requests carry theirs.
std::uint16_t OwnIdentifier() { return std::uint16_t(::getpid() & 0xFFFF); }

std::size_t CodePoints(const std::string& AText) {
  std::size_t count = 0;
  for (char c : AText) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// One client and what its pings did.
class Pinger {
 public:
  Pinger(const std::string& AHost, std::int32_t ATimeoutMs, TIdIPVersion AVersion = Id_IPv4) {
    FClient.SetHost(AHost);
    FClient.SetReceiveTimeout(ATimeoutMs);
    FClient.SetIPVersion(AVersion);
    FClient.OnReply = [this](TIdCustomIcmpClient* ASender, const TReplyStatus& AStatus) {
      FReplies += (ASender == &FClient && &AStatus == &FClient.ReplyStatus()) ? 1 : 100;
    };
  }

  // What the ping reported (without the round-trip time), or the text of what it raised.
  std::string Ping(const std::string& APayload = {}, std::uint16_t ASequence = 0) {
    FReplies = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
      FClient.Ping(APayload, ASequence);
    } catch (const EIdException& error) {
      FElapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
      return std::string("raised \"") + error.what() + "\", replies " + std::to_string(FReplies);
    }
    FElapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    const TReplyStatus& s = FClient.ReplyStatus();
    return "kind " + std::to_string(s.ReplyStatusType()) + ", \"" + s.Msg() + "\", from " + s.FromIpAddress() +
           ", to " + s.ToIpAddress() + ", type " + std::to_string(s.MsgType()) + ", code " +
           std::to_string(s.MsgCode()) + ", seq " + std::to_string(s.SequenceId()) + ", ttl " +
           std::to_string(s.TimeToLive()) + ", bytes " + std::to_string(s.BytesReceived()) + ", data " +
           std::to_string(CodePoints(FClient.ReplyData())) + ", replies " + std::to_string(FReplies);
  }

  // Whether the last ping blocked for its time-out and not much longer.
  std::string WaitedForTimeout() const {
    const std::int64_t timeout = FClient.ReceiveTimeout();
    const bool ok = FElapsed.count() >= timeout - 1 && FElapsed.count() < timeout + 1500;
    return ok ? "waited the time-out" : "waited " + std::to_string(FElapsed.count()) + " ms";
  }

  TIdIcmpClient& Client() { return FClient; }
  milliseconds Elapsed() const { return FElapsed; }

 private:
  TIdIcmpClient FClient;
  int FReplies = 0;
  milliseconds FElapsed{0};
};

std::string Echo4(const std::string& AFrom, int ASeq, int ATTL = 64, int ABytes = 0, const std::string& ATo = "127.0.0.1") {
  return "kind 0, \"Echo\", from " + AFrom + ", to " + ATo + ", type 0, code 0, seq " + std::to_string(ASeq) +
         ", ttl " + std::to_string(ATTL) + ", bytes " + std::to_string(ABytes) + ", data " +
         std::to_string(8 + ABytes) + ", replies 1";
}

std::string Echo6(int ASeq) {
  return "kind 0, \"Echo\", from ::1, to ::1, type 129, code 0, seq " + std::to_string(ASeq) +
         ", ttl 64, bytes 0, data 0, replies 1";
}

std::string TimeOut(TIdIPVersion AVersion, int ASeq) {
  const std::string none = AVersion == Id_IPv6 ? "::0" : "0.0.0.0";
  return "kind 2, \"Timeout\", from " + none + ", to " + none + ", type 0, code 0, seq " + std::to_string(ASeq) +
         ", ttl 0, bytes 0, data 0, replies 1";
}

// Skips when this process may open no ICMP socket at all (neither raw nor unprivileged).
#define SKIP_WITHOUT_ICMP_SOCKETS(result)                                                         \
  if ((result).find("raised \"Socket Error # ") == 0 && (result).find("setcap") != std::string::npos) \
  GTEST_SKIP() << "no ICMP socket may be opened here: " << (result)

// ---------------------------------------------------------------------------- host loopback

TEST(IdIcmpClientLoopback, LoopbackAnswersOverIPv4AndIPv6) {
  const struct {
    const char* host;
    TIdIPVersion version;
    std::string first, second;
  } cases[] = {
      {"127.0.0.1", Id_IPv4, Echo4("127.0.0.1", 3489), Echo4("127.0.0.1", 3490)},
      {"LocalHost", Id_IPv4, Echo4("127.0.0.1", 3489), Echo4("127.0.0.1", 3490)},
      {" 127 .0.0. 1 ", Id_IPv4, Echo4("127.0.0.1", 3489), Echo4("127.0.0.1", 3490)},
      {"::1", Id_IPv6, Echo6(3489), Echo6(3490)},
      {"localhost", Id_IPv6, Echo6(3489), Echo6(3490)},
  };
  for (const auto& c : cases) {
    Pinger pinger(c.host, 2000, c.version);
    const TReplyStatus* before = &pinger.Client().ReplyStatus();
    const std::string first = pinger.Ping();
    SKIP_WITHOUT_ICMP_SOCKETS(first);
    EXPECT_EQ(first, c.first) << c.host;
    EXPECT_LE(pinger.Client().ReplyStatus().MsRoundTripTime(), std::uint32_t(pinger.Elapsed().count()) + 1);
    EXPECT_EQ(pinger.Ping(), c.second) << c.host;
    EXPECT_EQ(&pinger.Client().ReplyStatus(), before);
  }
}

TEST(IdIcmpClientLoopback, EachPingClosesItsSocketBeforeOnReplyFires) {
  const int before = PrivateNetns::OpenDescriptors();
  TIdIcmpClient client;
  client.SetHost("127.0.0.1");
  int openDuringReply = -1;
  client.OnReply = [&](TIdCustomIcmpClient*, const TReplyStatus&) { openDuringReply = PrivateNetns::OpenDescriptors(); };
  try {
    client.Ping();
  } catch (const EIdSocketError& error) {
    if (std::string(error.what()).find("setcap") != std::string::npos) GTEST_SKIP() << error.what();
    throw;
  }
  EXPECT_EQ(client.ReplyStatus().ReplyStatusType(), rsEcho);
  EXPECT_EQ(openDuringReply, before);
  EXPECT_EQ(PrivateNetns::OpenDescriptors(), before);
}

TEST(IdIcmpClientLoopback, RequestOnTheWireCarriesOurFields) {
  if (::geteuid() != 0) GTEST_SKIP() << "watching the wire needs a raw socket (root)";
  IcmpInjector::Injector4 wire({});
  Pinger pinger("127.0.0.1", 2000);
  pinger.Client().SetPacketSize(32);
  const std::string payload = "0123456789abcdefghijklmnopqrstuvwxyz!\xE2\x82\xAC.";  // 40 characters, one above 255
  const std::uint64_t before = TickCount64();
  ASSERT_EQ(pinger.Ping(payload), Echo4("127.0.0.1", 3489, 64, 32));
  const std::uint64_t after = TickCount64();

  TIdBytes datagram;
  // Found by its identifier: the low 16 bits of the process identifier.
  ASSERT_TRUE(wire.AwaitRequest(kLoopback, datagram, 1000, OwnIdentifier()));
  const std::size_t header = (datagram[0] & 0x0Fu) * 4;
  const TIdBytes request(datagram.begin() + header, datagram.end());
  EXPECT_EQ(datagram[8], 128);  // the endpoint's time to live
  ASSERT_EQ(request.size(), 16u + 32);
  EXPECT_EQ(request[0], 8);
  EXPECT_EQ(request[1], 0);
  EXPECT_EQ(IdInternetChecksum(request.data(), request.size()), 0);
  EXPECT_EQ(request[6], 0xA1);  // 3489, least significant byte first
  EXPECT_EQ(request[7], 0x0D);
  EXPECT_GE(IdWire::Get64(&request[8]), before);
  EXPECT_LE(IdWire::Get64(&request[8]), after);
  EXPECT_EQ(std::string(request.begin() + 16, request.end()), payload.substr(0, 32));

  // A character above 255 goes out as '?'; a payload shorter than PacketSize is not padded.
  ASSERT_EQ(pinger.Ping("\xE2\x82\xAC" "A"), Echo4("127.0.0.1", 3490, 64, 2));
  ASSERT_TRUE(wire.AwaitRequest(kLoopback, datagram, 1000, OwnIdentifier()));
  EXPECT_EQ(std::string(datagram.begin() + header + 16, datagram.end()), "?A");
}

TEST(IdIcmpClientLoopback, SequenceIdReplacesTheCounterWhichWrapsAfter65535) {
  if (::geteuid() != 0) GTEST_SKIP() << "watching the wire needs a raw socket (root)";
  IcmpInjector::Injector4 wire({});
  Pinger pinger("127.0.0.1", 2000);
  TIdBytes datagram;
  const auto wireSequence = [&] {
    return wire.AwaitRequest(kLoopback, datagram, 1000, OwnIdentifier()) ? int(IdWire::Get16(&datagram[20 + 6])) : -1;
  };
  EXPECT_EQ(pinger.Ping({}, 7), Echo4("127.0.0.1", 7));
  EXPECT_EQ(wireSequence(), 7);
  EXPECT_EQ(pinger.Ping(), Echo4("127.0.0.1", 8));
  EXPECT_EQ(wireSequence(), 8);
  EXPECT_EQ(pinger.Ping({}, 65535), Echo4("127.0.0.1", 65535));
  EXPECT_EQ(wireSequence(), 65535);
  EXPECT_EQ(pinger.Ping(), Echo4("127.0.0.1", 0));
  EXPECT_EQ(wireSequence(), 0);
}

// Clients on different threads share the process (and so the identifier and the sequence
// numbers): each takes only its own host's answers.
TEST(IdIcmpClientLoopback, ClientsOnDifferentThreadsKeepToTheirOwnAnswers) {
  constexpr int kThreads = 4;
  constexpr int kPings = 20;
  std::string results[kThreads];
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &results] {
        const std::string host = "127.0.0." + std::to_string(t + 1);
        Pinger pinger(host, 2000);
        for (int i = 0; i < kPings; ++i) {
          const std::string result = pinger.Ping();
          if (result != Echo4(host, 3489 + i)) {
            results[t] = result;
            return;
          }
        }
        results[t] = "all answered";
      });
    }
    for (auto& thread : threads) thread.join();
  }
  SKIP_WITHOUT_ICMP_SOCKETS(results[0]);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], "all answered") << "thread " << t;
}

// ---------------------------------------------------------------------------- own namespace

class IdIcmpClientNetns : public PrivateNetns::Fixture {};

TEST_P(IdIcmpClientNetns, TheSocketInUseIsTheOneThePrivilegeAllows) {
  const std::string result = Run({}, [&](const auto& dropPrivilege) {
    dropPrivilege();
    const int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (raw >= 0) ::close(raw);
    TIdIcmpClient client;
    client.SetHost("127.0.0.1");
    client.Ping();
    return std::string(raw >= 0 ? "raw" : "no raw") + ", " + (client.ReplyStatus().ReplyStatusType() == rsEcho ? "echo" : "no echo");
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, Unprivileged() ? "no raw, echo" : "raw, echo");
}

TEST_P(IdIcmpClientNetns, LoopbackAnswersAlike) {
  const std::string result = Run({}, [](const auto& dropPrivilege) {
    dropPrivilege();
    Pinger ipv4("127.0.0.1", 2000);
    Pinger ipv6("::1", 2000, Id_IPv6);
    Pinger payload("127.0.0.1", 2000);
    std::string report = ipv4.Ping() + "\n";
    report += ipv4.Ping() + "\n";
    report += ipv6.Ping() + "\n";
    report += ipv6.Ping() + "\n";
    return report + payload.Ping("abc");
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, Echo4("127.0.0.1", 3489) + "\n" + Echo4("127.0.0.1", 3490) + "\n" + Echo6(3489) + "\n" +
                        Echo6(3490) + "\n" + Echo4("127.0.0.1", 3489, 64, 3));
}

TEST_P(IdIcmpClientNetns, SilentHostTimesOutAfterReceiveTimeout) {
  const std::string result = Run({.IgnoreEcho = true}, [](const auto& dropPrivilege) {
    dropPrivilege();
    Pinger ipv4("127.0.0.2", 300);
    Pinger ipv6("::1", 300, Id_IPv6);
    std::string report = ipv4.Ping();
    report += ", " + ipv4.WaitedForTimeout() + "\n";
    report += ipv4.Ping() + "\n";
    report += ipv6.Ping();
    report += ", " + ipv6.WaitedForTimeout() + "\n";
    Pinger atOnce("127.0.0.2", 0);
    report += atOnce.Ping();
    return report + (atOnce.Elapsed() < milliseconds(250) ? ", at once" : ", late");
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, TimeOut(Id_IPv4, 3489) + ", waited the time-out\n" + TimeOut(Id_IPv4, 3490) + "\n" +
                        TimeOut(Id_IPv6, 3489) + ", waited the time-out\n" + TimeOut(Id_IPv4, 3489) + ", at once");
}

// Every client starts at sequence 3489: a late reply of one device must not answer the next.
TEST_P(IdIcmpClientNetns, AnotherDevicesReplyWithOurSequenceIsNotTheAnswer) {
  const std::string result = Run({.IgnoreEcho = true}, [&](const auto& dropPrivilege) {
    IcmpInjector::Injector4 hosts({kOtherDevice});
    dropPrivilege();
    std::thread lateDevice([&] {
      TIdBytes request;
      if (!hosts.AwaitRequest(kSilent, request)) return;
      const std::size_t header = (request[0] & 0x0Fu) * 4;
      TIdBytes reply(request.begin() + header, request.end());
      reply[0] = 0;
      hosts.Send(kOtherDevice, kLoopback, reply);
    });
    Pinger pinger("127.0.0.2", 500);
    const std::string report = pinger.Ping();
    lateDevice.join();
    return report + ", " + pinger.WaitedForTimeout();
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, TimeOut(Id_IPv4, 3489) + ", waited the time-out");
}

// Datagrams that are not the answer are skipped whatever they are, and the wait goes on.
TEST_P(IdIcmpClientNetns, WaitGoesOnPastDatagramsThatAreNotTheAnswer) {
  const std::string result = Run({.IgnoreEcho = true}, [&](const auto& dropPrivilege) {
    IcmpInjector::Injector4 hosts({kSilent, kOtherDevice, kRouter});
    dropPrivilege();
    const auto sendNoise = [&](const TIdBytes& ARequest) {
      const std::size_t header = (ARequest[0] & 0x0Fu) * 4;
      TIdBytes reply(ARequest.begin() + header, ARequest.end());
      reply[0] = 0;
      TIdBytes otherSequence = reply;
      otherSequence[6] ^= 0x55;
      hosts.Send(kSilent, kLoopback, otherSequence);
      hosts.Send(kOtherDevice, kLoopback, Echo(0, 77, 1, 5, TIdBytes(1400, 'p')));   // another program's
      hosts.Send(kRouter, kLoopback, Message(9, 0, {1, 0, 0, 30}, TIdBytes(8, 0)));  // router advertisement
      hosts.Send(kRouter, kLoopback, {3, 1, 0, 0});                                  // shorter than a header
      hosts.Send(kRouter, kLoopback, Message(3, 1, {}, IPv4(kLoopback, kOtherDevice, 64, reply)));
      return reply;
    };
    std::string report;
    {
      // Noise at once, the answer (with IP options) 100 ms later.
      std::thread host([&] {
        TIdBytes request;
        if (!hosts.AwaitRequest(kSilent, request)) return;
        const TIdBytes reply = sendNoise(request);
        std::this_thread::sleep_for(milliseconds(100));
        hosts.Send(kSilent, kLoopback, reply, 64, {1, 1, 1, 0});
      });
      Pinger pinger("127.0.0.2", 2000);
      report = pinger.Ping();
      report += pinger.Elapsed() >= milliseconds(100) ? ", after the noise" : ", too early";
      host.join();
    }
    {
      // Noise only: the wait still ends when ReceiveTimeout is over.
      std::thread host([&] {
        TIdBytes request;
        if (hosts.AwaitRequest(kSilent, request)) sendNoise(request);
      });
      Pinger pinger("127.0.0.2", 600);
      report += "\n" + pinger.Ping();
      report += ", " + pinger.WaitedForTimeout();
      host.join();
    }
    return report;
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, Echo4("127.0.0.2", 3489) + ", after the noise\n" + TimeOut(Id_IPv4, 3489) +
                        ", waited the time-out");
}

// Receive with a negative time-out takes ReceiveTimeout once, when the wait begins: datagrams
// that are not the answer neither restart a limited wait nor end an unlimited one.
TEST_P(IdIcmpClientNetns, NegativeTimeOutIsOneWaitAcrossNoise) {
  struct Case {
    std::int32_t argument;        // given to Receive
    std::int32_t receiveTimeout;  // the client's ReceiveTimeout during the wait
    int noiseCount;               // datagrams that are not the answer, one every 100 ms
    bool answer;                  // the answer follows the noise
  };
  const Case cases[] = {
      {-1, 300, 15, false}, {-2, 300, 15, false}, {-7, 300, 15, false},
      {-1, -1, 6, true},    {-1, -2, 6, true},    {-2, -1, 6, true},
  };
  const std::string result = Run({.IgnoreEcho = true}, [&](const auto& dropPrivilege) {
    IcmpInjector::Injector4 hosts({kSilent});
    dropPrivilege();
    std::string report;
    for (const Case& c : cases) {
      TIdIcmpClient client;
      client.SetHost("127.0.0.2");
      client.SetReceiveTimeout(0);
      client.Ping();  // builds the request (sequence 3489) that Receive below waits for
      TIdBytes pingRequest;
      hosts.AwaitRequest(kSilent, pingRequest, 1000);  // that ping's own request is no use below
      client.SetReceiveTimeout(c.receiveTimeout);
      std::thread host([&] {
        TIdBytes request;
        if (!hosts.AwaitRequest(kSilent, request)) return;
        const std::size_t header = (request[0] & 0x0Fu) * 4;
        TIdBytes reply(request.begin() + header, request.end());
        reply[0] = 0;
        TIdBytes otherSequence = reply;
        otherSequence[6] ^= 0x55;
        for (int i = 0; i < c.noiseCount; ++i) {
          hosts.Send(kSilent, kLoopback, otherSequence);
          std::this_thread::sleep_for(milliseconds(100));
        }
        if (c.answer) hosts.Send(kSilent, kLoopback, reply);
      });
      // The same request again through the socket that Receive reads (on the kernel's
      // unprivileged socket that also fixes the identifier the answers must carry).
      client.Send("127.0.0.2", 0, Echo(8, OwnIdentifier(), 3489, 0));
      const auto start = std::chrono::steady_clock::now();
      const TReplyStatus& status = client.Receive(c.argument);
      const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
      host.join();
      report += "Receive(" + std::to_string(c.argument) + "), ReceiveTimeout " + std::to_string(c.receiveTimeout) +
                ": " + (status.ReplyStatusType() == rsEcho ? "echo" : "no echo");
      // A restarted 300 ms wait would last until 300 ms after the last noise, 1.7 s at least.
      if (c.answer)
        report += elapsed >= milliseconds(c.noiseCount * 100 - 50) ? ", after the noise\n" : ", too early\n";
      else
        report += elapsed >= milliseconds(299) && elapsed < milliseconds(1000)
                      ? ", ended once\n"
                      : ", waited " + std::to_string(elapsed.count()) + " ms\n";
    }
    return report;
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result,
            "Receive(-1), ReceiveTimeout 300: no echo, ended once\n"
            "Receive(-2), ReceiveTimeout 300: no echo, ended once\n"
            "Receive(-7), ReceiveTimeout 300: no echo, ended once\n"
            "Receive(-1), ReceiveTimeout -1: echo, after the noise\n"
            "Receive(-1), ReceiveTimeout -2: echo, after the noise\n"
            "Receive(-2), ReceiveTimeout -1: echo, after the noise\n");
}

TEST_P(IdIcmpClientNetns, IcmpErrorQuotingOurRequestIsTheAnswer) {
  const std::string result = Run({.IgnoreEcho = true}, [&](const auto& dropPrivilege) {
    IcmpInjector::Injector4 router({kRouter});
    IcmpInjector::Injector6 router6;
    dropPrivilege();
    std::thread sender([&] {
      TIdBytes request;
      if (!router.AwaitRequest(kSilent, request)) return;
      // Quote the request's header and eight bytes of its ICMP message, as RFC 792 asks.
      const std::size_t header = (request[0] & 0x0Fu) * 4;
      router.Send(kRouter, kLoopback, Message(3, 1, {}, TIdBytes(request.begin(), request.begin() + header + 8)), 77);
      TIdBytes request6;
      if (!router6.AwaitRequest(request6)) return;
      const Address6 loopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      router6.Send(Message(1, 3, {}, IPv6(loopback6, loopback6, request6)), 77);
    });
    Pinger ipv4("127.0.0.2", 2000);
    Pinger ipv6("::1", 2000, Id_IPv6);
    std::string report = ipv4.Ping() + "\n";
    report += ipv6.Ping();
    sender.join();
    return report;
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result,
            "kind 3, \"host unreachable;\", from 127.0.0.9, to 127.0.0.1, type 3, code 1, seq 3489, ttl 77, bytes 28, "
            "data 0, replies 1\n"
            "kind 3, \"host unreachable;\", from ::1, to ::1, type 1, code 3, seq 3489, ttl 77, bytes 0, data 0, "
            "replies 1");
}

// The socket is closed when a ping fails, and the failed ping neither reports nor advances.
TEST_P(IdIcmpClientNetns, FailedPingReleasesItsSocket) {
  const std::string result = Run({}, [](const auto& dropPrivilege) {
    dropPrivilege();
    Pinger pinger("10.1.2.3", 1000);  // no route in a namespace that has only loopback
    const int before = PrivateNetns::OpenDescriptors();
    std::string report = pinger.Ping();
    report += PrivateNetns::OpenDescriptors() == before ? ", socket closed\n" : ", socket left open\n";
    pinger.Client().SetHost("127.0.0.1");
    return report + pinger.Ping();
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, "raised \"Socket Error # 101\r\nNetwork is unreachable\", replies 0, socket closed\n" +
                        Echo4("127.0.0.1", 3489));
}

INSTANTIATE_TEST_SUITE_P(RawAndUnprivileged, IdIcmpClientNetns, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& AInfo) {
                           return AInfo.param ? std::string("Unprivileged") : std::string("Raw");
                         });

TEST(IdIcmpClientNoSocket, PingSaysHowToAllowIt) {
  std::string skip;
  const std::string result = PrivateNetns::RunMaybeUnprivileged(
      true, {.AllowPingSockets = false},
      [](const auto& dropPrivilege) {
        dropPrivilege();
        return Pinger("127.0.0.1", 500).Ping();
      },
      skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(result.find("raised \"Socket Error # 1\r\nOperation not permitted. "), 0u) << result;
  EXPECT_NE(result.find("setcap cap_net_raw+ep "), std::string::npos) << result;
  EXPECT_NE(result.find("net.ipv4.ping_group_range"), std::string::npos) << result;
  EXPECT_NE(result.find("replies 0"), std::string::npos) << result;
}

}  // namespace
