// The prober against the network lab (scripts/lab), from the monitor's namespace, with and
// without CAP_NET_RAW (CTest runs it both ways): the lab's devices all at once come out as
// the echo client reports them one by one, and a round over 1024 addresses of the routed
// network (10.80.0.0/18, where every address answers) is answered in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IdIcmpClient.h"
#include "ProbeCollector.h"
#include "TProber.h"

namespace {

// What the reports have in common (not the sequence number, not the round trip).
std::string Describe(const TReplyStatus& AStatus) {
  return "kind " + std::to_string(AStatus.ReplyStatusType()) + ", \"" + AStatus.Msg() + "\", from " +
         AStatus.FromIpAddress() + ", to " + AStatus.ToIpAddress() + ", type " + std::to_string(AStatus.MsgType()) +
         ", code " + std::to_string(AStatus.MsgCode()) + ", ttl " + std::to_string(AStatus.TimeToLive()) +
         ", bytes " + std::to_string(AStatus.BytesReceived());
}

// AText with every 10.77.0.100 replaced by AAddress.
std::string WithAddress(std::string AText, const std::string& AAddress) {
  const std::string original = "10.77.0.100";
  for (std::size_t at = AText.find(original); at != std::string::npos; at = AText.find(original, at + AAddress.size()))
    AText.replace(at, original.size(), AAddress);
  return AText;
}

struct TCase {
  const char* host;
  TIdIPVersion version;
  std::int32_t timeoutMs;
};

// Answering hosts near and far, a silent one, a late one (400 ms) within and past its
// time-out, errors of the router (prohibited, unreachable), a black hole, the monitor itself,
// the routed network; over IPv4 and over IPv6.
const std::vector<TCase>& LabCases() {
  static const std::vector<TCase> cases = {
      {"10.77.0.11", Id_IPv4, 1000}, {"10.77.0.12", Id_IPv4, 1000}, {"10.77.0.13", Id_IPv4, 500},
      {"10.77.0.14", Id_IPv4, 1500}, {"10.77.0.14", Id_IPv4, 200},  {"10.77.0.254", Id_IPv4, 1000},
      {"10.78.0.2", Id_IPv4, 1000},  {"10.78.1.1", Id_IPv4, 1000},  {"10.78.2.1", Id_IPv4, 1000},
      {"10.78.3.1", Id_IPv4, 500},   {"10.77.0.1", Id_IPv4, 1000},  {"10.80.1.2", Id_IPv4, 1000},
      {"fd77::11", Id_IPv6, 1000},   {"fd77::12", Id_IPv6, 1000},   {"fd77::13", Id_IPv6, 500},
      {"fd77::14", Id_IPv6, 1500},   {"fd77::14", Id_IPv6, 200},    {"fd77::fe", Id_IPv6, 1000},
      {"fd78::2", Id_IPv6, 1000},    {"fd78:1::5", Id_IPv6, 1000},  {"fd78:2::5", Id_IPv6, 1000},
      {"fd78:3::5", Id_IPv6, 500},   {"fd77::1", Id_IPv6, 1000},    {"fd80::102", Id_IPv6, 1000},
  };
  return cases;
}

// The verdict each kind of lab device gets from the prober, IPv4 and IPv6 side by side: the
// cases above come out as the echo client reports them, and these say what that is.
struct TVerdictCase {
  const char* host;
  TIdIPVersion version;
  std::int32_t timeoutMs;
  std::string want;
  bool late = false;  // answered by the late host: the round trip is at least its delay
};

std::string Timeout(TIdIPVersion AVersion) {
  const std::string none = AVersion == Id_IPv6 ? "::0" : "0.0.0.0";
  return "kind 2, \"Timeout\", from " + none + ", to " + none + ", type 0, code 0, ttl 0, bytes 0";
}

const std::vector<TVerdictCase>& VerdictCases() {
  static const std::vector<TVerdictCase> cases = {
      {"10.78.0.2", Id_IPv4, 1000, "kind 0, \"Echo\", from 10.78.0.2, to 10.77.0.1, type 0, code 0, ttl 63, bytes 0"},
      {"fd78::2", Id_IPv6, 1000, "kind 0, \"Echo\", from fd78::2, to fd77::1, type 129, code 0, ttl 63, bytes 0"},
      {"10.78.1.5", Id_IPv4, 1000,
       "kind 3, \"Communication Administratively Prohibited\", from 10.77.0.254, to 10.77.0.1, type 3, code 13, "
       "ttl 64, bytes 36"},
      {"fd78:1::5", Id_IPv6, 1000,
       "kind 3, \"Communication Administratively Prohibited\", from fd77::fe, to fd77::1, type 1, code 1, ttl 64, "
       "bytes 0"},
      {"10.78.2.5", Id_IPv4, 1000,
       "kind 3, \"host unreachable;\", from 10.77.0.254, to 10.77.0.1, type 3, code 1, ttl 64, bytes 36"},
      {"fd78:2::5", Id_IPv6, 1000,
       "kind 3, \"no route to destination\", from fd77::fe, to fd77::1, type 1, code 0, ttl 64, bytes 0"},
      {"10.78.3.5", Id_IPv4, 500, Timeout(Id_IPv4)},
      {"fd78:3::5", Id_IPv6, 500, Timeout(Id_IPv6)},
      {"10.77.0.14", Id_IPv4, 1500, "kind 0, \"Echo\", from 10.77.0.14, to 10.77.0.1, type 0, code 0, ttl 64, bytes 0",
       true},
      {"fd77::14", Id_IPv6, 1500, "kind 0, \"Echo\", from fd77::14, to fd77::1, type 129, code 0, ttl 64, bytes 0",
       true},
      {"10.77.0.14", Id_IPv4, 200, Timeout(Id_IPv4)},
      {"fd77::14", Id_IPv6, 200, Timeout(Id_IPv6)},
      {"10.77.0.13", Id_IPv4, 500, Timeout(Id_IPv4)},
      {"fd77::13", Id_IPv6, 500, Timeout(Id_IPv6)},
  };
  return cases;
}

// The late host's answers come 400 ms after the request (tests/lab/late_responder.cpp), and the
// round trip says so.
constexpr std::int64_t kLateMicros = 400000;

TEST(LabProber, TheLabsDevicesAtOnceComeOutAsTheEchoClientReportsThem) {
  const std::vector<TCase>& cases = LabCases();
  std::vector<std::string> expected;
  for (const TCase& c : cases) {
    TIdIcmpClient client;
    client.SetHost(c.host);
    client.SetIPVersion(c.version);
    client.SetReceiveTimeout(c.timeoutMs);
    client.Ping();
    expected.push_back(std::string(c.host) + ": " + Describe(client.ReplyStatus()));
  }

  ProbeCollector collector;
  TProber prober(collector.Callback());
  std::vector<TProbeRequest> requests;
  for (std::size_t i = 0; i < cases.size(); ++i)
    requests.push_back({i, cases[i].host, cases[i].version, cases[i].timeoutMs, 0});
  prober.Submit(requests);
  std::vector<TProbeResult> results = collector.Await(cases.size(), 10000);
  // Time for a wrong second report (the late answer past its time-out) to come.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  results = collector.Await(cases.size(), 0);
  std::sort(results.begin(), results.end(), [](const auto& A, const auto& B) { return A.Tag < B.Tag; });
  std::vector<std::string> actual;
  for (const TProbeResult& r : results)
    actual.push_back(std::string(cases[r.Tag].host) + ": " + (r.Failed ? "failed " + r.Reply.Msg() : Describe(r.Reply)));
  EXPECT_EQ(actual, expected);
}

TEST(LabProber, EachKindOfDeviceGetsItsVerdictOverIPv4AndIPv6) {
  const std::vector<TVerdictCase>& cases = VerdictCases();
  ProbeCollector collector;
  TProber prober(collector.Callback());
  std::vector<TProbeRequest> requests;
  for (std::size_t i = 0; i < cases.size(); ++i)
    requests.push_back({i, cases[i].host, cases[i].version, cases[i].timeoutMs, 0});
  prober.Submit(requests);
  collector.Await(cases.size(), 10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // for a wrong second report
  std::vector<TProbeResult> results = collector.Await(cases.size(), 0);
  std::sort(results.begin(), results.end(), [](const auto& A, const auto& B) { return A.Tag < B.Tag; });
  std::vector<std::string> expected, actual;
  for (const TVerdictCase& c : cases) expected.push_back(std::string(c.host) + ": " + c.want);
  for (const TProbeResult& r : results) {
    const TVerdictCase& c = cases[r.Tag];
    std::string got = std::string(c.host) + ": " + (r.Failed ? "failed " + r.Reply.Msg() : Describe(r.Reply));
    if (c.late && (r.RoundTripMicros < kLateMicros || r.RoundTripMicros >= std::int64_t(c.timeoutMs) * 1000))
      got += ", round trip " + std::to_string(r.RoundTripMicros) + " us";
    actual.push_back(got);
  }
  EXPECT_EQ(actual, expected);
}

// The same devices each listed three times in a row, all at once and back to back: each
// request comes out as the echo client reports the device alone; consecutive requests to one
// device carry consecutive sequence numbers, and none takes another's answer. Not the router's
// rejecting routes: it tells a few errors a second to one peer (net.ipv4.route.error_cost), which
// the other tests need (tests/probe covers errors quoting the next request).
TEST(LabProber, TheLabsDevicesListedThriceBackToBackComeOutAsAlone) {
  std::vector<TCase> cases;
  for (const TCase& c : LabCases())
    if (std::string(c.host).rfind("10.78.1.", 0) != 0 && std::string(c.host).rfind("10.78.2.", 0) != 0)
      cases.push_back(c);
  std::vector<std::string> expected;
  for (const TCase& c : cases) {
    TIdIcmpClient client;
    client.SetHost(c.host);
    client.SetIPVersion(c.version);
    client.SetReceiveTimeout(c.timeoutMs);
    client.Ping();
    for (int i = 0; i < 3; ++i) expected.push_back(std::string(c.host) + ": " + Describe(client.ReplyStatus()));
  }
  ProbeCollector collector;
  TProber prober(collector.Callback());
  prober.SetRequestSpacing(0);
  prober.SetMaxInFlight(1024);
  std::vector<TProbeRequest> requests;
  for (std::size_t i = 0; i < 3 * cases.size(); ++i)
    requests.push_back({i, cases[i / 3].host, cases[i / 3].version, cases[i / 3].timeoutMs, 0});
  prober.Submit(requests);
  collector.Await(requests.size(), 10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::vector<TProbeResult> results = collector.Await(requests.size(), 0);
  std::sort(results.begin(), results.end(), [](const auto& A, const auto& B) { return A.Tag < B.Tag; });
  std::vector<std::string> actual;
  for (const TProbeResult& r : results)
    actual.push_back(std::string(cases[r.Tag / 3].host) + ": " +
                     (r.Failed ? "failed " + r.Reply.Msg() : Describe(r.Reply)));
  EXPECT_EQ(actual, expected);
}

TEST(LabProber, ARoundOf1024RoutedAddressesIsAnsweredInFull) {
  ProbeCollector collector;
  TProber prober(collector.Callback());
  prober.SetRequestSpacing(0);
  prober.SetMaxInFlight(1024);
  std::vector<TProbeRequest> requests;
  std::map<std::uint64_t, std::string> targets;
  for (std::uint64_t i = 0; i < 1024; ++i) {
    // Spread over the whole /18: 10.80.0.1, 10.80.0.17, ... up to 10.80.63.241.
    const std::uint32_t host = 1 + std::uint32_t(i) * 16;
    const std::string address = "10.80." + std::to_string(host / 256) + "." + std::to_string(host % 256);
    targets[i] = address;
    requests.push_back({i, address, Id_IPv4, 3000, 0});
  }
  prober.Submit(requests);
  const std::vector<TProbeResult> results = collector.Await(1024, 20000);
  ASSERT_EQ(results.size(), 1024u);
  std::vector<std::string> wrong;
  for (const TProbeResult& r : results) {
    const std::string want = "kind 0, \"Echo\", from " + targets[r.Tag] + ", to 10.77.0.1, type 0, code 0, ttl 63, bytes 0";
    if (Describe(r.Reply) != want) wrong.push_back(targets[r.Tag] + ": " + Describe(r.Reply));
    if (r.RoundTripMicros < 0 || r.RoundTripMicros > 3000000) wrong.push_back(targets[r.Tag] + ": round trip");
  }
  EXPECT_EQ(wrong, std::vector<std::string>());
}

// 100 answering devices mixed with 100 unheld addresses of the LAN (this machine's own kernel
// tells host unreachable once ARP gives up; the router's unreachable route tells only a few a
// second), many at once and
// back to back: each comes out as the echo client reports it alone (without CAP_NET_RAW too,
// where an ICMP error marks the socket and the next send, another device's, used to fail with
// it), and no answering device is ever shown down or failed.
TEST(LabProber, AnsweringDevicesAmongUnreachableOnesAreNeverShownDown) {
  const auto alone = [](const char* AHost) {
    TIdIcmpClient client;
    client.SetHost(AHost);
    client.SetReceiveTimeout(6000);
    client.Ping();
    return Describe(client.ReplyStatus());
  };
  // A hundred host-unreachable errors come at once when ARP gives up on them together: more than
  // the kernel's global ICMP burst (50) lets through by default.
  for (const char* name : {"icmp_msgs_burst", "icmp_msgs_per_sec"}) {
    std::ofstream sysctl(std::string("/proc/sys/net/ipv4/") + name);
    sysctl << 100000;
    sysctl.flush();
    ASSERT_TRUE(sysctl) << "cannot set net.ipv4." << name << " in the lab's monitor";
  }
  const std::string unreachable = alone("10.77.0.100");
  ASSERT_NE(unreachable.find("host unreachable;"), std::string::npos) << unreachable;
  // Interleaved, and the unreachable ones first: then their errors come while the answering
  // ones are being sent.
  for (const bool unreachableFirst : {false, true}) {
  for (const std::int32_t inFlight : {64, 1024}) {
    for (const std::int32_t spacing : {0, 1000}) {
      ProbeCollector collector;
      TProber prober(collector.Callback());
      prober.SetRequestSpacing(spacing);
      prober.SetMaxInFlight(inFlight);
      std::vector<TProbeRequest> requests;
      std::map<std::uint64_t, std::string> targets;
      for (std::uint64_t i = 0; i < 200; ++i) {
        const bool answering = unreachableFirst ? i >= 100 : i % 2 == 0;
        const std::uint32_t host = 1 + std::uint32_t(unreachableFirst ? i % 100 : i / 2);
        const std::string address = answering ? "10.80.1." + std::to_string(host) : "10.77.0." + std::to_string(99 + host);
        targets[i] = address;
        requests.push_back({i, address, Id_IPv4, 6000, 0});
      }
      prober.Submit(requests);
      const std::vector<TProbeResult> results = collector.Await(200, 30000);
      ASSERT_EQ(results.size(), 200u);
      std::vector<std::string> wrong;
      for (const TProbeResult& r : results) {
        const std::string& address = targets[r.Tag];
        const std::string want = address.rfind("10.80.", 0) == 0 ? "kind 0, \"Echo\", from " + address +
                                                      ", to 10.77.0.1, type 0, code 0, ttl 63, bytes 0"
                                                : WithAddress(unreachable, address);
        const std::string got = r.Failed ? "failed " + r.Reply.Msg() : Describe(r.Reply);
        if (got != want) wrong.push_back(address + ": " + got);
      }
      EXPECT_EQ(wrong, std::vector<std::string>())
          << inFlight << " at once, spacing " << spacing << (unreachableFirst ? ", unreachable first" : "");
    }
  }
  }
}

}  // namespace
