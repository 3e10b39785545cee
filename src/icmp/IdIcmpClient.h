// The echo client: sends one ICMP echo request (ICMPv6 for IPv6) to Host, waits up to
// ReceiveTimeout milliseconds for its answer and reports what came back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "IdException.h"
#include "IdRawClient.h"
#include "IdStack.h"
#include "IdStruct.h"

class EIdIcmpException : public EIdException {
 public:
  using EIdException::EIdException;
};

enum TReplyStatusTypes : std::uint8_t {
  rsEcho,
  rsError,
  rsTimeOut,
  rsErrorUnreachable,
  rsErrorTTLExceeded,
  rsErrorPacketTooBig,
  rsErrorParameter,
  rsErrorDatagramConversion,
  rsErrorSecurityFailure,
  rsSourceQuench,
  rsRedirect,
  rsTimeStamp,
  rsInfoRequest,
  rsAddressMaskRequest,
  rsTraceRoute,
  rsMobileHostReg,
  rsMobileHostRedir,
  rsIPv6WhereAreYou,
  rsIPv6IAmHere,
  rsSKIP,
};

// What the last ping got back. One object per client, overwritten by every ping.
class TReplyStatus {
 public:
  std::int32_t BytesReceived() const { return FBytesReceived; }
  void SetBytesReceived(std::int32_t Value) { FBytesReceived = Value; }
  const std::string& FromIpAddress() const { return FFromIpAddress; }
  void SetFromIpAddress(const std::string& Value) { FFromIpAddress = Value; }
  const std::string& ToIpAddress() const { return FToIpAddress; }
  void SetToIpAddress(const std::string& Value) { FToIpAddress = Value; }
  std::uint8_t MsgType() const { return FMsgType; }
  void SetMsgType(std::uint8_t Value) { FMsgType = Value; }
  std::uint8_t MsgCode() const { return FMsgCode; }
  void SetMsgCode(std::uint8_t Value) { FMsgCode = Value; }
  std::uint16_t SequenceId() const { return FSequenceId; }
  void SetSequenceId(std::uint16_t Value) { FSequenceId = Value; }
  std::uint32_t MsRoundTripTime() const { return FMsRoundTripTime; }
  void SetMsRoundTripTime(std::uint32_t Value) { FMsRoundTripTime = Value; }
  std::uint8_t TimeToLive() const { return FTimeToLive; }
  void SetTimeToLive(std::uint8_t Value) { FTimeToLive = Value; }
  TReplyStatusTypes ReplyStatusType() const { return FReplyStatusType; }
  void SetReplyStatusType(TReplyStatusTypes Value) { FReplyStatusType = Value; }
  std::int32_t PacketNumber() const { return FPacketNumber; }
  void SetPacketNumber(std::int32_t Value) { FPacketNumber = Value; }
  const std::string& HostName() const { return FHostName; }
  void SetHostName(const std::string& Value) { FHostName = Value; }
  const std::string& Msg() const { return FMsg; }
  void SetMsg(const std::string& Value) { FMsg = Value; }
  const std::string& RedirectTo() const { return FRedirectTo; }
  void SetRedirectTo(const std::string& Value) { FRedirectTo = Value; }

 private:
  std::int32_t FBytesReceived = 0;
  std::string FFromIpAddress;
  std::string FToIpAddress;
  std::uint8_t FMsgType = 0;
  std::uint8_t FMsgCode = 0;
  std::uint16_t FSequenceId = 0;
  std::uint32_t FMsRoundTripTime = 0;
  std::uint8_t FTimeToLive = 0;
  TReplyStatusTypes FReplyStatusType = rsEcho;
  std::int32_t FPacketNumber = 0;
  std::string FHostName;
  std::string FMsg;
  std::string FRedirectTo;
};

class TIdCustomIcmpClient;

using TOnReplyEvent =
    std::function<void(TIdCustomIcmpClient* ASender, const TReplyStatus& AReplyStatus)>;

// What a request asked, by which its answer is told apart from every other datagram.
struct TIdEchoRequest {
  TIdIPVersion IPVersion = Id_IPv4;
  std::array<std::uint8_t, 16> Target{};  // the address pinged, wire order; IPv4 in the first 4 bytes
  std::uint16_t Identifier = 0;
  std::uint16_t Sequence = 0;
  std::uint64_t SendTime = 0;  // tick count when the request was built
  std::uint32_t Scope = 0;     // a link-local IPv6 target's interface; 0: any
};

class TIdCustomIcmpClient : public TIdRawClient {
 public:
  TIdCustomIcmpClient();
  ~TIdCustomIcmpClient() override;

  std::int32_t PacketSize() const { return FPacketSize; }
  // A negative size stores 0; requests never carry more than 1024 payload bytes.
  void SetPacketSize(std::int32_t Value) { FPacketSize = Value < 0 ? 0 : (Value > 1024 ? 1024 : Value); }

  TReplyStatus& ReplyStatus() { return FReplyStatus; }
  const TReplyStatus& ReplyStatus() const { return FReplyStatus; }
  const std::string& ReplyData() const { return FReplydata; }

  TOnReplyEvent OnReply;

