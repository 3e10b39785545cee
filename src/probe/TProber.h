// The prober: pings many targets at once from one thread of its own, with one socket per
// address family (see ProbeSocket.h). Each request has its own deadline; answers are told
// apart by identifier, sequence number, sender and a random token of each request's own that
// the answer must echo (ProbeTokens.h), ICMP errors by the request they quote, with the echo
// client's decoders, so every datagram comes out as it does for the echo client.
//
// Each prober has an identifier of its own, never the echo client's (ProbeIdentifiers.h), and
// sequence numbers of its own (ProbeSequences.h), so probers and echo clients in one process
// never take each other's answers. (On the unprivileged socket the kernel gives each socket an
// identifier of its own anyway.)
//
// Addresses (dotted IPv4, IPv6 text, "localhost") are used at once; host names are looked up
// side by side on a few resolver threads (ProbeResolver.h), each bounded by its request's
// time-out, so a slow lookup holds up only its own request and the prober's end never waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "IdIcmpClient.h"
#include "IdStack.h"
#include "ProbeIdentifiers.h"

struct TProbeRequest {
  std::uint64_t Tag = 0;  // the caller's name for what is pinged; several requests may share one
  std::string Host;       // an address text or a host name
  TIdIPVersion IPVersion = Id_IPv4;
  std::int32_t TimeoutMs = 5000;
  std::int32_t PayloadSize = 0;  // payload bytes after the 8-byte send time, 0 to 1024
  // With IPVersion Id_IPv4: a host name without an IPv4 address is pinged over IPv6 when it has
  // an IPv6 one (a host with AAAA records only).
  bool IPv6Fallback = false;
};

struct TProbeResult {
  std::uint64_t Tag = 0;
  // A local failure (the name not found, no route, no ICMP socket allowed): Reply's Msg is the
  // text of the exception the echo client would have raised, its kind rsError.
  bool Failed = false;
  // What the echo client would have reported, its millisecond round trip included.
  TReplyStatus Reply;
  // From the kernel's receive stamp; for a time-out, the time waited.
  std::int64_t RoundTripMicros = 0;
  // When the request left, in ms since the epoch: the wall clock of the send's own stamp. For
  // a local failure, when it failed.
  std::int64_t SentAtMs = 0;
  // Never sent: dropped by WithdrawUnsent before it left. Nothing else of the result counts.
  bool Withdrawn = false;
  // The address a host name was looked up to and pinged at, answered or not; empty for a host
  // given as an address, and for a name not found.
  std::string Resolved = {};
};

class TProber {
 public:
  using TOnResult = std::function<void(const TProbeResult&)>;
  using TOnBurstEnd = std::function<void()>;
  static constexpr std::int32_t kDefaultRequestSpacing = 1000;
  static constexpr std::int32_t kMaxRequestSpacing = 1000000;
  static constexpr std::int32_t kDefaultMaxInFlight = 256;
  static constexpr std::int32_t kMaxMaxInFlight = 16384;

  // AOnResult is called on the prober's thread, once for each request that is not cancelled;
  // AOnBurstEnd, when given, after the results of one turn of the thread's loop (answers read
  // together, deadlines passed together), so that a consumer can hand them on as one.
  explicit TProber(TOnResult AOnResult, TOnBurstEnd AOnBurstEnd = {});
  // Drops whatever is still out; no call of AOnResult follows. Must not be called from AOnResult.
  ~TProber();
  TProber(const TProber&) = delete;
  TProber& operator=(const TProber&) = delete;

  void Submit(std::vector<TProbeRequest> ARequests);
  // No result is reported, after this returns, for any request of ATag submitted before.
  void Cancel(std::uint64_t ATag);
  void CancelAll();
  // Every request submitted before this call that has not left yet (waiting for its turn or
  // for its name) is dropped and reported once with Withdrawn set, unless it is cancelled;
  // those already sent finish as they would. For a pause: from here on nothing new leaves.
  void WithdrawUnsent();

  // The least time in microseconds from one request's send to the next, 0 to 1,000,000
  // (clamped): a sweep never floods a link. With 0 only the in-flight limit bounds the load.
  void SetRequestSpacing(std::int32_t AMicroseconds);
  std::int32_t RequestSpacing() const { return FRequestSpacing.load(); }
  // The most requests out at once, 1 to 16384 (clamped).
  void SetMaxInFlight(std::int32_t ACount);
  std::int32_t MaxInFlight() const { return FMaxInFlight.load(); }

  // The identifier of the first prober of the process on the raw socket; each further prober
  // alive at the same time has another (RequestIdentifier).
  static std::uint16_t Identifier();
  // The identifier of this prober's requests on the raw socket.
  std::uint16_t RequestIdentifier() const { return FIdentifier.Value(); }

 private:
  class TLoop;
  struct TSubmitted {
    std::uint64_t Serial;
    TProbeRequest Request;
  };
  friend class TLoop;

  bool IsCancelled(std::uint64_t ATag, std::uint64_t ASerial) const;
  void WaitWhileDelivering(std::uint64_t ATag, bool AAnyTag, std::unique_lock<std::mutex>& ALock);
  void EndDelivery();
  void Wake();

  TIdComponent FRegistration;  // keeps the socket layer while the prober lives
  TProbeIdentifier FIdentifier;
  TOnResult FOnResult;
  TOnBurstEnd FOnBurstEnd;
  std::atomic<std::int32_t> FRequestSpacing{kDefaultRequestSpacing};
  std::atomic<std::int32_t> FMaxInFlight{kDefaultMaxInFlight};
  // Set (after the change, before the wake) whenever the shared state below changes.
  std::atomic<bool> FSharedChanged{false};

  mutable std::mutex FLock;
  std::condition_variable FDelivered;
  std::vector<TSubmitted> FSubmitted;
  std::unordered_map<std::uint64_t, std::uint64_t> FCancelMarks;  // tag -> first serial kept
  std::uint64_t FCancelAllMark = 0;
  // Requests of a lower serial that are not sent yet are withdrawn. Written under FLock; read
  // without it before each send, so that none leaves once WithdrawUnsent has returned.
  std::atomic<std::uint64_t> FWithdrawMark{0};
  std::uint64_t FNextSerial = 1;
  bool FStop = false;
  // Set under FLock; cleared without it after the call, so a delivery takes the lock once
  // unless a Cancel waits (FCancelsWaiting, changed under FLock).
  std::atomic<bool> FDelivering{false};
  std::uint64_t FDeliveringTag = 0;
  std::atomic<int> FCancelsWaiting{0};  // Cancel calls waiting for the delivery under way

  std::unique_ptr<TLoop> FLoop;
  std::thread FThread;
};
