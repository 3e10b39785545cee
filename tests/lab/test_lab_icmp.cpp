// The echo engine against the network lab (scripts/lab), from the monitor's namespace.
// CTest runs this program twice: with CAP_NET_RAW (raw sockets) and without it (the
// kernel's unprivileged ICMP sockets); every case expects the same results on both paths.
#include <gtest/gtest.h>
#include <netdb.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "IdIcmpClient.h"
#include "IdRawBase.h"

namespace {

using std::chrono::milliseconds;

// The lab's address plan.
constexpr char kMonitor[] = "10.77.0.1";
constexpr char kH1[] = "10.77.0.11";
constexpr char kQuiet[] = "10.77.0.13";
constexpr char kLate[] = "10.77.0.14";
constexpr char kUnheld[] = "10.77.0.99";
constexpr char kRouter[] = "10.77.0.254";
constexpr char kFar[] = "10.78.0.2";
constexpr char kProhibited[] = "10.78.1.1";
constexpr char kUnreachable[] = "10.78.2.1";
constexpr char kBlackholed[] = "10.78.3.1";
constexpr char kMonitorV6[] = "fd77::1";
constexpr char kH1V6[] = "fd77::11";
constexpr char kQuietV6[] = "fd77::13";
constexpr char kLateV6[] = "fd77::14";
constexpr char kRouterV6[] = "fd77::fe";
constexpr char kFarV6[] = "fd78::2";
constexpr char kProhibitedV6[] = "fd78:1::5";
constexpr char kUnreachableV6[] = "fd78:2::5";
constexpr char kBlackholedV6[] = "fd78:3::5";

// A lab device over IPv4 and over IPv6, for the cases that hold for both.
struct TBothFamilies {
  const char* host;
  TIdIPVersion version;
};

constexpr std::uint16_t kFirstSequence = 3489;
constexpr std::uint8_t kLinuxDefaultTtl = 64;
// Upper bound for a wait past ReceiveTimeout, generous for sanitizer builds on a busy machine.
constexpr milliseconds kOvershootLimit{1500};
// One millisecond less than the time-out: the engine counts whole milliseconds.
constexpr milliseconds kTickSlack{1};

std::uint64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1000 + std::uint64_t(now.tv_nsec) / 1000000;
}

std::string Describe(const TReplyStatus& status) {
  std::ostringstream text;
  text << "{type " << int(status.ReplyStatusType()) << ", Msg \"" << status.Msg() << "\", from "
       << status.FromIpAddress() << ", to " << status.ToIpAddress() << ", MsgType " << int(status.MsgType())
       << ", MsgCode " << int(status.MsgCode()) << ", seq " << status.SequenceId() << ", TTL "
       << int(status.TimeToLive()) << ", bytes " << status.BytesReceived() << ", rtt "
       << status.MsRoundTripTime() << "}";
  return text.str();
}

// One client with the measurements around its pings: how long Ping blocked, the tick count
// just before and after it, and how often OnReply fired.
class LabPinger {
 public:
  LabPinger(const std::string& host, std::int32_t timeoutMs, TIdIPVersion version = Id_IPv4) {
    fClient.SetHost(host);
    fClient.SetReceiveTimeout(timeoutMs);
    fClient.SetIPVersion(version);
    fClient.OnReply = [this](TIdCustomIcmpClient* sender, const TReplyStatus& status) {
      ++fNotifications;
      EXPECT_EQ(sender, &fClient);
      EXPECT_EQ(&status, &fClient.ReplyStatus());
    };
  }
  LabPinger(const LabPinger&) = delete;
  LabPinger& operator=(const LabPinger&) = delete;

  const TReplyStatus& Ping() {
    fNotifications = 0;
    fTicksBefore = MonotonicMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    fClient.Ping();
    fElapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    fTicksAfter = MonotonicMilliseconds();
    return fClient.ReplyStatus();
  }

  TIdIcmpClient& Client() { return fClient; }
  milliseconds Elapsed() const { return fElapsed; }
  int Notifications() const { return fNotifications; }
  std::uint64_t TicksBefore() const { return fTicksBefore; }
  std::uint64_t TicksAfter() const { return fTicksAfter; }

 private:
  TIdIcmpClient fClient;
  int fNotifications = 0;
  milliseconds fElapsed{0};
  std::uint64_t fTicksBefore = 0;
  std::uint64_t fTicksAfter = 0;
};