  using TIdRawBase::Send;
  // Resolves AHost, fills the checksum of the ICMP message ABuffer and sends it.
  void Send(const std::string& AHost, std::uint16_t APort, const TIdBytes& ABuffer) override;
  // Waits up to ATimeOut milliseconds for the answer to the request last built. A negative
  // ATimeOut takes ReceiveTimeout when the wait begins; -1 or -2 there waits without limit.
  TReplyStatus& Receive(std::int32_t ATimeOut);

  // Whether the IPv4 datagram of ALength bytes in ABuffer answers ARequest: an echo reply with
  // its identifier, sequence number and sender, or an ICMP error quoting it. Only then is it
  // described in VStatus and VReplyData (the echo reply's data, one character per byte).
  // Reads nothing outside the first ALength bytes of ABuffer.
  static bool DecodeReplyIPv4(const TIdBytes& ABuffer, std::uint32_t ALength, const TIdEchoRequest& ARequest,
                              std::uint64_t ANow, TReplyStatus& VStatus, std::string& VReplyData);
  // The same for a reader of VStatus alone (the prober), which spares copying the reply's data.
  static bool DecodeReplyIPv4(const TIdBytes& ABuffer, std::uint32_t ALength, const TIdEchoRequest& ARequest,
                              std::uint64_t ANow, TReplyStatus& VStatus);
  // The same for an ICMPv6 message, whose sender, addressee and hop limit are in APacket.
  static bool DecodeReplyIPv6(const TIdBytes& ABuffer, std::uint32_t ALength, const TIdPacketInfo& APacket,
                              const TIdEchoRequest& ARequest, std::uint64_t ANow, TReplyStatus& VStatus);
  // The same, the sender matched on APacket's address bytes and scope (Source6, SourceScope: a
  // link-local sender, which has a scope, answers a target with one only on that interface),
  // and the sender's and addressee's texts made for an answer alone: for a reader of many
  // datagrams that receives them without texts (TIdStack::ReceiveIPv6).
  static bool DecodeReplyIPv6Binary(const TIdBytes& ABuffer, std::uint32_t ALength, const TIdPacketInfo& APacket,
                                    const TIdEchoRequest& ARequest, std::uint64_t ANow, TReplyStatus& VStatus);
  // The identifier and sequence number of the request that the datagram (IPv4: with its
  // header; ICMPv6: the message) of ALength bytes in ABuffer may answer: an echo reply's own, or
  // those of the echo request an ICMP error quotes. False for anything else. Only a hint for
  // finding the request among many: the decoders above still decide.
  static bool EchoKeyOf(const TIdBytes& ABuffer, std::uint32_t ALength, TIdIPVersion AIPVersion,
                        std::uint16_t& VIdentifier, std::uint16_t& VSequence);
  // The same, with VEchoAt: where that echo message starts in ABuffer (after the IPv4 header
  // for a reply, inside the quote for an ICMP error), so that a caller may read its data.
  static bool EchoKeyOf(const TIdBytes& ABuffer, std::uint32_t ALength, TIdIPVersion AIPVersion,
                        std::uint16_t& VIdentifier, std::uint16_t& VSequence, std::uint32_t& VEchoAt);
  // Describes in VStatus a request of AIPVersion with sequence number ASequence that got no
  // answer within AElapsedMs milliseconds.
  static void DescribeTimeOut(TReplyStatus& VStatus, TIdIPVersion AIPVersion, std::uint16_t ASequence,
                              std::uint32_t AElapsedMs);
  // Fills bytes 2-3 of the ICMP (IPv4) or ICMPv6 message VMessage, which goes from ASource to
  // ADest (16 bytes each; used for ICMPv6 only).
  static void FillChecksum(TIdBytes& VMessage, TIdIPVersion AIPVersion, const std::array<std::uint8_t, 16>& ASource,
                           const std::array<std::uint8_t, 16>& ADest);

 protected:
  // Fires OnReply with this client and its reply status, when assigned.
  virtual void NotifyReply();
  // Pings the address text AAddress: one request, the wait, the report, OnReply.
  void PingAddress(const std::string& AAddress, const std::string& ABuffer, std::uint16_t SequenceID);

  std::string FReplydata;

 private:
  void BuildEchoRequest(const std::string& ABuffer);
  void BuildEchoRequestIPv4(const TIdBytes& APayload);
  void BuildEchoRequestIPv6(const TIdBytes& APayload);
  void TransmitEchoRequest(const std::string& AAddress);
  void AwaitReply();
  bool InterpretReply(std::int32_t ALength);
  void FillTimeOutReport();

  std::uint64_t FStartTime = 0;
  std::int32_t FPacketSize = 32;
  TIdBytes FBufReceive;
  TIdBytes FBufIcmp;
  std::uint16_t wSeqNo = 3489;
  TReplyStatus FReplyStatus;
  TIdEchoRequest FRequest;
  std::uint16_t FIdentifier = 0;  // the low 16 bits of the process identifier
};

class TIdIcmpClient : public TIdCustomIcmpClient {
 public:
  // Sends one echo request to Host and blocks until the answer or ReceiveTimeout.
  // On completion ReplyStatus describes the outcome and OnReply has fired once;
  // on failure an EIdException is raised and OnReply does not fire.
  // SequenceID 0 keeps the client's running sequence number.
  virtual void Ping(const std::string& ABuffer = std::string(), std::uint16_t SequenceID = 0);
};
