// The raw socket endpoint: owns one raw socket, opened on first use for one IP version and one
// protocol, sends whole datagrams to a host given by name or address, and reads single
// datagrams with a time-out, noting where each came from.
#pragma once

#include <cstdint>
#include <string>

#include "IdException.h"
#include "IdStack.h"
#include "IdStruct.h"

class TIdRawBase : public TIdComponent {
 public:
  TIdRawBase();
  ~TIdRawBase() override;

  // The socket handle, its socket opened first when it holds none.
  TIdSocketHandle& Binding();

  std::int32_t ReceiveTimeout() const { return FReceiveTimeout; }
  void SetReceiveTimeout(std::int32_t Value) { FReceiveTimeout = Value; }
  const std::string& Host() const { return FHost; }
  virtual void SetHost(const std::string& Value);

  // Sends AData, turned into bytes with AByteEncoding, to Host and Port.
  virtual void Send(const std::string& AData, TIdTextEncoding AByteEncoding = TIdTextEncoding::UTF8);
  // Sends AData to Host and Port.
  virtual void Send(const TIdBytes& AData);
  virtual void Send(const std::string& AHost, std::uint16_t APort, const std::string& AData,
                    TIdTextEncoding AByteEncoding = TIdTextEncoding::UTF8);
  // Sends the whole of ABuffer as one datagram to AHost, resolved for the current IP version.
  virtual void Send(const std::string& AHost, std::uint16_t APort, const TIdBytes& ABuffer);

  // Reads one datagram into VBuffer from index 0, at most its length, waiting at most ATimeOut
  // milliseconds (a negative value takes ReceiveTimeout; -1 and -2 there wait without limit).
  // Answers the count read, or 0 when nothing arrived in time or VBuffer is empty.
  std::int32_t ReceiveBuffer(TIdBytes& VBuffer, std::int32_t ATimeOut = -1);

 protected:
  std::uint16_t Port() const { return FPort; }
  void SetPort(std::uint16_t Value) { FPort = Value; }
  std::int32_t Protocol() const { return FProtocol; }
  void SetProtocol(std::int32_t Value) { FProtocol = Value; }
  std::int32_t ProtocolIPv6() const { return FProtocolIPv6; }
  void SetProtocolIPv6(std::int32_t Value) { FProtocolIPv6 = Value; }
  TIdIPVersion IPVersion() const { return FBinding.IPVersion(); }
  // Raises EIdCannotSetIPVersionWhenConnected when another version is set while a socket is open.
  void SetIPVersion(TIdIPVersion Value) { FBinding.SetIPVersion(Value); }

  // What is known of the last datagram read.
  const TIdPacketInfo& PacketInfo() const { return FPkt; }
  // Closes the socket if one is open; opens none.
  void CloseBinding() noexcept { FBinding.CloseSocket(); }

 private:
  int ReceiveOne(TIdSocketHandle& ABinding, TIdBytes& VBuffer);

  TIdSocketHandle FBinding;
  std::string FHost;
  std::uint16_t FPort = 0;
  std::int32_t FReceiveTimeout = 0;
  std::int32_t FProtocol = 255;
  std::int32_t FProtocolIPv6 = 0;
  std::int32_t FTTL = 128;
  TIdPacketInfo FPkt;
};
