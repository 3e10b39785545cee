// A substitute echo engine: reports a chosen reply status, or raises, without sockets.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "IdIcmpClient.h"

class FakeIcmpClient : public TIdIcmpClient {
 public:
  // What the next ping does: report this status with its message text, or raise with
  // RaiseText when Raise is set.
  struct Outcome {
    Outcome(TReplyStatusTypes AStatus = rsEcho, bool ARaise = false, std::string AMsg = {},
            std::string ARaiseText = "Host not found.")
        : Status(AStatus), Raise(ARaise), Msg(std::move(AMsg)), RaiseText(std::move(ARaiseText)) {}
    TReplyStatusTypes Status;
    bool Raise;
    std::string Msg;
    std::string RaiseText;
  };

  // Called for every ping with the host it was given; returns the outcome to report.
  std::function<Outcome(const std::string& AHost)> Respond = [](const std::string&) { return Outcome{}; };
  std::vector<std::string> PingedHosts;
  std::vector<std::int32_t> Timeouts;

  void Ping(const std::string& /*ABuffer*/, std::uint16_t /*SequenceID*/) override {
    PingedHosts.push_back(Host());
    Timeouts.push_back(ReceiveTimeout());
    const Outcome outcome = Respond(Host());
    if (outcome.Raise) throw EIdIcmpException(outcome.RaiseText);
    ReplyStatus().SetReplyStatusType(outcome.Status);
    ReplyStatus().SetMsg(outcome.Msg);
    NotifyReply();
  }
};