// The character codes of ReplyData, which holds one character per byte read, as UTF-8 text
// (codes 0x80-0xFF take two bytes). A byte that is not such a character gives 0x100.
std::vector<std::uint32_t> CharacterCodes(const std::string& utf8) {
  std::vector<std::uint32_t> codes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      codes.push_back(lead);
    } else if ((lead & 0xFE) == 0xC2 && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      codes.push_back(((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu));
    } else {
      codes.push_back(0x100);
    }
  }
  return codes;
}

// The send time that an answer to an empty request echoes: 8 bytes, least significant first.
std::uint64_t EchoedSendTime(const std::vector<std::uint32_t>& codes) {
  std::uint64_t ticks = 0;
  for (std::size_t i = 0; i < 8 && i < codes.size(); ++i) ticks |= std::uint64_t(codes[i] & 0xFF) << (8 * i);
  return ticks;
}

void ExpectTimeOutReport(const LabPinger& pinger, const TReplyStatus& status, std::uint16_t sequence,
                         TIdIPVersion version = Id_IPv4) {
  const char* none = version == Id_IPv6 ? "::0" : "0.0.0.0";
  EXPECT_EQ(status.ReplyStatusType(), rsTimeOut) << Describe(status);
  EXPECT_EQ(status.Msg(), "Timeout");
  EXPECT_EQ(status.FromIpAddress(), none);
  EXPECT_EQ(status.ToIpAddress(), none);
  EXPECT_EQ(status.BytesReceived(), 0);
  EXPECT_EQ(status.MsgType(), 0);
  EXPECT_EQ(status.TimeToLive(), 0);
  EXPECT_EQ(status.SequenceId(), sequence);
  EXPECT_EQ(pinger.Notifications(), 1);
}

// Ping blocked for ReceiveTimeout, and not much longer.
void ExpectWaitedFor(const LabPinger& pinger, std::int32_t timeoutMs) {
  EXPECT_GE(pinger.Elapsed(), milliseconds(timeoutMs) - kTickSlack);
  EXPECT_LT(pinger.Elapsed(), milliseconds(timeoutMs) + kOvershootLimit);
}

TEST(LabIcmp, AnsweredPingReportsTheEchoAndAdvancesTheSequence) {
  LabPinger pinger(kH1, 2000);

  const TReplyStatus& first = pinger.Ping();
  ASSERT_EQ(first.ReplyStatusType(), rsEcho) << Describe(first);
  EXPECT_EQ(first.Msg(), "Echo");
  EXPECT_EQ(first.FromIpAddress(), kH1);
  EXPECT_EQ(first.ToIpAddress(), kMonitor);
  EXPECT_EQ(first.MsgType(), 0);  // echo reply: the request itself never reaches the monitor back
  EXPECT_EQ(first.TimeToLive(), kLinuxDefaultTtl);  // the answer's, not the request's 128
  EXPECT_EQ(first.SequenceId(), kFirstSequence);
  EXPECT_EQ(first.BytesReceived(), 0);
  EXPECT_LE(first.MsRoundTripTime(), std::uint32_t(pinger.Elapsed().count()) + 1);
  EXPECT_EQ(pinger.Notifications(), 1);
  const std::vector<std::uint32_t> replyData = CharacterCodes(pinger.Client().ReplyData());
  ASSERT_EQ(replyData.size(), 8u);
  for (const std::uint32_t code : replyData) EXPECT_LE(code, 0xFFu);
  const std::uint64_t sendTime = EchoedSendTime(replyData);
  EXPECT_GE(sendTime, pinger.TicksBefore());
  EXPECT_LE(sendTime, pinger.TicksAfter());

  const TReplyStatus& second = pinger.Ping();
  ASSERT_EQ(second.ReplyStatusType(), rsEcho) << Describe(second);
  EXPECT_EQ(second.SequenceId(), kFirstSequence + 1);
  EXPECT_EQ(second.FromIpAddress(), kH1);
  EXPECT_EQ(CharacterCodes(pinger.Client().ReplyData()).size(), 8u);
}

