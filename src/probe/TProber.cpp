#include "TProber.h"

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

#include "IdRawHeaders.h"
#include "ProbeClock.h"
#include "ProbeInFlightTable.h"
#include "ProbeResolver.h"
#include "ProbeSequences.h"
#include "ProbeSocket.h"
#include "ProbeTokens.h"

namespace {

constexpr std::int64_t kNsPerMs = 1000000;
// The ICMP header and the 8 bytes where the echo client puts its send time: ours hold the
// request's token.
constexpr std::size_t kRequestHeader = 16;
constexpr std::size_t kTokenAt = 8;
constexpr std::int32_t kMaxPayload = 1024;
constexpr std::size_t kReceiveBufferSize = 65535;
// A sequence number whose request timed out rests this long past the time-out before it is
// used again.
constexpr std::int64_t kSequenceRestNs = 1000 * kNsPerMs;
// Sends and reads between two looks at the other work, so neither starves the other.
constexpr int kSendBurst = 64;
constexpr int kReadBurst = 256;
// Deadlines left behind by answered requests kept beyond twice those out before the heap is rebuilt.
constexpr std::size_t kStaleDeadlines = 64;

bool IsDottedIPv4(const std::string& AText) {
  std::array<std::uint8_t, 4> address{};
  return TIdStack::ParseDottedIPv4(AText, address);
}

// The one name ResolveHost answers without a lookup.
bool IsLocalhost(const std::string& AHost) { return AHost.size() == 9 && strcasecmp(AHost.c_str(), "LOCALHOST") == 0; }

// Whether AHost needs no lookup: what ResolveHost answers at once (or refuses at once).
bool IsImmediate(const std::string& AHost, TIdIPVersion AIPVersion) {
  if (AHost.empty() || AHost.find('\0') != std::string::npos) return true;
  if (IsLocalhost(AHost)) return true;
  if (AIPVersion == Id_IPv4) return IsDottedIPv4(AHost);
  in6_addr address{};
  std::uint32_t scope = 0;
  return TIdStack::ParseIPv6(AHost, address, scope);
}

std::array<std::uint8_t, 16> TargetBytes(const TIdSocketAddress& AAddress) {
  std::array<std::uint8_t, 16> bytes{};
  if (AAddress.IPVersion() == Id_IPv4)
    std::memcpy(bytes.data(), &AAddress.Storage.IPv4.sin_addr, 4);
  else
    std::memcpy(bytes.data(), &AAddress.Storage.IPv6.sin6_addr, 16);
  return bytes;
}

// Writes into VMessage the echo request as the echo client builds it, the token AToken where the
// echo client has its send time, with a filler payload of APayloadSize bytes. VMessage is reused
// from send to send: no allocation once it is large enough.
void BuildEchoMessage(const TIdEchoRequest& ARequest, std::uint64_t AToken, std::int32_t APayloadSize,
                      TIdBytes& VMessage) {
  const std::size_t payload = std::size_t(std::clamp(APayloadSize, 0, kMaxPayload));
  VMessage.assign(kRequestHeader, 0);
  VMessage[0] = ARequest.IPVersion == Id_IPv4 ? kEchoRequest : kEchoRequest6;
  IdWire::Put16(&VMessage[4], ARequest.Identifier);
  IdWire::Put16(&VMessage[6], ARequest.Sequence);
  IdWire::Put64(&VMessage[kTokenAt], AToken);
  for (std::size_t i = 0; i < payload; ++i) VMessage.push_back(std::uint8_t('a' + i % 26));
}

// Whether the answer whose echo message starts at AEchoAt (quoted by an ICMP error when
// AQuoted) carries AToken. An echo reply must: a host echoes our data whole. An ICMP error must
// where its quote holds the token; RFC 792 lets a router quote only the IP header and the first
// 8 bytes of our message (the echo header), and such an error still counts, on identifier,
// sequence number and target alone: a forged error can only show a device down, never up.
bool CarriesToken(const TIdBytes& ABuffer, std::uint32_t ALength, std::uint32_t AEchoAt, bool AQuoted,
                  std::uint64_t AToken) {
  if (std::uint64_t(AEchoAt) + kRequestHeader > std::min<std::size_t>(ALength, ABuffer.size())) return AQuoted;
  return IdWire::Get64(&ABuffer[AEchoAt + kTokenAt]) == AToken;
}

// An eventfd that wakes the loop from other threads.
class TWakeFd {
 public:
  TWakeFd() : FHandle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (FHandle < 0) RaiseSocketError(errno);
  }
  ~TWakeFd() { ::close(FHandle); }
  TWakeFd(const TWakeFd&) = delete;
  TWakeFd& operator=(const TWakeFd&) = delete;
  int Handle() const { return FHandle; }
  void Signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FHandle, &one, sizeof one);
  }
  void Clear() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(FHandle, &count, sizeof count);
  }

 private:
  int FHandle;
};

}  // namespace

