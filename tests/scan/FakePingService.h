// A substitute ping service: keeps what is submitted and answers only when the test says so.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "uPingService.h"

class FakePingService : public TPingService {
 public:
  // Every request ever submitted, in order, with the simulated time it went out.
  struct Sent {
    TProbeRequest Request;
    std::int64_t At;
  };
  // What a request gets back.
  struct Reply {
    Reply(TReplyStatusTypes AStatus = rsEcho, bool AFailed = false, std::string AMsg = {},
          std::int64_t ARoundTripMicros = 1500, std::string AFrom = {}, std::string AResolved = {})
        : Status(AStatus), Failed(AFailed), Msg(std::move(AMsg)), RoundTripMicros(ARoundTripMicros),
          From(std::move(AFrom)), Resolved(std::move(AResolved)) {}
    TReplyStatusTypes Status;
    bool Failed;  // a local failure; Msg is its text
    std::string Msg;
    std::int64_t RoundTripMicros;
    std::string From;      // the reply's source address as the engine left it
    std::string Resolved;  // the address a host name was looked up to
  };

  // The wall clock of simulated time 0, in ms since the epoch: results carry their send time on it.
  static constexpr std::int64_t EpochMs = 1'780'000'000'000;

  explicit FakePingService(const std::int64_t& ANow) : fNow(ANow) {}

  std::vector<Sent> Log;
  std::vector<Sent> Out;  // submitted, neither answered nor cancelled
  std::vector<std::int32_t> Spacings;
  int Cancels = 0;
  int CancelAlls = 0;
  int Withdrawals = 0;  // WithdrawUnsent calls; the test says which requests had not left (Withdraw)

  void SetOnResults(TOnResults AOnResults) override { fOnResults = std::move(AOnResults); }
  void Submit(std::vector<TProbeRequest> ARequests) override {
    for (TProbeRequest& request : ARequests) {
      Log.push_back({request, fNow});
      Out.push_back({std::move(request), fNow});
    }
  }
  void Cancel(std::uint64_t ATag) override {
    ++Cancels;
    std::erase_if(Out, [ATag](const Sent& ASent) { return ASent.Request.Tag == ATag; });
  }
  void CancelAll() override {
    ++CancelAlls;
    Out.clear();
  }
  void WithdrawUnsent() override { ++Withdrawals; }
  void SetRequestSpacing(std::int32_t AMicroseconds) override { Spacings.push_back(AMicroseconds); }

  static TProbeResult ResultOf(std::uint64_t ATag, const Reply& AReply) {
    TProbeResult result;
    result.Tag = ATag;
    result.Failed = AReply.Failed;
    result.Reply.SetReplyStatusType(AReply.Failed ? rsError : AReply.Status);
    result.Reply.SetMsg(AReply.Msg);
    result.Reply.SetFromIpAddress(AReply.From);
    result.RoundTripMicros = AReply.RoundTripMicros;
    result.Resolved = AReply.Resolved;
    return result;
  }
  // Answers the requests out at the given positions of Out, in that order, as one burst.
  template <typename ReplyFor>
  void AnswerBurst(const std::vector<std::size_t>& APositions, ReplyFor AReplyFor) {
    std::vector<TProbeResult> burst;
    for (std::size_t position : APositions) {
      const Sent& sent = Out.at(position);
      burst.push_back(ResultOf(sent.Request.Tag, AReplyFor(sent.Request.Host)));
      burst.back().SentAtMs = EpochMs + sent.At;
    }
    std::vector<std::size_t> sorted = APositions;
    std::sort(sorted.rbegin(), sorted.rend());
    for (std::size_t position : sorted) Out.erase(Out.begin() + static_cast<std::ptrdiff_t>(position));
    Deliver(std::move(burst));
  }
  // Hands back the requests out at these positions as withdrawn (they had not left), as one burst.
  void Withdraw(const std::vector<std::size_t>& APositions) {
    std::vector<TProbeResult> burst;
    for (std::size_t position : APositions) {
      burst.push_back(ResultOf(Out.at(position).Request.Tag, Reply(rsError)));
      burst.back().Withdrawn = true;
    }
    std::vector<std::size_t> sorted = APositions;
    std::sort(sorted.rbegin(), sorted.rend());
    for (std::size_t position : sorted) Out.erase(Out.begin() + static_cast<std::ptrdiff_t>(position));
    Deliver(std::move(burst));
  }
  // Hands a burst over as the product's service does: on the owner thread, outside any call.
  void Deliver(std::vector<TProbeResult> ABurst) {
    if (fOnResults) fOnResults(std::move(ABurst));
  }

 private:
  const std::int64_t& fNow;
  TOnResults fOnResults;
};
