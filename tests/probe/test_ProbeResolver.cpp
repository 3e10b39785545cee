// Name lookups beside a DNS server that never answers, in a network and mount namespace of the
// test's own (its resolv.conf names a UDP socket of the test's that reads queries and answers
// none): lookups run side by side, each request gives up at its own time-out, an address
// submitted among the names is answered at once, and the prober's end does not wait for a
// lookup under way.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PrivateNetns.h"
#include "ProbeCollector.h"
#include "ProbeResolver.h"
#include "TProber.h"

namespace {

TProbeRequest Request(std::uint64_t ATag, const std::string& AHost, std::int32_t ATimeoutMs) {
  TProbeRequest request;
  request.Tag = ATag;
  request.Host = AHost;
  request.TimeoutMs = ATimeoutMs;
  return request;
}

// A DNS server on 127.0.0.53 that reads every query and answers none until told to; then it
// answers each "no such name". Name lookups of this process go to it alone.
class TSilentDns {
 public:
  // Empty when it stands; else why not.
  std::string Start() {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "no mount namespace";
    // A lookup that waits 30 s for its server: far beyond any request's time-out here.
    if (!Cover("/etc/resolv.conf", "nameserver 127.0.0.53\noptions timeout:30 attempts:1\n") ||
        !Cover("/etc/nsswitch.conf", "hosts: dns\n"))
      return "cannot cover the resolver's files";
    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    ::inet_pton(AF_INET, "127.0.0.53", &address.sin_addr);
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return "cannot bind 127.0.0.53:53";
    return {};
  }
  ~TSilentDns() {
    if (FSocket >= 0) ::close(FSocket);
  }
  // The names asked so far (each query's first label), and with AAnswer set, each answered.
  std::set<std::string> Read(bool AAnswer) {
    std::uint8_t query[512];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    for (int i = 0; i < 1000; ++i) {
      const ssize_t count = ::recvfrom(FSocket, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (count < 13) break;
      FNames.insert(std::string(reinterpret_cast<const char*>(query + 13), std::min<std::size_t>(query[12], count - 13)));
      if (!AAnswer) continue;
      query[2] |= 0x80;                       // a response
      query[3] = std::uint8_t((query[3] & 0xF0) | 3);  // no such name
      ::sendto(FSocket, query, std::size_t(count), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
    return FNames;
  }

 private:
  int FSocket = -1;
  std::set<std::string> FNames;
  std::vector<std::string> FFiles;

  bool Cover(const char* ATarget, const std::string& AText) {
    char path[] = "/tmp/ostavel-resolver-XXXXXX";
    const int file = ::mkstemp(path);
    if (file < 0) return false;
    PrivateNetns::WriteAll(file, AText);
    ::close(file);
    FFiles.push_back(path);
    const bool covered = ::mount(path, ATarget, nullptr, MS_BIND, nullptr) == 0;
    ::unlink(path);
    return covered;
  }
};

class ProbeResolverNetns : public PrivateNetns::Fixture {};

TEST_P(ProbeResolverNetns, NamesBehindASilentServerCostOnlyTheirOwnRequests) {
  const std::string result = Run({}, [](const auto& dropPrivilege) {
    TSilentDns dns;
    if (const std::string why = dns.Start(); !why.empty()) return "SKIP:" + why;
    dropPrivilege();
    ProbeCollector collector;
    auto prober = std::make_unique<TProber>(collector.Callback());
    prober->SetRequestSpacing(0);
    prober->Submit({Request(1, "one.slow.test", 400), Request(2, "two.slow.test", 400), Request(3, "127.0.0.1", 1000),
                    Request(4, "three.slow.test", 400), Request(5, "four.slow.test", 400)});
    const std::vector<TProbeResult> results = collector.Await(5, 10000);
    std::string report;
    for (const TProbeResult& r : results) {
      report += std::to_string(r.Tag) + ": ";
      if (r.Failed)
        report += r.Reply.Msg() == TProbeResolver::TimedOutText() ? "lookup timed out\n" : "failed " + r.Reply.Msg() + "\n";
      else
        report += r.Reply.ReplyStatusType() == rsEcho ? "echo\n" : "other\n";
    }
    // Side by side: every name reached the server, none of them answered.
    report += std::to_string(dns.Read(false).size()) + " names asked\n";
    // The end of the prober does not wait for the lookups still under way (30 s each).
    auto ended = std::async(std::launch::async, [&prober] { prober.reset(); });
    const bool waited = ended.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    report += waited ? "the end waited for a lookup\n" : "the end did not wait\n";
    dns.Read(true);  // lets any lookup still waiting end, so the wait below is short
    ended.wait();
    return report;
  });
  if (result.rfind("SKIP:", 0) == 0) GTEST_SKIP() << result.substr(5);
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result.substr(0, result.find('\n') + 1), "3: echo\n");
  std::multiset<std::string> lines;
  std::size_t start = result.find('\n') + 1;
  for (std::size_t end; (end = result.find('\n', start)) != std::string::npos; start = end + 1)
    lines.insert(result.substr(start, end - start));
  EXPECT_EQ(lines, (std::multiset<std::string>{"1: lookup timed out", "2: lookup timed out", "4: lookup timed out",
                                               "5: lookup timed out", "4 names asked", "the end did not wait"}))
      << result;
}

INSTANTIATE_TEST_SUITE_P(RawAndUnprivileged, ProbeResolverNetns, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& AInfo) {
                           return AInfo.param ? std::string("Unprivileged") : std::string("Raw");
                         });

}  // namespace