// Everything the prober's thread alone touches.
class TProber::TLoop {
 public:
  explicit TLoop(TProber& AOwner)
      : FOwner(AOwner), FResolver([this] { FWake.Signal(); }), FReceiveBuffer(kReceiveBufferSize, 0) {}

  // Only a loop that waits, or is about to, needs the system call: a busy one finds the change
  // at its next turn (FSharedChanged is set before this, and looked at after FWaiting is).
  void Wake() const {
    if (FWaiting.load()) FWake.Signal();
  }
  void Run();

 private:
  // A request whose address is known, waiting for its turn to be sent: what the send needs, no
  // more, as a whole round of requests may wait here.
  struct TOutgoing {
    std::uint64_t Serial;
    std::uint64_t Tag;
    TIdSocketAddress Address;
    std::int32_t TimeoutMs;
    std::int32_t PayloadSize;
  };
  struct TInFlight {
    std::uint64_t Serial;
    std::uint64_t Tag;
    TIdEchoRequest Echo;
    std::uint64_t Token;
    ProbeClock::TSendStamp Sent;
    std::int64_t TimeoutNs;
    std::uint32_t SendKey = 0;  // its transmit stamp's number (ProbeSocket.h)
    bool Stamped = false;       // its transmit stamp is in, or was refused
  };
  struct TDeadline {
    std::int64_t AtNs;
    std::uint16_t Sequence;
    std::uint64_t Serial;
    bool operator>(const TDeadline& AOther) const { return AtNs > AOther.AtNs; }
  };
  using TInFlightTable = TProbeInFlightTable<TInFlight>;

  bool TakeShared();
  // Queues the request for its send, or fails it when AAddressText is no address after all.
  void MakeReady(std::uint64_t ASerial, const TProbeRequest& ARequest, const std::string& AAddressText,
                 TIdIPVersion AIPVersion);
  void Accept(TSubmitted&& ASubmitted);
  // Whether AHost is a dotted IPv4 address; then FLastDotted holds it.
  bool ReadDotted(const std::string& AHost);
  void ApplyCancel(std::uint64_t ATag, std::uint64_t AMark, bool AAnyTag);
  void ApplyWithdraw(std::uint64_t AMark);
  void Withdraw(std::uint64_t ASerial, std::uint64_t ATag);
  void TakeResolved();
  // Fails the requests whose lookups are not answered by their deadlines.
  void ExpireLookups(std::int64_t ANowNs);
  void ReadAnswers(TProbeSocket& ASocket);
  // Moves the send stamps of the requests out to the moment the kernel passed them to the
  // network device, where their transmit stamps have come.
  void ApplyTransmitStamps(TProbeSocket& ASocket);
  void ReadAnswer(TProbeSocket& ASocket, std::int32_t ALength);
  void ExpireDeadlines(std::int64_t ANowNs);
  // Answers whether anything was sent or failed in the trying.
  bool SendDue(std::int64_t ANowNs);
  // VNowNs: the monotonic time, moved on to the send's own stamp when one is sent.
  bool SendOne(TOutgoing& AOutgoing, std::int64_t& VNowNs);
  void WaitForWork();
  void PushDeadline(std::uint16_t ASequence, const TInFlight& AFlight);
  void PopDeadline();
  // Drops the soonest deadline when it is this request's own, as it is with one request out.
  void PopOwnDeadline(std::uint16_t ASequence, std::uint64_t ASerial);
  void PruneDeadlines();
  TProbeSocket& SocketFor(TIdIPVersion AIPVersion) { return AIPVersion == Id_IPv6 ? FSocket6 : FSocket4; }
  void Finish(std::uint16_t ASequence, TProbeResult& AResult);
  void Fail(std::uint64_t ASerial, std::uint64_t ATag, const std::string& AText);
  void Deliver(std::uint64_t ASerial, TProbeResult& AResult);
  void EndBurst();