TEST(LabIcmp, SilentHostTimesOutAfterReceiveTimeout) {
  for (const TBothFamilies& quiet : {TBothFamilies{kQuiet, Id_IPv4}, TBothFamilies{kQuietV6, Id_IPv6}}) {
    SCOPED_TRACE(quiet.host);
    LabPinger pinger(quiet.host, 500, quiet.version);
    const TReplyStatus& status = pinger.Ping();
    ExpectTimeOutReport(pinger, status, kFirstSequence, quiet.version);
    ExpectWaitedFor(pinger, 500);
  }
}

// The monitor's kernel gives up on ARP after about 3 s and may then answer with a host
// unreachable error quoting our request (at once while the neighbour entry stays failed).
TEST(LabIcmp, UnheldAddressTimesOutOrIsReportedUnreachableByTheMonitor) {
  constexpr std::int32_t kTimeout = 4000;
  LabPinger pinger(kUnheld, kTimeout);
  const TReplyStatus& status = pinger.Ping();
  if (status.ReplyStatusType() == rsTimeOut) {
    ExpectTimeOutReport(pinger, status, kFirstSequence);
    ExpectWaitedFor(pinger, kTimeout);
    return;
  }
  ASSERT_EQ(status.ReplyStatusType(), rsErrorUnreachable) << Describe(status);
  EXPECT_EQ(status.Msg(), "host unreachable;");
  EXPECT_EQ(status.MsgType(), 3);
  EXPECT_EQ(status.MsgCode(), 1);
  EXPECT_EQ(status.FromIpAddress(), kMonitor);
  EXPECT_EQ(status.SequenceId(), kFirstSequence);
  EXPECT_EQ(pinger.Notifications(), 1);
}

