// Discover on an IPv6 link: one echo request to the all-nodes address ff02::1 on one interface,
// and every host on the link answers it. The prober pairs one answer with one request, so the
// answers are collected here, on an ICMPv6 socket of this object's own (raw, else the kernel's
// unprivileged one, as the prober opens them), for the time-out; each sender counts once.
//
// The request leaves from the interface's first address with a prefix (fd77::1) when it has
// one, so that hosts answer from their addresses in that prefix, which any device may use;
// from its link-local address otherwise, and hosts answer from theirs (with the zone). The
// machine itself answers too (multicast loops back), as a sweep lists its own address.
// Lives on the window thread and never waits there: the socket is read when it is readable.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "IdStack.h"
#include "IdStruct.h"
#include "uIPv6Text.h"

class QSocketNotifier;
class TProbeSocket;

// What tells our answers from every other ICMPv6 message the socket reads.
struct TLinkEchoKey {
  std::uint16_t Identifier = 0;
  std::uint16_t Sequence = 0;
  std::array<std::uint8_t, 8> Token{};
};

// The echo request (ICMPv6 type 128; the kernel fills the checksum) carrying AKey.
TIdBytes LinkEchoRequest(const TLinkEchoKey& AKey);
// Whether the ICMPv6 message is the echo answer to the request of AKey.
bool IsLinkEchoAnswer(const std::uint8_t* AData, std::size_t ALength, const TLinkEchoKey& AKey);

// An IPv6 address of an interface.
struct TLinkAddress {
  TIPv6Bytes Address{};
  std::uint32_t Scope = 0;  // the interface's index
};
// The address the request leaves from: the first that is not link-local, else the first
// link-local one; none when AAddresses holds neither.
std::optional<TLinkAddress> LinkSource(const std::vector<TLinkAddress>& AAddresses);
// The IPv6 addresses of the interface named AInterface, in the system's order.
std::vector<TLinkAddress> InterfaceIPv6Addresses(const QString& AInterface);

class TLinkEcho : public QObject {
  Q_OBJECT
 public:
  explicit TLinkEcho(QObject* AParent = nullptr);
  ~TLinkEcho() override;

  // Sends the request on AInterface and collects the answers for ATimeoutMs; one under way is
  // cancelled first. A failure (no such interface, no IPv6 address on it, no ICMPv6 socket
  // allowed) ends it at once: Failed, then Finished.
  void Start(const QString& AInterface, std::int32_t ATimeoutMs);
  // Stops: the socket is closed, no more signals of this run.
  void Cancel();
  bool Running() const { return fRunning; }
  // Why the last run failed; empty when it did not.
  const QString& Error() const { return fError; }
  // Whether the last run's request left from the unprivileged socket.
  bool Unprivileged() const { return fUnprivileged; }

 signals:
  // A host answered, first time: its address text (a link-local one with its zone).
  void Answered(const QString& AAddress, qint64 ARoundTripMicros);
  void Failed(const QString& AReason);
  void Finished();

 private:
  void Send(const QString& AInterface);
  void ReadAnswers();
  void Finish();

  TIdComponent fRegistration;  // keeps the socket layer while the socket may be read
  std::unique_ptr<TProbeSocket> fSocket;
  // A child: Cancel may run inside its own signal, so it is let go with deleteLater, and what
  // is still pending dies with this object.
  QSocketNotifier* fNotifier = nullptr;
  QTimer fTimeout;
  TLinkEchoKey fKey;
  std::set<TIPv6Bytes> fSenders;
  QString fInterface;
  std::int64_t fSentNs = 0;
  TIdBytes fBuffer;
  std::vector<TIdSocketHandle::TTransmitStamp> fStamps;  // read only to empty the error queue
  QString fError;
  bool fRunning = false;
  bool fUnprivileged = false;
};