  TProber& FOwner;
  TWakeFd FWake;
  std::atomic<bool> FWaiting{false};  // in WaitForWork, from before its last look at the shared state
  bool FDeliveredInBurst = false;
  TProbeSocket FSocket4{Id_IPv4};
  TProbeSocket FSocket6{Id_IPv6};
  TProbeResolver FResolver;
  TProbeSequences FSequences;
  TProbeTokens FTokens;
  std::deque<TOutgoing> FReady;
  std::unordered_map<std::uint64_t, TSubmitted> FResolving;
  // The address each request for a host name was looked up to, by serial, until its result
  // carries it: kept apart so that requests to addresses, nearly all of them, carry nothing.
  struct TLookedUp {
    std::uint64_t Tag;
    std::string Address;
  };
  std::unordered_map<std::uint64_t, TLookedUp> FLookedUp;
  // When each lookup gives up, by serial; an entry whose lookup was answered or cancelled
  // meanwhile goes when its time comes.
  std::multimap<std::int64_t, std::uint64_t> FLookupDeadlines;
  TInFlightTable FInFlight;
  // A heap, the soonest first. An answered request's deadline goes at once when it is the
  // soonest (PopOwnDeadline); otherwise it stays until it comes up or the heap is rebuilt
  // (PruneDeadlines).
  std::vector<TDeadline> FDeadlines;
  std::int64_t FNextSendAtNs = 0;
  std::uint64_t FAppliedAllMark = 0;
  std::uint64_t FAppliedWithdrawMark = 0;
  bool FReadable4 = false;  // as the last wait found the sockets
  bool FReadable6 = false;
  TIdBytes FReceiveBuffer;
  TIdBytes FSendBuffer;
  // By the low 16 bits of a transmit stamp's number, the sequence number of the request it is
  // for, per address family (allocated at the first stamped send).
  std::vector<std::uint16_t> FSequenceOfKey[2];
  std::vector<TProbeSocket::TTransmitStamp> FStamps;
  TIdPacketInfo FPacket;
  std::string FLastDottedText;  // the last host text read as a dotted IPv4 address, and that address
  TIdSocketAddress FLastDotted;
  std::uint16_t FIdentifier = FOwner.RequestIdentifier();
};

void TProber::TLoop::Run() {
  while (TakeShared()) {
    if (!FResolving.empty()) TakeResolved();
    if (FReadable4) ReadAnswers(FSocket4);
    if (FReadable6) ReadAnswers(FSocket6);
    // One look at the clock for both: a flood turns this loop once per request.
    const std::int64_t now = ProbeClock::MonotonicNs();
    ExpireDeadlines(now);
    if (!FLookupDeadlines.empty()) ExpireLookups(now);
    // Every result comes from this turn's steps above, or from the last turn's sends, which
    // always turn the loop once more.
    EndBurst();
    // On a near network the answer is often in before the send returns: look for it before
    // waiting, which spares the wait's system call.
    if (!SendDue(now)) WaitForWork();
  }
}

bool TProber::TLoop::TakeShared() {
  // Most turns of the loop find nothing new: they skip the lock.
  if (!FOwner.FSharedChanged.load(std::memory_order_relaxed) || !FOwner.FSharedChanged.exchange(false)) return true;
  std::vector<TSubmitted> submitted;
  std::unordered_map<std::uint64_t, std::uint64_t> marks;
  std::uint64_t allMark = 0;
  std::uint64_t withdrawMark = 0;
  {
    std::lock_guard<std::mutex> lock(FOwner.FLock);
    if (FOwner.FStop) return false;
    submitted.swap(FOwner.FSubmitted);
    marks.swap(FOwner.FCancelMarks);
    allMark = FOwner.FCancelAllMark;
    withdrawMark = FOwner.FWithdrawMark.load();
  }
  // Marks go before new requests: those were submitted after the cancel and stay.
  if (allMark != FAppliedAllMark) {
    ApplyCancel(0, allMark, true);
    FAppliedAllMark = allMark;
  }
  for (const auto& [tag, mark] : marks) ApplyCancel(tag, mark, false);
  if (withdrawMark != FAppliedWithdrawMark) {
    ApplyWithdraw(withdrawMark);
    FAppliedWithdrawMark = withdrawMark;
  }
  for (TSubmitted& item : submitted) {
    if (item.Serial < withdrawMark)
      Withdraw(item.Serial, item.Request.Tag);
    else
      Accept(std::move(item));
  }
  return true;
}