TEST(LabIcmp, RejectingRoutesAreReportedUnreachableByTheRouter) {
  // The router's kernel answers a `prohibit` route with code 13 and an `unreachable` one with 1;
  // over ICMPv6 with destination unreachable (1), code 1 (administratively prohibited) and 0
  // (no route).
  const struct {
    const char* host;
    TIdIPVersion version;
    std::uint8_t type;
    std::uint8_t code;
    const char* msg;
  } cases[] = {
      {kProhibited, Id_IPv4, 3, 13, "Communication Administratively Prohibited"},
      {kUnreachable, Id_IPv4, 3, 1, "host unreachable;"},
      {kProhibitedV6, Id_IPv6, 1, 1, "Communication Administratively Prohibited"},
      {kUnreachableV6, Id_IPv6, 1, 0, "no route to destination"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    LabPinger pinger(c.host, 2000, c.version);
    const TReplyStatus& status = pinger.Ping();
    ASSERT_EQ(status.ReplyStatusType(), rsErrorUnreachable) << Describe(status);
    EXPECT_EQ(status.Msg(), c.msg);
    EXPECT_EQ(status.MsgType(), c.type);
    EXPECT_EQ(status.MsgCode(), c.code);
    EXPECT_EQ(status.FromIpAddress(), c.version == Id_IPv6 ? kRouterV6 : kRouter);
    EXPECT_EQ(status.ToIpAddress(), c.version == Id_IPv6 ? kMonitorV6 : kMonitor);
    EXPECT_EQ(status.SequenceId(), kFirstSequence);
    EXPECT_EQ(status.TimeToLive(), kLinuxDefaultTtl);
    EXPECT_EQ(pinger.Notifications(), 1);
  }
}

TEST(LabIcmp, BlackholedRouteTimesOut) {
  for (const TBothFamilies& hole : {TBothFamilies{kBlackholed, Id_IPv4}, TBothFamilies{kBlackholedV6, Id_IPv6}}) {
    SCOPED_TRACE(hole.host);
    LabPinger pinger(hole.host, 1000, hole.version);
    const TReplyStatus& status = pinger.Ping();
    ExpectTimeOutReport(pinger, status, kFirstSequence, hole.version);
    ExpectWaitedFor(pinger, 1000);
  }
}

// Over IPv6 the hop limit, one lower likewise.
TEST(LabIcmp, RoutedHostAnswersWithTheTtlOneLower) {
  for (const TBothFamilies& far : {TBothFamilies{kFar, Id_IPv4}, TBothFamilies{kFarV6, Id_IPv6}}) {
    SCOPED_TRACE(far.host);
    LabPinger pinger(far.host, 2000, far.version);
    const TReplyStatus& status = pinger.Ping();
    ASSERT_EQ(status.ReplyStatusType(), rsEcho) << Describe(status);
    EXPECT_EQ(status.Msg(), "Echo");
    EXPECT_EQ(status.FromIpAddress(), far.host);
    EXPECT_EQ(status.TimeToLive(), kLinuxDefaultTtl - 1);
    EXPECT_EQ(status.SequenceId(), kFirstSequence);
  }
}

TEST(LabIcmp, LateAnswerIsNotTakenByTheNextPingOfAnotherDevice) {
  const struct {
    const char* late;
    const char* quiet;
    TIdIPVersion version;
  } families[] = {{kLate, kQuiet, Id_IPv4}, {kLateV6, kQuietV6, Id_IPv6}};
  for (const auto& f : families) {
    SCOPED_TRACE(f.late);
    // The late host does answer, 400 ms after the request.
    {
      LabPinger patient(f.late, 2000, f.version);
      const TReplyStatus& status = patient.Ping();
      ASSERT_EQ(status.ReplyStatusType(), rsEcho) << Describe(status);
      EXPECT_EQ(status.FromIpAddress(), f.late);
      EXPECT_GE(status.MsRoundTripTime(), 390u);
      EXPECT_GE(patient.Elapsed(), milliseconds(390));
    }
    // Waiting 300 ms is too short for it...
    LabPinger late(f.late, 300, f.version);
    const TReplyStatus& lateStatus = late.Ping();
    ExpectTimeOutReport(late, lateStatus, kFirstSequence, f.version);
    ExpectWaitedFor(late, 300);
    // ...and its answer, carrying the same sequence number, arrives about 100 ms into the next
    // device's wait. That device is silent, so only a time-out is right.
    LabPinger next(f.quiet, 1000, f.version);
    const TReplyStatus& nextStatus = next.Ping();
    ExpectTimeOutReport(next, nextStatus, kFirstSequence, f.version);
    ExpectWaitedFor(next, 1000);
  }
}

TEST(LabIcmp, UnknownHostNameRaisesHostNotFound) {
  // The monitor's namespace resolves from its own hosts file only: this name has no address.
  LabPinger pinger("no-such-host.ostavel-lab.invalid", 1000);
  const std::string notFound = "\r\nHost not found.";
  try {
    pinger.Ping();
    FAIL() << "Ping of an unknown name returned " << Describe(pinger.Client().ReplyStatus());
  } catch (const EIdSocketError& error) {
    EXPECT_TRUE(error.LastError() == EAI_NONAME || error.LastError() == EAI_NODATA) << error.LastError();
    EXPECT_EQ(std::string(error.what()), "Socket Error # " + std::to_string(error.LastError()) + notFound);
  }
  EXPECT_EQ(pinger.Notifications(), 0);
}

TEST(LabIcmp, Ipv6EchoToLoopbackAndToALabHost) {
  {
    LabPinger loopback("::1", 2000, Id_IPv6);
    const TReplyStatus& status = loopback.Ping();
    ASSERT_EQ(status.ReplyStatusType(), rsEcho) << Describe(status);
    EXPECT_EQ(status.Msg(), "Echo");
    EXPECT_EQ(status.FromIpAddress(), "::1");
    EXPECT_EQ(status.SequenceId(), kFirstSequence);
    EXPECT_EQ(status.BytesReceived(), 0);
    EXPECT_EQ(loopback.Notifications(), 1);
  }
  LabPinger host(kH1V6, 2000, Id_IPv6);
  const TReplyStatus& status = host.Ping();
  ASSERT_EQ(status.ReplyStatusType(), rsEcho) << Describe(status);
  EXPECT_EQ(status.Msg(), "Echo");
  EXPECT_EQ(status.FromIpAddress(), kH1V6);
  EXPECT_EQ(status.ToIpAddress(), kMonitorV6);
  EXPECT_EQ(status.MsgType(), 129);
  EXPECT_EQ(status.TimeToLive(), kLinuxDefaultTtl);  // the answer's hop limit
  EXPECT_EQ(status.SequenceId(), kFirstSequence);
  EXPECT_EQ(status.BytesReceived(), 0);
  EXPECT_EQ(host.Notifications(), 1);

  const TReplyStatus& second = host.Ping();
  ASSERT_EQ(second.ReplyStatusType(), rsEcho) << Describe(second);
  EXPECT_EQ(second.SequenceId(), kFirstSequence + 1);
}

}  // namespace
