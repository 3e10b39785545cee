// The prober over real sockets, on loopback in network namespaces of the test's own (with and
// without CAP_NET_RAW): many requests in flight with their own deadlines, and every case of
// the echo client's tests (late, duplicate, foreign and forged answers, errors quoting other
// requests, other programs' pings) coming out as it does for the echo client; cancelling, the
// destructor with requests out, and the spacing of requests on the wire.
#include <gtest/gtest.h>
#include <linux/net_tstamp.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "IcmpInjector.h"
#include "IcmpPackets.h"
#include "IdIcmpClient.h"
#include "PrivateNetns.h"
#include "ProbeCollector.h"
#include "TProber.h"

namespace {

using namespace IcmpPackets;
using std::chrono::milliseconds;

const Address4 kLoopback = {127, 0, 0, 1};
const Address4 kSilent = {127, 0, 0, 2};  // in a namespace whose kernel answers no echo request
const Address4 kOtherDevice = {127, 0, 0, 3};
const Address4 kRouter = {127, 0, 0, 9};

TProbeRequest Request(std::uint64_t ATag, const std::string& AHost, std::int32_t ATimeoutMs,
                      TIdIPVersion AVersion = Id_IPv4, std::int32_t APayload = 0) {
  TProbeRequest request;
  request.Tag = ATag;
  request.Host = AHost;
  request.TimeoutMs = ATimeoutMs;
  request.IPVersion = AVersion;
  request.PayloadSize = APayload;
  return request;
}

// A result as the echo client's tests describe a report (the sequence number is the prober's own).
std::string Describe(const TProbeResult& AResult) {
  const TReplyStatus& s = AResult.Reply;
  if (AResult.Failed) return "tag " + std::to_string(AResult.Tag) + ": failed \"" + s.Msg() + "\"";
  return "tag " + std::to_string(AResult.Tag) + ": kind " + std::to_string(s.ReplyStatusType()) + ", \"" + s.Msg() +
         "\", from " + s.FromIpAddress() + ", to " + s.ToIpAddress() + ", type " + std::to_string(s.MsgType()) +
         ", code " + std::to_string(s.MsgCode()) + ", ttl " + std::to_string(s.TimeToLive()) + ", bytes " +
         std::to_string(s.BytesReceived());
}

std::string DescribeAll(const std::vector<TProbeResult>& AResults) {
  std::string text;
  for (const TProbeResult& result : AResults) text += Describe(result) + "\n";
  return text;
}

std::string Echo4(int ATag, const std::string& AFrom, int ABytes = 0, int ATTL = 64) {
  return "tag " + std::to_string(ATag) + ": kind 0, \"Echo\", from " + AFrom +
         ", to 127.0.0.1, type 0, code 0, ttl " + std::to_string(ATTL) + ", bytes " + std::to_string(ABytes) + "\n";
}

std::string Echo6(int ATag) {
  return "tag " + std::to_string(ATag) + ": kind 0, \"Echo\", from ::1, to ::1, type 129, code 0, ttl 64, bytes 0\n";
}

std::string TimeOut(int ATag, TIdIPVersion AVersion = Id_IPv4) {
  const std::string none = AVersion == Id_IPv6 ? "::0" : "0.0.0.0";
  return "tag " + std::to_string(ATag) + ": kind 2, \"Timeout\", from " + none + ", to " + none +
         ", type 0, code 0, ttl 0, bytes 0\n";
}

class TProberNetns : public PrivateNetns::Fixture {};

TEST_P(TProberNetns, ManyTargetsAnswerAtOnceOverIPv4AndIPv6) {
  const std::string result = Run({}, [](const auto& dropPrivilege) {
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    const auto start = std::chrono::steady_clock::now();
    prober.Submit({Request(1, "127.0.0.1", 2000), Request(2, "127.0.0.2", 2000), Request(3, " 127 .0.0. 3 ", 2000),
                   Request(4, "LocalHost", 2000), Request(5, "::1", 2000, Id_IPv6),
                   Request(6, "localhost", 2000, Id_IPv6), Request(7, "127.0.0.1", 2000, Id_IPv4, 3)});
    std::vector<TProbeResult> results = collector.Await(7);
    const std::int64_t elapsedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::sort(results.begin(), results.end(), [](const auto& A, const auto& B) { return A.Tag < B.Tag; });
    std::string report = DescribeAll(results);
    for (const TProbeResult& r : results)
      if (r.RoundTripMicros < 0 || r.RoundTripMicros > elapsedUs || r.Reply.MsRoundTripTime() > elapsedUs / 1000 + 1)
        report += "tag " + std::to_string(r.Tag) + ": round trip " + std::to_string(r.RoundTripMicros) + " us\n";
    return report;
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, Echo4(1, "127.0.0.1") + Echo4(2, "127.0.0.2") + Echo4(3, "127.0.0.3") + Echo4(4, "127.0.0.1") +
                        Echo6(5) + Echo6(6) + Echo4(7, "127.0.0.1", 3));
}

TEST_P(TProberNetns, EachRequestTimesOutAtItsOwnDeadline) {
  const std::string result = Run({.IgnoreEcho = true}, [](const auto& dropPrivilege) {
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    prober.SetRequestSpacing(0);
    prober.Submit({Request(1, "127.0.0.2", 600), Request(2, "::1", 300, Id_IPv6), Request(3, "127.0.0.3", 0)});
    const std::vector<TProbeResult> results = collector.Await(3);
    std::string report = DescribeAll(results);
    for (const TProbeResult& r : results) {
      const std::int64_t timeoutUs = r.Tag == 1 ? 600000 : r.Tag == 2 ? 300000 : 0;
      if (r.RoundTripMicros < timeoutUs || r.RoundTripMicros > timeoutUs + 1500000)
        report += "tag " + std::to_string(r.Tag) + " waited " + std::to_string(r.RoundTripMicros) + " us\n";
    }
    return report;
  });
  SKIP_WITHOUT_NAMESPACE();
  // In the order of the deadlines, not of the requests.
  EXPECT_EQ(result, TimeOut(3) + TimeOut(2, Id_IPv6) + TimeOut(1));
}

// ---------------------------------------------------------------------------- answers not ours

// The devices around us in the adversary cases, on loopback over one address family: the
// target, whose kernel answers no echo, another device and a router. Over IPv4 they are
// 127.0.0.2, .3 and .9; over IPv6 fd00::2, ::3 and ::9 of a local route on lo (ours is ::1),
// which the injector may send from.
enum class TPeer { Target, OtherDevice, Router };

// Their addresses, and what the tests expect of them.
class TPeerPlan {
 public:
  explicit TPeerPlan(int AFamily) : FIPv6(AFamily == AF_INET6) {}

  TIdIPVersion Version() const { return FIPv6 ? Id_IPv6 : Id_IPv4; }
  std::string Host(TPeer APeer) const {
    const char* const hosts[2][3] = {{"127.0.0.2", "127.0.0.3", "127.0.0.9"}, {"fd00::2", "fd00::3", "fd00::9"}};
    return hosts[FIPv6 ? 1 : 0][int(APeer)];
  }
  std::uint8_t EchoReplyType() const { return FIPv6 ? 129 : 0; }

  // Our request's answer from AFrom, sent with AHopLimit, as DescribeAll tells it.
  std::string Answered(int ATag, TPeer AFrom, int AHopLimit = 64) const {
    return "tag " + std::to_string(ATag) + ": kind 0, \"Echo\", from " + Host(AFrom) + ", to " +
           (FIPv6 ? "::1" : "127.0.0.1") + ", type " + std::to_string(EchoReplyType()) + ", code 0, ttl " +
           std::to_string(AHopLimit) + ", bytes 0\n";
  }
  std::string TimedOut(int ATag) const { return TimeOut(ATag, Version()); }

 protected:
  bool FIPv6;
};

// Their sockets, made while the test still holds CAP_NET_RAW.
class TPeers : public TPeerPlan {
 public:
  explicit TPeers(int AFamily) : TPeerPlan(AFamily) {
    if (AFamily == AF_INET) {
      F4 = std::make_unique<IcmpInjector::Injector4>(std::initializer_list<Address4>{kSilent, kOtherDevice, kRouter});
      return;
    }
    if (std::system("ip -6 route add local fd00::/120 dev lo") != 0 ||
        !PrivateNetns::WriteSysctl("net/ipv6/ip_nonlocal_bind", "1"))
      throw std::runtime_error("no local route fd00::/120 for the stand-in devices");
    F6 = std::make_unique<IcmpInjector::Injector6>();
  }

  // The ICMP message of the first echo request to ATo, without its IP header.
  bool AwaitRequest(TPeer ATo, TIdBytes& VMessage) {
    if (F6) return F6->AwaitRequest(Address6Of(ATo), VMessage);
    TIdBytes datagram;
    if (!F4->AwaitRequest(Address4Of(ATo), datagram)) return false;
    VMessage.assign(datagram.begin() + (datagram[0] & 0x0Fu) * 4, datagram.end());
    return true;
  }

  // Sends the ICMP message AIcmp from AFrom to us; over IPv4 with AIPOptions in its header (the
  // IPv6 counterpart, an extension header, would need CAP_NET_RAW when the test has dropped it).
  void Send(TPeer AFrom, const TIdBytes& AIcmp, int AHopLimit = 64, const TIdBytes& AIPOptions = {}) {
    if (F6)
      F6->Send(Address6Of(AFrom), kLoopback6, AIcmp, AHopLimit);
    else
      F4->Send(Address4Of(AFrom), kLoopback, AIcmp, AHopLimit, AIPOptions);
  }

  // The echo reply to ARequest, its data whole.
  TIdBytes Answer(const TIdBytes& ARequest) const {
    TIdBytes answer = ARequest;
    answer[0] = EchoReplyType();
    return answer;
  }
  // A router's host unreachable error quoting AMessage as we sent it to ATo.
  TIdBytes Unreachable(TPeer ATo, const TIdBytes& AMessage) const {
    if (F6) return Message(1, 3, {}, IPv6(kLoopback6, Address6Of(ATo), AMessage));
    return Message(3, 1, {}, IPv4(kLoopback, Address4Of(ATo), 64, AMessage));
  }
  // One cut off after its first four bytes.
  TIdBytes Runt() const { return F6 ? TIdBytes{1, 3, 0, 0} : TIdBytes{3, 1, 0, 0}; }
  TIdBytes RouterAdvertisement() const {
    return F6 ? Message(134, 64, {0, 0, 0, 30}, TIdBytes(8, 0)) : Message(9, 0, {1, 0, 0, 30}, TIdBytes(8, 0));
  }
  // The answer to another program's ping: its own identifier and sequence number, much data.
  TIdBytes OtherProgramsAnswer() const { return Echo(EchoReplyType(), 77, 1, 5, TIdBytes(1400, 'p')); }

 private:
  static constexpr Address6 kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

  static Address4 Address4Of(TPeer APeer) {
    return APeer == TPeer::Target ? kSilent : APeer == TPeer::OtherDevice ? kOtherDevice : kRouter;
  }
  static Address6 Address6Of(TPeer APeer) {
    Address6 address = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    address[15] = Address4Of(APeer)[3];
    return address;
  }

  std::unique_ptr<IcmpInjector::Injector4> F4;
  std::unique_ptr<IcmpInjector::Injector6> F6;
};

// The answers that are not the answer, over IPv4 and ICMPv6 alike, each with the raw socket and
// the unprivileged one: the body gets the stand-in devices, made before the privilege is dropped.
class TProberAdversary : public testing::TestWithParam<std::tuple<bool, int>> {
 protected:
  TPeerPlan Plan() const { return TPeerPlan(std::get<1>(GetParam())); }
  std::string Run(const std::function<std::string(TPeers&, const std::function<void()>&)>& ABody) {
    const int family = std::get<1>(GetParam());
    return PrivateNetns::RunMaybeUnprivileged(
        std::get<0>(GetParam()), {.IgnoreEcho = true},
        [&](const std::function<void()>& ADropPrivilege) {
          TPeers peers(family);
          return ABody(peers, ADropPrivilege);
        },
        FSkip);
  }
  std::string FSkip;
};

// Answers that are not the answer are skipped whatever they are and the wait goes on: a reply
// with our sequence number from another device, another program's ping, a router
// advertisement, a runt, an error quoting our request as sent to another device, a reply with
// the echo client's identifier (forged for us), one with another sequence number. Each carries
// our data, and only the answer comes with hop limit 99: the one reported is the answer. A
// duplicate answer is reported once, and a late one (after the time-out) not at all.
TEST_P(TProberAdversary, OnlyTheAnswerCountsAndOnlyOnce) {
  const std::string result = Run([&](TPeers& hosts, const auto& dropPrivilege) {
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    std::thread host([&] {
      TIdBytes request;
      if (!hosts.AwaitRequest(TPeer::Target, request)) return;
      const TIdBytes reply = hosts.Answer(request);
      TIdBytes otherSequence = reply;
      otherSequence[6] ^= 0x55;
      TIdBytes echoClients = reply;
      IdWire::Put16(&echoClients[4], std::uint16_t(::getpid() & 0xFFFF));
      hosts.Send(TPeer::OtherDevice, reply);
      hosts.Send(TPeer::Target, otherSequence);
      hosts.Send(TPeer::Target, echoClients);
      hosts.Send(TPeer::OtherDevice, hosts.OtherProgramsAnswer());
      hosts.Send(TPeer::Router, hosts.RouterAdvertisement());
      hosts.Send(TPeer::Router, hosts.Runt());
      hosts.Send(TPeer::Router, hosts.Unreachable(TPeer::OtherDevice, request));
      std::this_thread::sleep_for(milliseconds(100));
      hosts.Send(TPeer::Target, reply, 99, {1, 1, 1, 0});  // the answer, with IP options over IPv4
      hosts.Send(TPeer::Target, reply, 99);                // and again
      // The second request (tag 2) is answered only after its time-out.
      if (!hosts.AwaitRequest(TPeer::Target, request)) return;
      std::this_thread::sleep_for(milliseconds(500));
      hosts.Send(TPeer::Target, hosts.Answer(request));
    });
    prober.Submit({Request(1, hosts.Host(TPeer::Target), 2000, hosts.Version())});
    collector.Await(1);
    prober.Submit({Request(2, hosts.Host(TPeer::Target), 300, hosts.Version())});
    collector.Await(2);
    host.join();
    // Time for a wrong report of the late answer or the duplicate to come.
    std::this_thread::sleep_for(milliseconds(300));
    return DescribeAll(collector.Await(2, 0));
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, Plan().Answered(1, TPeer::Target, 99) + Plan().TimedOut(2));
}

// A host listed three times in a row, answering each request with the next one's sequence
// number (its data kept), and a router quoting the next request's number in its errors: the
// requests go out back to back with consecutive numbers, yet no answer is another request's.
TEST_P(TProberAdversary, AnAnswerWithAnotherRequestsSequenceNumberIsNotItsAnswer) {
  const std::string result = Run([&](TPeers& hosts, const auto& dropPrivilege) {
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    prober.SetRequestSpacing(0);
    const auto nextSequence = [](TIdBytes AMessage) {
      IdWire::Put16(&AMessage[6], std::uint16_t(IdWire::Get16(&AMessage[6]) + 1));
      return AMessage;
    };
    std::thread host([&] {
      for (int i = 0; i < 3; ++i) {
        TIdBytes request;
        if (!hosts.AwaitRequest(TPeer::Target, request)) return;
        hosts.Send(TPeer::Target, nextSequence(hosts.Answer(request)));
      }
      for (int i = 0; i < 3; ++i) {
        TIdBytes request;
        if (!hosts.AwaitRequest(TPeer::OtherDevice, request)) return;
        hosts.Send(TPeer::Router, hosts.Unreachable(TPeer::OtherDevice, nextSequence(request)));
      }
    });
    const std::string target = hosts.Host(TPeer::Target);
    const std::string other = hosts.Host(TPeer::OtherDevice);
    const TIdIPVersion version = hosts.Version();
    prober.Submit({Request(1, target, 500, version), Request(2, target, 500, version), Request(3, target, 500, version)});
    std::vector<TProbeResult> results = collector.Await(3);
    prober.Submit({Request(4, other, 500, version), Request(5, other, 500, version), Request(6, other, 500, version)});
    results = collector.Await(6);
    host.join();
    std::sort(results.begin(), results.end(), [](const auto& A, const auto& B) { return A.Tag < B.Tag; });
    return DescribeAll(results);
  });
  SKIP_WITHOUT_NAMESPACE();
  std::string expected;
  for (int tag = 1; tag <= 6; ++tag) expected += Plan().TimedOut(tag);
  EXPECT_EQ(result, expected);
}

// Two probers in one process (the scan and a Discover sweep) pinging one host: the answer to
// the one's request is not the other's, though each starts its sequence numbers afresh.
TEST_P(TProberAdversary, TwoProbersNeverTakeEachOthersAnswers) {
  const std::string result = Run([&](TPeers& hosts, const auto& dropPrivilege) {
    dropPrivilege();
    ProbeCollector scanResults;
    ProbeCollector sweepResults;
    TProber scan(scanResults.Callback());
    TProber sweep(sweepResults.Callback());
    scan.Submit({Request(1, hosts.Host(TPeer::Target), 500, hosts.Version())});
    TIdBytes scanRequest;
    if (!hosts.AwaitRequest(TPeer::Target, scanRequest)) return std::string("no request of the scan");
    sweep.Submit({Request(2, hosts.Host(TPeer::Target), 500, hosts.Version())});
    TIdBytes sweepRequest;
    if (!hosts.AwaitRequest(TPeer::Target, sweepRequest)) return std::string("no request of the sweep");
    hosts.Send(TPeer::Target, hosts.Answer(scanRequest));
    return "scan: " + DescribeAll(scanResults.Await(1)) + "sweep: " + DescribeAll(sweepResults.Await(1));
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, "scan: " + Plan().Answered(1, TPeer::Target) + "sweep: " + Plan().TimedOut(2));
}

INSTANTIATE_TEST_SUITE_P(RawAndUnprivilegedOverIPv4AndIPv6, TProberAdversary,
                         testing::Combine(testing::Values(false, true), testing::Values(AF_INET, AF_INET6)),
                         [](const testing::TestParamInfo<std::tuple<bool, int>>& AInfo) {
                           return std::string(std::get<0>(AInfo.param) ? "Unprivileged" : "Raw") +
                                  (std::get<1>(AInfo.param) == AF_INET ? "IPv4" : "IPv6");
                         });

TEST_P(TProberNetns, IcmpErrorQuotingOurRequestIsTheAnswer) {
  const std::string result = Run({.IgnoreEcho = true}, [&](const auto& dropPrivilege) {
    IcmpInjector::Injector4 router({kRouter});
    IcmpInjector::Injector6 router6;
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    std::thread sender([&] {
      TIdBytes request;
      if (!router.AwaitRequest(kSilent, request)) return;
      const std::size_t header = (request[0] & 0x0Fu) * 4;
      router.Send(kRouter, kLoopback, Message(3, 1, {}, TIdBytes(request.begin(), request.begin() + header + 8)), 77);
      TIdBytes request6;
      if (!router6.AwaitRequest(request6)) return;
      const Address6 loopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      router6.Send(Message(1, 3, {}, IPv6(loopback6, loopback6, request6)), 77);
    });
    prober.Submit({Request(1, "127.0.0.2", 2000)});
    std::string report = DescribeAll(collector.Await(1));
    prober.Submit({Request(2, "::1", 2000, Id_IPv6)});
    const std::vector<TProbeResult> results = collector.Await(2);
    sender.join();
    return DescribeAll(results);
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result,
            "tag 1: kind 3, \"host unreachable;\", from 127.0.0.9, to 127.0.0.1, type 3, code 1, ttl 77, bytes 28\n"
            "tag 2: kind 3, \"host unreachable;\", from ::1, to ::1, type 1, code 3, ttl 77, bytes 0\n");
}

// An echo client pinging in the same process meanwhile: neither takes the other's answers.
TEST_P(TProberNetns, EchoClientInTheSameProcessKeepsToItsOwnAnswers) {
  const std::string result = Run({}, [&](const auto& dropPrivilege) {
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    prober.SetRequestSpacing(0);
    std::string clientReport = "all answered";
    std::thread client([&] {
      TIdIcmpClient echo;
      echo.SetHost("127.0.0.1");  // among the prober's targets
      echo.SetReceiveTimeout(2000);
      for (int i = 0; i < 50; ++i) {
        echo.Ping();
        const TReplyStatus& s = echo.ReplyStatus();
        if (s.ReplyStatusType() != rsEcho || s.FromIpAddress() != "127.0.0.1" || s.SequenceId() != 3489 + i) {
          clientReport = "echo client: " + Describe({0, false, s, 0});
          return;
        }
      }
    });
    // Enough requests that the prober's sequence numbers pass the echo client's (from 3489).
    constexpr int kRequests = 5000;
    std::vector<TProbeRequest> requests;
    for (int i = 0; i < kRequests; ++i)
      requests.push_back(Request(std::uint64_t(i), "127.0.0." + std::to_string(1 + i % 4), 2000));
    prober.Submit(requests);
    const std::vector<TProbeResult> results = collector.Await(kRequests, 20000);
    client.join();
    std::string report = clientReport + "\n";
    for (const TProbeResult& r : results)
      if (Describe(r) + "\n" != Echo4(int(r.Tag), "127.0.0." + std::to_string(1 + r.Tag % 4))) report += Describe(r) + "\n";
    return report + std::to_string(results.size()) + " results";
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, "all answered\n5000 results");
}

// A request that fails here reports the echo client's exception text, and the others go on.
TEST_P(TProberNetns, LocalFailuresAreReportedAndTheRestGoesOn) {
  const std::string result = Run({}, [](const auto& dropPrivilege) {
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    prober.Submit({Request(1, "10.1.2.3", 1000), Request(2, "", 1000), Request(3, "127.0.0.1", 1000)});
    std::vector<TProbeResult> results = collector.Await(3);
    std::sort(results.begin(), results.end(), [](const auto& A, const auto& B) { return A.Tag < B.Tag; });
    // A name is looked up aside (it cannot be found here: nothing but loopback); an address
    // submitted after it is answered all the same.
    prober.Submit({Request(4, "no-such-host.invalid", 1000), Request(5, "127.0.0.1", 1000)});
    const std::vector<TProbeResult> more = collector.Await(5, 10000);
    std::string report = DescribeAll(results);
    for (std::size_t i = 3; i < more.size(); ++i) {
      const TProbeResult& r = more[i];
      report += r.Tag == 4 ? std::string("tag 4: ") + (r.Failed && r.Reply.Msg().rfind("Socket Error # ", 0) == 0
                                                            ? "failed lookup\n"
                                                            : Describe(r) + "\n")
                           : Describe(r) + "\n";
    }
    return report;
  });
  SKIP_WITHOUT_NAMESPACE();
  const std::string answered = Echo4(3, "127.0.0.1");
  const std::string head = "tag 1: failed \"Socket Error # 101\r\nNetwork is unreachable\"\n"
                           "tag 2: failed \"Socket Error # -2\r\nHost not found.\"\n" +
                           answered;
  EXPECT_EQ(result.substr(0, head.size()), head);
  const std::string tail = result.substr(std::min(result.size(), head.size()));
  EXPECT_TRUE(tail == Echo4(5, "127.0.0.1") + "tag 4: failed lookup\n" ||
              tail == "tag 4: failed lookup\n" + Echo4(5, "127.0.0.1"))
      << tail;
}

// The end of every burst is told after its results, also when the burst is one failed send
// and nothing else is out (nothing would wake the prober after it): a consumer handing the
// results on at each end never keeps one back.
TEST_P(TProberNetns, EveryResultIsFollowedByTheEndOfItsBurst) {
  const std::string result = Run({}, [](const auto& dropPrivilege) {
    dropPrivilege();
    std::mutex lock;
    std::condition_variable changed;
    std::string log;
    const auto add = [&](const std::string& AEntry) {
      std::lock_guard<std::mutex> guard(lock);
      log += AEntry;
      changed.notify_all();
    };
    TProber prober([&](const TProbeResult& AResult) { add("r" + std::to_string(AResult.Tag)); }, [&] { add("|"); });
    const auto awaitEnd = [&](const std::string& AAfter) {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait_for(guard, milliseconds(3000), [&] {
        return log.find(AAfter) != std::string::npos && log.back() == '|';
      });
    };
    prober.Submit({Request(1, "10.1.2.3", 1000)});  // no route here: the send itself fails
    awaitEnd("r1");
    prober.Submit({Request(2, "127.0.0.1", 1000), Request(3, "127.0.0.1", 1000), Request(4, "127.0.0.2", 1000)});
    awaitEnd("r2");
    awaitEnd("r3");
    awaitEnd("r4");
    std::lock_guard<std::mutex> guard(lock);
    return log;
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result.substr(0, 3), "r1|") << result;
  for (const char* tag : {"r2", "r3", "r4"}) EXPECT_NE(result.find(tag), std::string::npos) << result;
  EXPECT_EQ(result.back(), '|') << result;
  EXPECT_EQ(result.find("||"), std::string::npos) << "an end told without results: " << result;
}

// Cancelled requests never report, whether still queued or out; a cancel from within the
// result callback does not wait for itself; the destructor drops what is out and closes its
// sockets.
TEST_P(TProberNetns, CancelledRequestsNeverReport) {
  const std::string result = Run({.IgnoreEcho = true}, [](const auto& dropPrivilege) {
    dropPrivilege();
    const int before = PrivateNetns::OpenDescriptors();
    std::string report;
    {
      ProbeCollector collector;
      TProber prober(collector.Callback());
      prober.SetMaxInFlight(2);
      prober.Submit({Request(1, "127.0.0.2", 300), Request(2, "127.0.0.3", 300), Request(1, "127.0.0.4", 300),
                     Request(3, "127.0.0.5", 300)});
      prober.Cancel(1);                       // one out, one queued
      prober.Submit({Request(1, "127.0.0.6", 300)});  // submitted after: kept
      const std::vector<TProbeResult> results = collector.Await(3);
      std::this_thread::sleep_for(milliseconds(400));
      report += DescribeAll(collector.Await(3, 0));
    }
    {
      int calls = 0;
      TProber* self = nullptr;
      TProber prober([&](const TProbeResult&) {
        ++calls;
        self->Cancel(9);  // from the prober's thread
      });
      self = &prober;
      prober.SetRequestSpacing(0);
      prober.Submit({Request(8, "127.0.0.2", 0), Request(9, "127.0.0.3", 300)});
      std::this_thread::sleep_for(milliseconds(600));
      prober.CancelAll();
      report += "calls " + std::to_string(calls) + "\n";
    }
    {
      ProbeCollector collector;
      {
        TProber prober(collector.Callback());
        prober.SetRequestSpacing(0);
        std::vector<TProbeRequest> requests;
        for (int i = 0; i < 100; ++i) requests.push_back(Request(std::uint64_t(i), "127.0.0.2", 5000));
        prober.Submit(requests);
        std::this_thread::sleep_for(milliseconds(100));
      }
      report += "after the destructor " + std::to_string(collector.Count()) + " results, ";
      report += PrivateNetns::OpenDescriptors() == before ? "sockets closed" : "sockets left open";
    }
    return report;
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, TimeOut(2) + TimeOut(3) + TimeOut(1) + "calls 1\nafter the destructor 0 results, sockets closed");
}

// A cancel walks the requests out while it drops them: requests of the tag side by side, first
// and last among them, all go, and the others, wherever they stood, stay.
TEST_P(TProberNetns, CancelAmongManyOutDropsEveryRequestOfTheTagAndOnlyThose) {
  const std::string result = Run({.IgnoreEcho = true}, [](const auto& dropPrivilege) {
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    prober.SetRequestSpacing(0);
    prober.SetMaxInFlight(6);
    prober.Submit({Request(1, "127.0.0.2", 300), Request(2, "127.0.0.3", 300), Request(1, "127.0.0.4", 300),
                   Request(1, "127.0.0.5", 300), Request(3, "127.0.0.6", 300), Request(1, "127.0.0.7", 300)});
    std::this_thread::sleep_for(milliseconds(100));  // all six out
    prober.Cancel(1);
    collector.Await(2);
    std::this_thread::sleep_for(milliseconds(400));
    return DescribeAll(collector.Await(2, 0));
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, TimeOut(2) + TimeOut(3));
}

// ---------------------------------------------------------------------------- on the wire

// Sees every echo request on loopback with the kernel's stamp of when it passed.
class StampedSniffer {
 public:
  StampedSniffer() : FHandle(IcmpInjector::OpenRaw(AF_INET, IPPROTO_ICMP)) {
    const int on = 1;
    ::setsockopt(FHandle, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  }
  ~StampedSniffer() { ::close(FHandle); }
  StampedSniffer(const StampedSniffer&) = delete;
  StampedSniffer& operator=(const StampedSniffer&) = delete;

  struct TSeen {
    std::int64_t StampNs;
    std::uint16_t Identifier;
    std::uint16_t Sequence;
    std::uint8_t TimeToLive;
    std::uint8_t Type = 8;
  };
  // The echo requests (and with AAnswersToo the echo replies) seen until ACount have come or
  // ALimitMs is over.
  std::vector<TSeen> Collect(std::size_t ACount, int ALimitMs, bool AAnswersToo = false) {
    std::vector<TSeen> seen;
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(ALimitMs);
    while (seen.size() < ACount && std::chrono::steady_clock::now() < deadline) {
      pollfd item{FHandle, POLLIN, 0};
      if (::poll(&item, 1, 50) <= 0) continue;
      std::uint8_t data[2048];
      alignas(cmsghdr) std::uint8_t control[256];
      iovec vector{data, sizeof data};
      msghdr message{};
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t count = ::recvmsg(FHandle, &message, MSG_DONTWAIT);
      if (count < 28 || (data[20] != 8 && !(AAnswersToo && data[20] == 0))) continue;
      std::int64_t stamp = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        stamp = std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
      }
      seen.push_back({stamp, IdWire::Get16(&data[24]), IdWire::Get16(&data[26]), data[8], data[20]});
    }
    return seen;
  }

 private:
  int FHandle;
};

// Requests leave no closer than RequestSpacing, and no more are out than MaxInFlight; they
// carry the prober's identifier (the kernel's own on the unprivileged socket), never the echo
// client's, sequence numbers that differ, and the echo client's time to live, 128.
TEST_P(TProberNetns, RequestsAreSpacedAndLimitedOnTheWire) {
  const std::string result = Run({.IgnoreEcho = true}, [&](const auto& dropPrivilege) {
    StampedSniffer sniffer;
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    std::string report;
    prober.SetRequestSpacing(50000);
    prober.Submit({Request(1, "127.0.0.2", 100), Request(2, "127.0.0.3", 100), Request(3, "127.0.0.4", 100),
                   Request(4, "127.0.0.5", 100)});
    std::vector<StampedSniffer::TSeen> seen = sniffer.Collect(4, 5000);
    collector.Await(4);
    report += std::to_string(seen.size()) + " spaced requests seen\n";
    for (std::size_t i = 1; i < seen.size(); ++i)
      if (seen[i].StampNs - seen[i - 1].StampNs < 49000000)
        report += "gap " + std::to_string(seen[i].StampNs - seen[i - 1].StampNs) + " ns\n";
    const std::uint16_t echoClients = std::uint16_t(::getpid() & 0xFFFF);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i].Identifier == echoClients) report += "the echo client's identifier\n";
      if (seen[i].TimeToLive != 128) report += "time to live " + std::to_string(seen[i].TimeToLive) + "\n";
      for (std::size_t j = 0; j < i; ++j)
        if (seen[j].Sequence == seen[i].Sequence) report += "a sequence number twice\n";
    }
    // Two at most out at once, with no spacing: the third leaves when the first times out.
    prober.SetRequestSpacing(0);
    prober.SetMaxInFlight(2);
    prober.Submit({Request(5, "127.0.0.2", 300), Request(6, "127.0.0.3", 300), Request(7, "127.0.0.4", 300)});
    seen = sniffer.Collect(3, 5000);
    collector.Await(7);
    report += std::to_string(seen.size()) + " limited requests seen\n";
    if (seen.size() == 3 && seen[2].StampNs - seen[0].StampNs < 299000000)
      report += "third after " + std::to_string(seen[2].StampNs - seen[0].StampNs) + " ns\n";
    return report;
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, "4 spaced requests seen\n3 limited requests seen\n");
}

// A round trip runs from when the request left to when its answer came, as the wire sees them:
// on loopback, the kernel's stamps of both as a sniffer reads them. Not from the clock read
// before sendto, which in a burst may come well before the request leaves: the kernel first does
// the work of the requests sent before it (here, answering them) in that sendto.
TEST_P(TProberNetns, ARoundTripRunsFromWhenTheRequestLeftToWhenItsAnswerCame) {
  const std::string result = Run({}, [](const auto& dropPrivilege) {
        StampedSniffer sniffer;
        dropPrivilege();
        ProbeCollector collector;
        TProber prober(collector.Callback());
        prober.SetRequestSpacing(0);
        // The kernel turns its receive stamps on a moment after the first socket asks: until
        // then the sniffer's come late. One request first, and a pause.
        prober.Submit({Request(99, "127.0.0.1", 2000)});
        collector.Await(1);
        std::this_thread::sleep_for(milliseconds(100));
        sniffer.Collect(2, 1000, true);
        std::vector<TProbeRequest> requests;
        for (int i = 0; i < 64; ++i) requests.push_back(Request(std::uint64_t(i), "127.0.0." + std::to_string(1 + i % 4), 2000));
        prober.Submit(requests);
        std::vector<TProbeResult> results = collector.Await(65);
        results.erase(results.begin());
        const std::vector<StampedSniffer::TSeen> seen = sniffer.Collect(128, 5000, true);
        std::map<std::uint16_t, std::int64_t> left, answered;  // by sequence number
        for (const StampedSniffer::TSeen& packet : seen)
          (packet.Type == 8 ? left : answered)[packet.Sequence] = packet.StampNs;
        std::string report = std::to_string(results.size()) + " results\n";
        std::string differences;
        std::int64_t excessUs = 0;
        for (const TProbeResult& r : results) {
          const std::uint16_t sequence = r.Reply.SequenceId();
          if (!left.count(sequence) || !answered.count(sequence)) {
            report += "tag " + std::to_string(r.Tag) + " not seen on the wire\n";
            continue;
          }
          const std::int64_t wireUs = (answered[sequence] - left[sequence]) / 1000;
          excessUs += std::abs(r.RoundTripMicros - wireUs);
          differences += " " + std::to_string(r.RoundTripMicros - wireUs);
        }
        // Each of ours in whole microseconds, cut down, against the wire's nanoseconds, and the
        // kernel's transmit stamp a little before the sniffer's: under one microsecond apart per
        // request on average, even on a loaded machine. From the clock read before sendto, two or
        // more for each request.
        if (excessUs >= 64) report += "apart by " + std::to_string(excessUs) + " us in all:" + differences + "\n";
        return report;
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, "64 results\n");
}

INSTANTIATE_TEST_SUITE_P(RawAndUnprivileged, TProberNetns, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& AInfo) {
                           return AInfo.param ? std::string("Unprivileged") : std::string("Raw");
                         });

TEST(TProberNoSocket, EveryRequestSaysHowToAllowPinging) {
  std::string skip;
  const std::string result = PrivateNetns::RunMaybeUnprivileged(
      true, {.AllowPingSockets = false},
      [](const auto& dropPrivilege) {
        dropPrivilege();
        ProbeCollector collector;
        TProber prober(collector.Callback());
        prober.Submit({Request(1, "127.0.0.1", 500), Request(2, "127.0.0.1", 500)});
        return DescribeAll(collector.Await(2));
      },
      skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(result.find("tag 1: failed \"Socket Error # 1\r\nOperation not permitted. "), 0u) << result;
  EXPECT_NE(result.find("setcap cap_net_raw+ep "), std::string::npos) << result;
  EXPECT_NE(result.find("tag 2: failed \"Socket Error # 1\r\n"), std::string::npos) << result;
}

TEST(TProberSettings, SpacingAndInFlightAreClamped) {
  TProber prober([](const TProbeResult&) {});
  EXPECT_EQ(prober.RequestSpacing(), 1000);
  EXPECT_EQ(prober.MaxInFlight(), TProber::kDefaultMaxInFlight);
  prober.SetRequestSpacing(-5);
  EXPECT_EQ(prober.RequestSpacing(), 0);
  prober.SetRequestSpacing(2000000);
  EXPECT_EQ(prober.RequestSpacing(), 1000000);
  prober.SetMaxInFlight(0);
  EXPECT_EQ(prober.MaxInFlight(), 1);
  prober.SetMaxInFlight(100000);
  EXPECT_EQ(prober.MaxInFlight(), 16384);
  EXPECT_NE(TProber::Identifier(), std::uint16_t(::getpid() & 0xFFFF));
}

}  // namespace