void TProber::TLoop::Accept(TSubmitted&& ASubmitted) {
  const TProbeRequest& request = ASubmitted.Request;
  // A dotted IPv4 address is its own address, as ResolveHost answers it: the common case, read once.
  if (request.IPVersion == Id_IPv4 && ReadDotted(request.Host)) {
    FReady.push_back({ASubmitted.Serial, request.Tag, FLastDotted, request.TimeoutMs, request.PayloadSize});
    return;
  }
  // So is an IPv6 address in any form ResolveHost reads: read once here, where ResolveHost would
  // read it, write it out and MakeReady read that again, for every request of a round.
  TIdSocketAddress address;
  if (request.IPVersion == Id_IPv6 && TIdSocketAddress::Make(request.Host, 0, Id_IPv6, address)) {
    FReady.push_back({ASubmitted.Serial, request.Tag, address, request.TimeoutMs, request.PayloadSize});
    return;
  }
  if (!IsImmediate(request.Host, request.IPVersion)) {
    FResolver.Ask(ASubmitted.Serial, request.Host, request.IPVersion, request.IPv6Fallback);
    // A lookup gets the request's time-out: a name whose server is silent costs its row no more.
    FLookupDeadlines.emplace(ProbeClock::MonotonicNs() + std::int64_t(std::max(request.TimeoutMs, 0)) * kNsPerMs,
                             ASubmitted.Serial);
    FResolving.emplace(ASubmitted.Serial, std::move(ASubmitted));
    return;
  }
  try {
    const std::string address = TIdStack::Instance().ResolveHost(request.Host, request.IPVersion);
    if (IsLocalhost(request.Host)) FLookedUp[ASubmitted.Serial] = {request.Tag, address};
    MakeReady(ASubmitted.Serial, request, address, request.IPVersion);
  } catch (const EIdException& error) {
    Fail(ASubmitted.Serial, request.Tag, error.what());
  }
}

bool TProber::TLoop::ReadDotted(const std::string& AHost) {
  // Repeated pings of one host come one after another: the text is compared, not read again.
  if (!FLastDottedText.empty() && AHost == FLastDottedText) return true;
  TIdSocketAddress address;
  if (!TIdSocketAddress::Make(AHost, 0, Id_IPv4, address)) return false;
  FLastDottedText = AHost;
  FLastDotted = address;
  return true;
}

void TProber::TLoop::MakeReady(std::uint64_t ASerial, const TProbeRequest& ARequest, const std::string& AAddressText,
                               TIdIPVersion AIPVersion) {
  TIdSocketAddress address;
  try {
    if (!TIdSocketAddress::Make(AAddressText, 0, AIPVersion, address)) RaiseSocketError(EINVAL);
  } catch (const EIdException& error) {
    Fail(ASerial, ARequest.Tag, error.what());
    return;
  }
  FReady.push_back({ASerial, ARequest.Tag, address, ARequest.TimeoutMs, ARequest.PayloadSize});
}

void TProber::TLoop::ApplyCancel(std::uint64_t ATag, std::uint64_t AMark, bool AAnyTag) {
  const auto dropped = [&](std::uint64_t ATagOf, std::uint64_t ASerial) {
    return ASerial < AMark && (AAnyTag || ATagOf == ATag);
  };
  std::erase_if(FReady, [&](const TOutgoing& AItem) { return dropped(AItem.Tag, AItem.Serial); });
  for (auto item = FResolving.begin(); item != FResolving.end();) {
    if (dropped(item->second.Request.Tag, item->first)) {
      FResolver.Forget(item->first);
      item = FResolving.erase(item);
    } else {
      ++item;
    }
  }
  std::erase_if(FLookedUp, [&](const auto& AItem) { return dropped(AItem.second.Tag, AItem.first); });
  // An erase moves the last request into the place looked at: that place is looked at again.
  for (std::size_t i = 0; i < FInFlight.Size();) {
    const auto& [sequence, flight] = FInFlight.At(i);
    if (dropped(flight.Tag, flight.Serial)) {
      // Its number rests all the same: its answer may still come.
      FSequences.Release(sequence, flight.Sent.MonotonicNs + flight.TimeoutNs + kSequenceRestNs);
      FInFlight.Erase(sequence);
    } else {
      ++i;
    }
  }
  PruneDeadlines();
}

void TProber::TLoop::ApplyWithdraw(std::uint64_t AMark) {
  // Reported in the order they were submitted, those waiting for their names among them.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> withdrawn;  // serial, tag
  std::erase_if(FReady, [&](const TOutgoing& AItem) {
    if (AItem.Serial >= AMark) return false;
    withdrawn.emplace_back(AItem.Serial, AItem.Tag);
    return true;
  });
  for (auto item = FResolving.begin(); item != FResolving.end();) {
    if (item->first < AMark) {
      withdrawn.emplace_back(item->first, item->second.Request.Tag);
      FResolver.Forget(item->first);
      item = FResolving.erase(item);
    } else {
      ++item;
    }
  }
  std::sort(withdrawn.begin(), withdrawn.end());
  for (const auto& [serial, tag] : withdrawn) Withdraw(serial, tag);
}

void TProber::TLoop::Withdraw(std::uint64_t ASerial, std::uint64_t ATag) {
  TProbeResult result;
  result.Tag = ATag;
  result.Withdrawn = true;
  result.Reply.SetReplyStatusType(rsError);
  result.Reply.SetMsg("Withdrawn before it was sent");
  Deliver(ASerial, result);
}

