#include "IdIcmpClient.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

#include "IdRawHeaders.h"

namespace {

constexpr std::uint16_t kFirstSequence = 3489;
constexpr std::size_t kRequestHeader = 16;  // ICMP header and the 8-byte send time
// Room for any IPv4 datagram (and any ICMPv6 message without jumbograms).
constexpr std::size_t kReceiveBufferSize = 65535;

// The address text AAddress as 16 bytes, wire order; IPv4 in the first four.
std::array<std::uint8_t, 16> AddressBytes(const std::string& AAddress, TIdIPVersion AIPVersion) {
  std::array<std::uint8_t, 16> bytes{};
  if (AIPVersion == Id_IPv4) {
    std::array<std::uint8_t, 4> ipv4{};
    if (TIdStack::ParseDottedIPv4(AAddress, ipv4)) std::copy(ipv4.begin(), ipv4.end(), bytes.begin());
  } else if (AAddress.find('\0') == std::string::npos) {
    inet_pton(AF_INET6, AAddress.c_str(), bytes.data());
  }
  return bytes;
}

// Runs a closing step when the scope is left, by return or by exception.
template <class TAction>
class TScopeExit {
 public:
  explicit TScopeExit(TAction AAction) : FAction(AAction) {}
  ~TScopeExit() { FAction(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  TAction FAction;
};

}  // namespace

TIdCustomIcmpClient::TIdCustomIcmpClient() {
  SetProtocol(kProtocolIcmp);
  SetProtocolIPv6(kNextHeaderIcmp6);
  SetReceiveTimeout(5000);
  wSeqNo = kFirstSequence;
  FIdentifier = std::uint16_t(::getpid() & 0xFFFF);
}

TIdCustomIcmpClient::~TIdCustomIcmpClient() = default;

void TIdCustomIcmpClient::NotifyReply() {
  if (OnReply) OnReply(this, FReplyStatus);
}

void TIdCustomIcmpClient::PingAddress(const std::string& AAddress, const std::string& ABuffer,
                                      std::uint16_t SequenceID) {
  if (SequenceID != 0) wSeqNo = SequenceID;
  BuildEchoRequest(ABuffer);
  {
    // One socket per ping, closed whether the wait ends or an exception leaves it.
    const auto closeSocket = [this]() noexcept { CloseBinding(); };
    const TScopeExit<decltype(closeSocket)> socketCloser(closeSocket);
    TransmitEchoRequest(AAddress);
    AwaitReply();
  }
  NotifyReply();
  ++wSeqNo;
}

void TIdCustomIcmpClient::BuildEchoRequest(const std::string& ABuffer) {
  TIdBytes payload = ToBytes(ABuffer, TIdTextEncoding::EightBit);
  payload.resize(std::min(payload.size(), std::size_t(FPacketSize)));
  FBufIcmp.assign(kRequestHeader + payload.size(), 0);
  if (FBufReceive.size() != kReceiveBufferSize) FBufReceive.assign(kReceiveBufferSize, 0);
  FRequest = TIdEchoRequest();
  FRequest.IPVersion = IPVersion();
  FRequest.Identifier = FIdentifier;
  FRequest.Sequence = wSeqNo;
  if (IPVersion() == Id_IPv6)
    BuildEchoRequestIPv6(payload);
  else
    BuildEchoRequestIPv4(payload);
}

void TIdCustomIcmpClient::BuildEchoRequestIPv4(const TIdBytes& APayload) {
  TIdICMPHdr header;
  header.Seticmp_type(8);
  header.Seticmp_code(0);
  header.Seticmp_sum(0);
  header.icmp_hun().Setecho_id(FRequest.Identifier);
  header.icmp_hun().Setecho_seq(FRequest.Sequence);
  std::uint32_t index = 0;
  header.WriteStruct(FBufIcmp, index);
  FRequest.SendTime = TickCount64();
  IdWire::Put64(&FBufIcmp[index], FRequest.SendTime);
  std::copy(APayload.begin(), APayload.end(), FBufIcmp.begin() + kRequestHeader);
}

void TIdCustomIcmpClient::BuildEchoRequestIPv6(const TIdBytes& APayload) {
  TIdicmp6_hdr header;
  header.Seticmp6_type(128);
  header.Seticmp6_code(0);
  header.Seticmp6_cksum(0);
  header.data().Seticmp6_un_data16(0, FRequest.Identifier);
  header.data().Seticmp6_un_data16(1, FRequest.Sequence);
  std::uint32_t index = 0;
  header.WriteStruct(FBufIcmp, index);
  FRequest.SendTime = TickCount64();
  IdWire::Put64(&FBufIcmp[index], FRequest.SendTime);
  std::copy(APayload.begin(), APayload.end(), FBufIcmp.begin() + kRequestHeader);
}

void TIdCustomIcmpClient::FillChecksum(TIdBytes& VMessage, TIdIPVersion AIPVersion,
                                       const std::array<std::uint8_t, 16>& ASource,
                                       const std::array<std::uint8_t, 16>& ADest) {
  if (VMessage.size() < 4) return;
  VMessage[2] = VMessage[3] = 0;
  const std::uint16_t checksum = AIPVersion == Id_IPv6
                                     ? IdIcmp6Checksum(ASource.data(), ADest.data(), VMessage.data(), VMessage.size())
                                     : IdInternetChecksum(VMessage.data(), VMessage.size());
  IdPutChecksum(&VMessage[2], checksum);
}

void TIdCustomIcmpClient::Send(const std::string& AHost, std::uint16_t APort, const TIdBytes& ABuffer) {
  const TIdIPVersion version = IPVersion();
  const std::string address = TIdStack::Instance().ResolveHost(AHost, version);
  std::array<std::uint8_t, 16> source{};
  // Linux fills the ICMPv6 checksum itself; ours is right all the same.
  if (version == Id_IPv6) source = AddressBytes(TIdStack::Instance().SourceAddressFor(address, version), version);
  TIdBytes message = ABuffer;
  FillChecksum(message, version, source, AddressBytes(address, version));
  TIdRawBase::Send(address, APort, message);
  // The request as sent carries its checksum.
  if (&ABuffer == &FBufIcmp && message.size() >= 4) std::copy_n(message.begin() + 2, 2, FBufIcmp.begin() + 2);
}

void TIdCustomIcmpClient::TransmitEchoRequest(const std::string& AAddress) {
  FRequest.Target = AddressBytes(AAddress, IPVersion());
  Send(AAddress, 0, FBufIcmp);
}

void TIdCustomIcmpClient::AwaitReply() { Receive(ReceiveTimeout()); }

TReplyStatus& TIdCustomIcmpClient::Receive(std::int32_t ATimeOut) {
  // The buffer is not zeroed first: the decoders read no byte beyond the datagram read.
  FStartTime = TickCount64();
  // Taken once for the whole wait: passing a negative value on to every read would start
  // ReceiveTimeout afresh at each datagram that is not the answer. Still negative (-1, -2)
  // means no limit, which each read then keeps.
  if (ATimeOut < 0) ATimeOut = ReceiveTimeout();
  std::int32_t remaining = ATimeOut;
  for (;;) {
    const std::int32_t count = ReceiveBuffer(FBufReceive, remaining);
    if (InterpretReply(count)) break;
    // Not the answer: wait on for what is left of the time.
    if (ATimeOut < 0) continue;
    const std::uint32_t elapsed = TicksElapsed(FStartTime);
    if (elapsed >= std::uint32_t(ATimeOut)) {
      FillTimeOutReport();
      break;
    }
    remaining = ATimeOut - std::int32_t(elapsed);
  }
  return FReplyStatus;
}

bool TIdCustomIcmpClient::InterpretReply(std::int32_t ALength) {
  if (ALength <= 0) {
    FillTimeOutReport();
    return true;
  }
  const std::uint64_t now = TickCount64();
  if (IPVersion() == Id_IPv6)
    return DecodeReplyIPv6(FBufReceive, std::uint32_t(ALength), PacketInfo(), FRequest, now, FReplyStatus);
  return DecodeReplyIPv4(FBufReceive, std::uint32_t(ALength), FRequest, now, FReplyStatus, FReplydata);
}

void TIdCustomIcmpClient::FillTimeOutReport() {
  DescribeTimeOut(FReplyStatus, IPVersion(), wSeqNo, TicksElapsed(FStartTime));
  FReplydata.clear();
}

void TIdCustomIcmpClient::DescribeTimeOut(TReplyStatus& VStatus, TIdIPVersion AIPVersion, std::uint16_t ASequence,
                                          std::uint32_t AElapsedMs) {
  const bool ipv6 = AIPVersion == Id_IPv6;
  VStatus.SetMsRoundTripTime(AElapsedMs);
  VStatus.SetMsg("Timeout");
  VStatus.SetBytesReceived(0);
  VStatus.SetFromIpAddress(ipv6 ? "::0" : "0.0.0.0");
  VStatus.SetToIpAddress(ipv6 ? "::0" : "0.0.0.0");
  VStatus.SetMsgType(0);
  VStatus.SetMsgCode(0);
  VStatus.SetSequenceId(ASequence);
  VStatus.SetTimeToLive(0);
  VStatus.SetRedirectTo("");
  VStatus.SetReplyStatusType(rsTimeOut);
}

void TIdIcmpClient::Ping(const std::string& ABuffer, std::uint16_t SequenceID) {
  const std::string address = TIdStack::Instance().ResolveHost(Host(), IPVersion());
  PingAddress(address, ABuffer, SequenceID);
}
