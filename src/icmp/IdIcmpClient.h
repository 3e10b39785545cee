// The echo client: sends one ICMP echo request to Host and reports what came back.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

// Base of every exception the echo engine raises.
class EIdException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EIdIcmpException : public EIdException {
 public:
  using EIdException::EIdException;
};

enum TIdIPVersion : std::uint8_t { Id_IPv4 = 0, Id_IPv6 = 1 };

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

class TIdCustomIcmpClient {
 public:
  TIdCustomIcmpClient() = default;
  virtual ~TIdCustomIcmpClient() = default;
  TIdCustomIcmpClient(const TIdCustomIcmpClient&) = delete;
  TIdCustomIcmpClient& operator=(const TIdCustomIcmpClient&) = delete;

  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& Value) { FHost = Value; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion Value) { FIPVersion = Value; }
  std::int32_t ReceiveTimeout() const { return FReceiveTimeout; }
  void SetReceiveTimeout(std::int32_t Value) { FReceiveTimeout = Value; }
  std::int32_t PacketSize() const { return FPacketSize; }
  // A negative size stores 0; requests never carry more than 1024 payload bytes.
  void SetPacketSize(std::int32_t Value) { FPacketSize = Value < 0 ? 0 : (Value > 1024 ? 1024 : Value); }

  TReplyStatus& ReplyStatus() { return FReplyStatus; }
  const TReplyStatus& ReplyStatus() const { return FReplyStatus; }
  const std::string& ReplyData() const { return FReplydata; }

  TOnReplyEvent OnReply;

 protected:
  // Fires OnReply with this client and its reply status, when assigned.
  virtual void NotifyReply();

  std::string FReplydata;

 private:
  std::string FHost;
  TIdIPVersion FIPVersion = Id_IPv4;
  std::int32_t FReceiveTimeout = 5000;
  std::int32_t FPacketSize = 32;
  TReplyStatus FReplyStatus;
};

class TIdIcmpClient : public TIdCustomIcmpClient {
 public:
  // Sends one echo request to Host and blocks until the answer or ReceiveTimeout.
  // On completion ReplyStatus describes the outcome and OnReply has fired once;
  // on failure an EIdException is raised and OnReply does not fire.
  // SequenceID 0 keeps the client's running sequence number.
  virtual void Ping(const std::string& ABuffer = std::string(), std::uint16_t SequenceID = 0);
};