void TProber::TLoop::TakeResolved() {
  for (TProbeResolver::TAnswer& answer : FResolver.TakeAnswers()) {
    const auto item = FResolving.find(answer.Key);
    if (item == FResolving.end()) continue;  // cancelled meanwhile
    TSubmitted submitted = std::move(item->second);
    FResolving.erase(item);
    if (answer.Found) {
      FLookedUp[submitted.Serial] = {submitted.Request.Tag, answer.Text};
      MakeReady(submitted.Serial, submitted.Request, answer.Text, answer.IPVersion);
    } else {
      Fail(submitted.Serial, submitted.Request.Tag, answer.Text);
    }
  }
}

void TProber::TLoop::ApplyTransmitStamps(TProbeSocket& ASocket) {
  if (!ASocket.HasTransmitStamps()) return;
  FStamps.clear();
  ASocket.TakeTransmitStamps(FStamps);
  const std::vector<std::uint16_t>& sequences = FSequenceOfKey[ASocket.IPVersion() == Id_IPv6 ? 1 : 0];
  if (sequences.empty()) return;
  for (const TProbeSocket::TTransmitStamp& stamp : FStamps) {
    TInFlight* flight = FInFlight.Find(sequences[stamp.Key & 0xFFFF]);
    // Answered, timed out or cancelled by now; or a later stamp of one request (it may pass
    // more devices on its way, each stamping it): the first is where it left us.
    if (flight == nullptr || flight->SendKey != stamp.Key || flight->Stamped ||
        flight->Echo.IPVersion != ASocket.IPVersion())
      continue;
    flight->Stamped = true;
    const std::int64_t lag = stamp.RealtimeNs - flight->Sent.RealtimeNs;
    // A wall-clock step between the two reads: the clock read stands.
    if (lag < 0 || lag > flight->TimeoutNs) continue;
    flight->Sent.RealtimeNs = stamp.RealtimeNs;
    flight->Sent.MonotonicNs += lag;
  }
}

void TProber::TLoop::ExpireLookups(std::int64_t ANowNs) {
  while (!FLookupDeadlines.empty() && FLookupDeadlines.begin()->first <= ANowNs) {
    const std::uint64_t serial = FLookupDeadlines.begin()->second;
    FLookupDeadlines.erase(FLookupDeadlines.begin());
    const auto item = FResolving.find(serial);
    if (item == FResolving.end()) continue;
    const std::uint64_t tag = item->second.Request.Tag;
    FResolver.Forget(serial);
    FResolving.erase(item);
    Fail(serial, tag, TProbeResolver::TimedOutText());
  }
}

void TProber::TLoop::ReadAnswers(TProbeSocket& ASocket) {
  // The stamps first: each request's answer comes after it left.
  ApplyTransmitStamps(ASocket);
  for (int i = 0; i < kReadBurst; ++i) {
    int count = 0;
    try {
      count = ASocket.Receive(FReceiveBuffer, FPacket);
    } catch (const EIdSocketError&) {
      // An ICMP error left pending on the socket (IP_RECVERR): reading it cleared it.
      continue;
    }
    // The unprivileged socket's handle met them on the way (ProbeSocket.h).
    if (ASocket.IsDatagramIcmp()) ApplyTransmitStamps(ASocket);
    if (count == TIdSocketHandle::kNothingReceived) return;
    ReadAnswer(ASocket, count);
    // Nothing out, nothing to look for: what else waits is read when the socket next polls
    // readable, which spares a system call per answer when requests go one by one.
    if (FInFlight.Empty()) return;
  }
}

void TProber::TLoop::ReadAnswer(TProbeSocket& ASocket, std::int32_t ALength) {
  const TIdIPVersion version = ASocket.IPVersion();
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  std::uint32_t echoAt = 0;
  if (ALength <= 0 ||
      !TIdCustomIcmpClient::EchoKeyOf(FReceiveBuffer, std::uint32_t(ALength), version, identifier, sequence, echoAt) ||
      identifier != FIdentifier)
    return;
  const TInFlight* flight = FInFlight.Find(sequence);
  if (flight == nullptr || flight->Echo.IPVersion != version) return;
  // A reply's echo message is the datagram's own (after the IPv4 header); an error's lies further on.
  const std::uint32_t replyAt = version == Id_IPv4 ? std::uint32_t(FReceiveBuffer[0] & 0x0Fu) * 4 : 0;
  if (!CarriesToken(FReceiveBuffer, std::uint32_t(ALength), echoAt, echoAt != replyAt, flight->Token)) return;
  const std::int64_t readAt = ProbeClock::MonotonicNs();
  TProbeResult result;
  const std::uint64_t now = std::uint64_t(readAt / kNsPerMs);  // the tick count: the same clock
  const bool answers =
      version == Id_IPv4
          ? TIdCustomIcmpClient::DecodeReplyIPv4(FReceiveBuffer, std::uint32_t(ALength), flight->Echo, now,
                                                 result.Reply)
          : TIdCustomIcmpClient::DecodeReplyIPv6Binary(FReceiveBuffer, std::uint32_t(ALength), FPacket,
                                                       flight->Echo, now, result.Reply);
  if (!answers) return;
  // The decoders read the echo client's send time where ours carry the token.
  result.Reply.SetMsRoundTripTime(TicksBetween(flight->Echo.SendTime, now));
  result.RoundTripMicros = ProbeClock::RoundTripMicros(flight->Sent, FPacket.ReceiveTimeNs(), readAt);
  Finish(sequence, result);
}

