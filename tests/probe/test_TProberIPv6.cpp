// The prober over ICMPv6 in network namespaces of the test's own (with and without CAP_NET_RAW):
// an IPv6 address in any of its text forms (brackets, upper case, a zone by name or index)
// is answered, and a host name goes over IPv4 when it has an IPv4 address and over IPv6 when
// it has only IPv6 ones. The names come from a hosts file of the test's own, in a mount
// namespace of its own: no lookup leaves the machine.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "IcmpInjector.h"
#include "IcmpPackets.h"
#include "PrivateNetns.h"
#include "ProbeCollector.h"
#include "TProber.h"

namespace {

TProbeRequest Request(std::uint64_t ATag, const std::string& AHost, TIdIPVersion AVersion, bool AFallback = false,
                      std::int32_t ATimeoutMs = 2000) {
  TProbeRequest request;
  request.Tag = ATag;
  request.Host = AHost;
  request.IPVersion = AVersion;
  request.IPv6Fallback = AFallback;
  request.TimeoutMs = ATimeoutMs;
  return request;
}

std::string Describe(const TProbeResult& AResult) {
  const TReplyStatus& s = AResult.Reply;
  if (AResult.Failed) return "tag " + std::to_string(AResult.Tag) + ": failed \"" + s.Msg() + "\"\n";
  return "tag " + std::to_string(AResult.Tag) + ": kind " + std::to_string(s.ReplyStatusType()) + ", from " +
         s.FromIpAddress() + ", type " + std::to_string(s.MsgType()) + "\n";
}

std::string DescribeSorted(std::vector<TProbeResult> AResults) {
  std::sort(AResults.begin(), AResults.end(), [](const auto& A, const auto& B) { return A.Tag < B.Tag; });
  std::string text;
  for (const TProbeResult& result : AResults) text += Describe(result);
  return text;
}

std::string NotFound(int ATag) { return "tag " + std::to_string(ATag) + ": failed \"Socket Error # -2\r\nHost not found.\"\n"; }

std::string Echo(int ATag, const std::string& AFrom) {
  return "tag " + std::to_string(ATag) + ": kind 0, from " + AFrom + ", type " + (AFrom.find(':') != std::string::npos ? "129" : "0") + "\n";
}

// Covers ATarget with a file holding AText, for this mount namespace only.
bool Cover(const char* ATarget, const std::string& AText) {
  char path[] = "/tmp/ostavel-hosts-XXXXXX";
  const int file = ::mkstemp(path);
  if (file < 0) return false;
  PrivateNetns::WriteAll(file, AText);
  ::close(file);
  const bool covered = ::mount(path, ATarget, nullptr, MS_BIND, nullptr) == 0;
  ::unlink(path);
  return covered;
}

// Empty when the names below resolve from the hosts file alone; else why not.
std::string CoverHosts() {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "no mount namespace";
  const std::string hosts =
      "fd77::11 only6.test\n"
      "127.0.0.1 dual.test\n"
      "fd77::11 dual.test\n";
  if (!Cover("/etc/hosts", hosts) || !Cover("/etc/nsswitch.conf", "hosts: files\n"))
    return "cannot cover the resolver's files";
  return {};
}

// A link of the namespace's own with the link-local address fe80::a on v6a, and fd77::11 on
// loopback, both usable at once (no duplicate address detection).
bool AddAddresses() {
  return std::system("ip link add v6a type veth peer name v6b && ip addr add fe80::a/64 dev v6a nodad && "
                     "ip link set v6a up && ip link set v6b up && ip addr add fd77::11/128 dev lo nodad") == 0;
}

class TProberIPv6 : public PrivateNetns::Fixture {};

TEST_P(TProberIPv6, EveryTextFormOfAnAddressIsAnswered) {
  const std::string result = Run({}, [](const auto& dropPrivilege) -> std::string {
    if (!AddAddresses()) return "SKIP:cannot make a veth link here";
    const std::string index = std::to_string(if_nametoindex("v6a"));
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    prober.Submit({Request(1, "[::1]", Id_IPv6), Request(2, "0:0:0:0:0:0:0:1", Id_IPv6),
                   Request(3, "::1%lo", Id_IPv6), Request(4, "fe80::a%v6a", Id_IPv6),
                   Request(5, "FE80:0::A%" + index, Id_IPv6), Request(6, "[fe80::a%v6a]", Id_IPv6),
                   Request(7, "fe80::a%nosuch0", Id_IPv6), Request(8, "[::1", Id_IPv6)});
    return DescribeSorted(collector.Await(8));
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, Echo(1, "::1") + Echo(2, "::1") + Echo(3, "::1") + Echo(4, "fe80::a") + Echo(5, "fe80::a") +
                        Echo(6, "fe80::a") + NotFound(7) + NotFound(8));
}

TEST_P(TProberIPv6, ANameGoesOverIPv4WhenItHasAnIPv4AddressElseOverIPv6) {
  const std::string result = Run({}, [](const auto& dropPrivilege) -> std::string {
    if (const std::string why = CoverHosts(); !why.empty()) return "SKIP:" + why;
    if (!AddAddresses()) return "SKIP:cannot make a veth link here";
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    prober.Submit({Request(1, "only6.test", Id_IPv4, true), Request(2, "dual.test", Id_IPv4, true),
                   Request(3, "only6.test", Id_IPv4), Request(4, "dual.test", Id_IPv6),
                   Request(5, "missing.test", Id_IPv4, true), Request(6, "FD77::11", Id_IPv6)});
    return DescribeSorted(collector.Await(6));
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, Echo(1, "fd77::11") + Echo(2, "127.0.0.1") + NotFound(3) + Echo(4, "fd77::11") + NotFound(5) +
                        Echo(6, "fd77::11"));
}

// A result tells the address a name was looked up to and pinged at, over either family; an
// address as typed, a name not found and an address that looks like a name tell none.
TEST_P(TProberIPv6, AResultOfANameCarriesTheAddressItWasPingedAt) {
  const std::string result = Run({}, [](const auto& dropPrivilege) -> std::string {
    if (const std::string why = CoverHosts(); !why.empty()) return "SKIP:" + why;
    if (!AddAddresses()) return "SKIP:cannot make a veth link here";
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    prober.Submit({Request(1, "only6.test", Id_IPv4, true), Request(2, "dual.test", Id_IPv4, true),
                   Request(3, "dual.test", Id_IPv6), Request(4, "LocalHost", Id_IPv4, true),
                   Request(5, "FD77:0::11", Id_IPv6), Request(6, "127.0.0.1", Id_IPv4, true),
                   Request(7, "missing.test", Id_IPv4, true)});
    std::vector<TProbeResult> results = collector.Await(7);
    std::sort(results.begin(), results.end(), [](const auto& A, const auto& B) { return A.Tag < B.Tag; });
    std::string text;
    for (const TProbeResult& r : results) text += std::to_string(r.Tag) + ": [" + r.Resolved + "]\n";
    return text;
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, "1: [fd77::11]\n2: [127.0.0.1]\n3: [fd77::11]\n4: [127.0.0.1]\n5: []\n6: []\n7: []\n");
}

// Each ICMPv6 error is credited to the request it quotes, with its kind and text: the MTU of
// "packet too big" and the pointer of "parameter problem" included. One that quotes another
// sequence number or identifier is no answer, and the request times out.
TEST_P(TProberIPv6, AnIcmpv6ErrorIsTheAnswerOfTheRequestItQuotes) {
  const struct {
    std::uint8_t type, code;
    std::array<std::uint8_t, 4> rest;
    int quoteAt;  // the quoted request's byte changed (4 identifier, 6 sequence), 0 for none
  } errors[] = {
      {1, 0, {}, 0},           {1, 1, {}, 0},          {1, 3, {}, 0},           {1, 4, {}, 0},
      {2, 0, {0, 0, 5, 0}, 0}, {3, 0, {}, 0},          {4, 0, {0, 0, 0, 40}, 0}, {4, 1, {0, 0, 0, 6}, 0},
      {1, 3, {}, 6},           {1, 3, {}, 4},
  };
  const std::string result = Run({.IgnoreEcho = true}, [&](const auto& dropPrivilege) {
    IcmpInjector::Injector6 router6;
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    std::string report;
    for (std::size_t i = 0; i < std::size(errors); ++i) {
      const auto& e = errors[i];
      prober.Submit({Request(i + 1, "::1", Id_IPv6, false, 500)});
      TIdBytes request;
      if (!router6.AwaitRequest(request)) return report + "no request " + std::to_string(i + 1);
      if (e.quoteAt != 0) ++request[std::size_t(e.quoteAt)];
      const IcmpPackets::Address6 loopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      router6.Send(IcmpPackets::Message(e.type, e.code, e.rest, IcmpPackets::IPv6(loopback6, loopback6, request)));
      const std::vector<TProbeResult> results = collector.Await(i + 1);
      if (results.size() != i + 1) return report + "no result " + std::to_string(i + 1);
      const TReplyStatus& reply = results.back().Reply;
      report += std::to_string(reply.ReplyStatusType()) + " " + std::to_string(reply.MsgType()) + "/" +
                std::to_string(reply.MsgCode()) + " \"" + reply.Msg() + "\" from " + reply.FromIpAddress() + "\n";
    }
    return report;
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result,
            "3 1/0 \"no route to destination\" from ::1\n"
            "3 1/1 \"Communication Administratively Prohibited\" from ::1\n"
            "3 1/3 \"host unreachable;\" from ::1\n"
            "3 1/4 \"port unreachable;\" from ::1\n"
            "5 2/0 \"Packet Too Big (MTU = 1280)\" from ::1\n"
            "4 3/0 \"hop limit exceeded in transit\" from ::1\n"
            "6 4/0 \"erroneous header field encountered (offset 40)\" from ::1\n"
            "6 4/1 \"unrecognized Next Header type encountered (offset 6)\" from ::1\n"
            "2 0/0 \"Timeout\" from ::0\n"
            "2 0/0 \"Timeout\" from ::0\n");
}

INSTANTIATE_TEST_SUITE_P(RawAndUnprivileged, TProberIPv6, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& AInfo) {
                           return AInfo.param ? std::string("Unprivileged") : std::string("Raw");
                         });

}  // namespace
