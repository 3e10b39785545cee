// Withdrawing what has not left, on loopback in a namespace of the test's own, with and without
// CAP_NET_RAW: a pause of the scan must stop the requests the prober still holds back for its
// spacing, while those already sent finish.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "PrivateNetns.h"
#include "ProbeClock.h"
#include "ProbeCollector.h"
#include "TProber.h"

namespace {

TProbeRequest Request(std::uint64_t ATag, const std::string& AHost, std::int32_t ATimeoutMs) {
  TProbeRequest request;
  request.Tag = ATag;
  request.Host = AHost;
  request.TimeoutMs = ATimeoutMs;
  return request;
}

std::int64_t NowMs() { return ProbeClock::RealtimeNs() / 1000000; }

class TProberWithdraw : public PrivateNetns::Fixture {};

TEST_P(TProberWithdraw, WhatHasNotLeftIsWithdrawnAndWhatHasFinishes) {
  const std::string result = Run({}, [](const auto& dropPrivilege) {
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    prober.SetRequestSpacing(100000);  // the second leaves 100 ms after the first
    std::vector<TProbeRequest> requests;
    for (std::uint64_t tag = 1; tag <= 10; ++tag) requests.push_back(Request(tag, "127.0.0.1", 1000));
    const std::int64_t submittedAt = NowMs();
    prober.Submit(requests);
    collector.Await(1);
    const std::int64_t withdrawnAt = NowMs();
    prober.WithdrawUnsent();
    prober.Submit({Request(11, "127.0.0.1", 1000)});  // asked after: it goes
    std::vector<TProbeResult> results = collector.Await(11, 3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more comes
    results = collector.Await(11, 0);
    std::string report;
    for (const TProbeResult& r : results) {
      report += std::to_string(r.Tag) + (r.Withdrawn ? " withdrawn" : r.Reply.ReplyStatusType() == rsEcho ? " echo" : " other");
      // Each answer carries its send time: the first before the withdrawal, the last after it.
      if (!r.Withdrawn && r.Tag == 1 && (r.SentAtMs < submittedAt || r.SentAtMs > withdrawnAt)) report += " sent late";
      if (!r.Withdrawn && r.Tag == 11 && r.SentAtMs < withdrawnAt) report += " sent early";
      report += "\n";
    }
    return report;
  });
  SKIP_WITHOUT_NAMESPACE();
  std::string expected = "1 echo\n";
  for (int tag = 2; tag <= 10; ++tag) expected += std::to_string(tag) + " withdrawn\n";
  expected += "11 echo\n";
  EXPECT_EQ(result, expected);
}

// A cancelled request is not reported, withdrawn or not; a withdrawal with nothing waiting
// drops nothing.
TEST_P(TProberWithdraw, CancelledRequestsAreNotReportedAsWithdrawn) {
  const std::string result = Run({}, [](const auto& dropPrivilege) {
    dropPrivilege();
    ProbeCollector collector;
    TProber prober(collector.Callback());
    prober.WithdrawUnsent();
    prober.SetRequestSpacing(200000);
    prober.Submit({Request(1, "127.0.0.1", 1000), Request(2, "127.0.0.1", 1000), Request(3, "127.0.0.1", 1000)});
    collector.Await(1);
    prober.Cancel(2);
    prober.WithdrawUnsent();
    const std::vector<TProbeResult> results = collector.Await(3, 1000);
    std::string report;
    for (const TProbeResult& r : results)
      report += std::to_string(r.Tag) + (r.Withdrawn ? " withdrawn\n" : " sent\n");
    return report;
  });
  SKIP_WITHOUT_NAMESPACE();
  EXPECT_EQ(result, "1 sent\n3 withdrawn\n");
}

INSTANTIATE_TEST_SUITE_P(RawAndUnprivileged, TProberWithdraw, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& AInfo) {
                           return AInfo.param ? std::string("Unprivileged") : std::string("Raw");
                         });

}  // namespace