void TProber::TLoop::ExpireDeadlines(std::int64_t ANowNs) {
  while (!FDeadlines.empty() && FDeadlines.front().AtNs <= ANowNs) {
    const TDeadline deadline = FDeadlines.front();
    PopDeadline();
    const TInFlight* flight = FInFlight.Find(deadline.Sequence);
    if (flight == nullptr || flight->Serial != deadline.Serial) continue;  // answered or cancelled
    TProbeResult result;
    const TIdEchoRequest& echo = flight->Echo;
    TIdCustomIcmpClient::DescribeTimeOut(result.Reply, echo.IPVersion, echo.Sequence, TicksElapsed(echo.SendTime));
    // From the moment the deadline was counted from: a transmit stamp may since have moved the
    // send a little later, and the time waited is never shorter than the time-out.
    result.RoundTripMicros = (ANowNs - (deadline.AtNs - flight->TimeoutNs)) / 1000;
    Finish(deadline.Sequence, result);
  }
}

bool TProber::TLoop::SendDue(std::int64_t ANowNs) {
  const std::int64_t spacingNs = std::int64_t(FOwner.RequestSpacing()) * 1000;
  const std::size_t maxInFlight = std::size_t(FOwner.MaxInFlight());
  int sent = 0;
  if (FReady.empty() || FInFlight.Size() >= maxInFlight) return false;
  std::int64_t now = ANowNs;
  for (; sent < kSendBurst && !FReady.empty() && FInFlight.Size() < maxInFlight; ++sent) {
    if (now < FNextSendAtNs) break;
    // Withdrawn since this turn took the shared state: the next turn reports it.
    if (FReady.front().Serial < FOwner.FWithdrawMark.load()) break;
    const TIdIPVersion version = FReady.front().Address.IPVersion();
    if (!SendOne(FReady.front(), now)) break;  // every sequence number is resting
    FReady.pop_front();
    FNextSendAtNs = now + spacingNs;
    (version == Id_IPv6 ? FReadable6 : FReadable4) = true;
  }
  return sent > 0;
}

bool TProber::TLoop::SendOne(TOutgoing& AOutgoing, std::int64_t& VNowNs) {
  const TIdIPVersion version = AOutgoing.Address.IPVersion();
  TProbeSocket& socket = SocketFor(version);
  try {
    socket.Open();
  } catch (const EIdException& error) {
    Fail(AOutgoing.Serial, AOutgoing.Tag, error.what());
    return true;
  }
  const std::optional<std::uint16_t> sequence = FSequences.Take(VNowNs);
  if (!sequence) return false;
  TInFlight flight{AOutgoing.Serial, AOutgoing.Tag, {}, FTokens.Next(), {},
                   std::int64_t(std::max(AOutgoing.TimeoutMs, 0)) * kNsPerMs};
  flight.Echo.IPVersion = version;
  flight.Echo.Target = TargetBytes(AOutgoing.Address);
  if (version == Id_IPv6) flight.Echo.Scope = AOutgoing.Address.Storage.IPv6.sin6_scope_id;
  flight.Echo.Identifier = FIdentifier;
  flight.Echo.Sequence = *sequence;
  flight.Echo.SendTime = std::uint64_t(VNowNs / kNsPerMs);  // the tick count: the same clock
  BuildEchoMessage(flight.Echo, flight.Token, AOutgoing.PayloadSize, FSendBuffer);
  try {
    socket.Send(AOutgoing.Address, FSendBuffer, flight.Sent);
  } catch (const EIdException& error) {
    FSequences.Release(*sequence, 0);  // nothing left: no answer can come
    Fail(AOutgoing.Serial, AOutgoing.Tag, error.what());
    return true;
  }
  VNowNs = flight.Sent.MonotonicNs;
  if (socket.HasTransmitStamps()) {
    std::vector<std::uint16_t>& sequences = FSequenceOfKey[version == Id_IPv6 ? 1 : 0];
    if (sequences.empty()) sequences.assign(65536, 0);
    flight.SendKey = socket.SendKey();
    sequences[flight.SendKey & 0xFFFF] = *sequence;
  }
  PushDeadline(*sequence, flight);
  FInFlight.Insert(*sequence, flight);
  return true;
}

void TProber::TLoop::WaitForWork() {
  const std::int64_t now = ProbeClock::MonotonicNs();
  std::int64_t waitNs = -1;
  const auto until = [&](std::int64_t AAtNs) {
    const std::int64_t left = std::max<std::int64_t>(AAtNs - now, 0);
    waitNs = waitNs < 0 ? left : std::min(waitNs, left);
  };
  if (!FDeadlines.empty()) until(FDeadlines.front().AtNs);
  if (!FLookupDeadlines.empty()) until(FLookupDeadlines.begin()->first);
  if (!FReady.empty() && FInFlight.Size() < std::size_t(FOwner.MaxInFlight()))
    until(std::max(FNextSendAtNs, FSequences.NoneFreeUntil()));
  FWaiting.store(true);
  if (FOwner.FSharedChanged.load()) {
    // Changed since the turn began: take it first; the sockets are looked at after.
    FWaiting.store(false);
    FReadable4 = FReadable6 = false;
    return;
  }
  pollfd items[3] = {{FWake.Handle(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
  if (FSocket4.IsOpen()) items[1].fd = FSocket4.Handle();
  if (FSocket6.IsOpen()) items[2].fd = FSocket6.Handle();
  timespec wait{waitNs / 1000000000, waitNs % 1000000000};
  const int ready = ::ppoll(items, 3, waitNs < 0 ? nullptr : &wait, nullptr);
  FWaiting.store(false);
  FReadable4 = ready > 0 && items[1].revents != 0;
  FReadable6 = ready > 0 && items[2].revents != 0;
  if (ready > 0 && (items[0].revents & POLLIN) != 0) FWake.Clear();
}

void TProber::TLoop::PushDeadline(std::uint16_t ASequence, const TInFlight& AFlight) {
  FDeadlines.push_back({AFlight.Sent.MonotonicNs + AFlight.TimeoutNs, ASequence, AFlight.Serial});
  std::push_heap(FDeadlines.begin(), FDeadlines.end(), std::greater<TDeadline>());
}

void TProber::TLoop::PopDeadline() {
  std::pop_heap(FDeadlines.begin(), FDeadlines.end(), std::greater<TDeadline>());
  FDeadlines.pop_back();
}

void TProber::TLoop::PopOwnDeadline(std::uint16_t ASequence, std::uint64_t ASerial) {
  if (!FDeadlines.empty() && FDeadlines.front().Sequence == ASequence && FDeadlines.front().Serial == ASerial)
    PopDeadline();
}

void TProber::TLoop::PruneDeadlines() {
  // Rebuilt only after more stale entries than there are requests out: a constant cost per request.
  if (FDeadlines.size() <= 2 * FInFlight.Size() + kStaleDeadlines) return;
  FDeadlines.clear();
  for (std::size_t i = 0; i < FInFlight.Size(); ++i) {
    const auto& [sequence, flight] = FInFlight.At(i);
    FDeadlines.push_back({flight.Sent.MonotonicNs + flight.TimeoutNs, sequence, flight.Serial});
  }
  std::make_heap(FDeadlines.begin(), FDeadlines.end(), std::greater<TDeadline>());
}

void TProber::TLoop::Finish(std::uint16_t ASequence, TProbeResult& AResult) {
  const TInFlight flight = *FInFlight.Find(ASequence);
  // An answered request's number rests until its time-out; one that got no answer longer, as
  // its answer may still be on the way.
  const bool answered = AResult.Reply.ReplyStatusType() != rsTimeOut;
  FSequences.Release(ASequence, flight.Sent.MonotonicNs + flight.TimeoutNs + (answered ? 0 : kSequenceRestNs));
  FInFlight.Erase(ASequence);
  PopOwnDeadline(ASequence, flight.Serial);
  PruneDeadlines();
  AResult.Tag = flight.Tag;
  AResult.SentAtMs = flight.Sent.RealtimeNs / kNsPerMs;
  Deliver(flight.Serial, AResult);
}

void TProber::TLoop::Fail(std::uint64_t ASerial, std::uint64_t ATag, const std::string& AText) {
  TProbeResult result;
  result.Tag = ATag;
  result.Failed = true;
  result.Reply.SetReplyStatusType(rsError);
  result.Reply.SetMsg(AText);
  result.SentAtMs = ProbeClock::RealtimeNs() / kNsPerMs;
  Deliver(ASerial, result);
}

void TProber::TLoop::EndBurst() {
  if (!FDeliveredInBurst) return;
  FDeliveredInBurst = false;
  if (!FOwner.FOnBurstEnd) return;
  try {
    FOwner.FOnBurstEnd();
  } catch (...) {
    // The caller's fault must not end the prober's thread.
  }
}

void TProber::TLoop::Deliver(std::uint64_t ASerial, TProbeResult& AResult) {
  if (!FLookedUp.empty()) {
    if (const auto item = FLookedUp.find(ASerial); item != FLookedUp.end()) {
      AResult.Resolved = std::move(item->second.Address);
      FLookedUp.erase(item);
    }
  }
  {
    std::lock_guard<std::mutex> lock(FOwner.FLock);
    if (FOwner.IsCancelled(AResult.Tag, ASerial)) return;
    FDeliveredInBurst = true;
    FOwner.FDelivering = true;
    FOwner.FDeliveringTag = AResult.Tag;
  }
  try {
    FOwner.FOnResult(AResult);
  } catch (...) {
    // The caller's fault must not end the prober's thread.
  }
  FOwner.EndDelivery();
}

// ---------------------------------------------------------------------------- TProber

TProber::TProber(TOnResult AOnResult, TOnBurstEnd AOnBurstEnd)
    : FOnResult(std::move(AOnResult)), FOnBurstEnd(std::move(AOnBurstEnd)), FLoop(std::make_unique<TLoop>(*this)) {
  FThread = std::thread([this] { FLoop->Run(); });
}

TProber::~TProber() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  Wake();
  FThread.join();
}

std::uint16_t TProber::Identifier() { return TProbeIdentifier::First(); }

void TProber::Submit(std::vector<TProbeRequest> ARequests) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSubmitted.reserve(FSubmitted.size() + ARequests.size());
    for (TProbeRequest& request : ARequests) FSubmitted.push_back({FNextSerial++, std::move(request)});
  }
  Wake();
}

void TProber::Cancel(std::uint64_t ATag) {
  std::unique_lock<std::mutex> lock(FLock);
  std::erase_if(FSubmitted, [ATag](const TSubmitted& AItem) { return AItem.Request.Tag == ATag; });
  FCancelMarks[ATag] = FNextSerial;
  WaitWhileDelivering(ATag, false, lock);
  lock.unlock();
  Wake();
}

void TProber::CancelAll() {
  std::unique_lock<std::mutex> lock(FLock);
  FSubmitted.clear();
  FCancelMarks.clear();
  FCancelAllMark = FNextSerial;
  WaitWhileDelivering(0, true, lock);
  lock.unlock();
  Wake();
}

void TProber::WithdrawUnsent() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FWithdrawMark = FNextSerial;
  }
  Wake();
}

void TProber::SetRequestSpacing(std::int32_t AMicroseconds) {
  FRequestSpacing = std::clamp(AMicroseconds, 0, kMaxRequestSpacing);
  Wake();
}

void TProber::SetMaxInFlight(std::int32_t ACount) {
  FMaxInFlight = std::clamp(ACount, 1, kMaxMaxInFlight);
  Wake();
}

bool TProber::IsCancelled(std::uint64_t ATag, std::uint64_t ASerial) const {
  if (ASerial < FCancelAllMark) return true;
  if (FCancelMarks.empty()) return false;  // as a rule: no hashing per result
  const auto mark = FCancelMarks.find(ATag);
  return mark != FCancelMarks.end() && ASerial < mark->second;
}

void TProber::WaitWhileDelivering(std::uint64_t ATag, bool AAnyTag, std::unique_lock<std::mutex>& ALock) {
  // On the prober's own thread (from AOnResult) the delivery under way is the caller's own.
  if (std::this_thread::get_id() == FThread.get_id()) return;
  ++FCancelsWaiting;
  FDelivered.wait(ALock, [&] { return !FDelivering || (!AAnyTag && FDeliveringTag != ATag); });
  --FCancelsWaiting;
}

void TProber::EndDelivery() {
  // Both sequentially consistent: a Cancel counts itself in before it looks at FDelivering, so
  // either it sees the delivery over or it is seen here and woken under the lock, never lost.
  FDelivering.store(false);
  if (FCancelsWaiting.load() == 0) return;
  { std::lock_guard<std::mutex> lock(FLock); }
  FDelivered.notify_all();
}

void TProber::Wake() {
  FSharedChanged = true;
  FLoop->Wake();
}
