#include "uLinkEcho.h"

#include "IdException.h"
#include "IdRawHeaders.h"
#include "ProbeClock.h"
#include "ProbeSocket.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {

constexpr std::uint8_t kEchoReply6 = 129;
constexpr std::size_t kHeaderBytes = 8;
// Datagrams read in one wake of the notifier: a link of hosts answering together is read in
// turns, never in one unbounded loop on the window thread.
constexpr int kReadsPerWake = 256;
// Room for any answer: ours carry 16 bytes, and a longer datagram is not ours anyway.
constexpr std::size_t kBufferBytes = 2048;

bool IsLinkLocalBytes(const TIPv6Bytes& AAddress) { return AAddress[0] == 0xFE && (AAddress[1] & 0xC0) == 0x80; }

TLinkEchoKey RandomKey() {
  std::random_device device;
  TLinkEchoKey key;
  key.Identifier = static_cast<std::uint16_t>(device());
  key.Sequence = static_cast<std::uint16_t>(device());
  for (std::uint8_t& byte : key.Token) byte = static_cast<std::uint8_t>(device());
  return key;
}

// The sender's text as a device takes it: a link-local one needs its interface.
QString SenderText(const TIPv6Bytes& ASender, const QString& AInterface) {
  const QString text = QString::fromStdString(IPv6Text(ASender));
  return IsLinkLocalBytes(ASender) ? text + QLatin1Char('%') + AInterface : text;
}
}  // namespace

TIdBytes LinkEchoRequest(const TLinkEchoKey& AKey) {
  TIdBytes message(kHeaderBytes + AKey.Token.size(), 0);
  message[0] = kEchoRequest6;
  message[4] = static_cast<std::uint8_t>(AKey.Identifier >> 8);
  message[5] = static_cast<std::uint8_t>(AKey.Identifier & 0xFF);
  message[6] = static_cast<std::uint8_t>(AKey.Sequence >> 8);
  message[7] = static_cast<std::uint8_t>(AKey.Sequence & 0xFF);
  std::memcpy(message.data() + kHeaderBytes, AKey.Token.data(), AKey.Token.size());
  return message;
}

bool IsLinkEchoAnswer(const std::uint8_t* AData, std::size_t ALength, const TLinkEchoKey& AKey) {
  if (AData == nullptr || ALength != kHeaderBytes + AKey.Token.size()) return false;
  if (AData[0] != kEchoReply6 || AData[1] != 0) return false;
  const auto identifier = static_cast<std::uint16_t>((AData[4] << 8) | AData[5]);
  const auto sequence = static_cast<std::uint16_t>((AData[6] << 8) | AData[7]);
  return identifier == AKey.Identifier && sequence == AKey.Sequence &&
         std::memcmp(AData + kHeaderBytes, AKey.Token.data(), AKey.Token.size()) == 0;
}

std::optional<TLinkAddress> LinkSource(const std::vector<TLinkAddress>& AAddresses) {
  const TLinkAddress* linkLocal = nullptr;
  for (const TLinkAddress& address : AAddresses) {
    if (address.Address[0] == 0xFF) continue;  // multicast: never a source
    if (!IsLinkLocalBytes(address.Address)) return address;
    if (!linkLocal) linkLocal = &address;
  }
  if (linkLocal) return *linkLocal;
  return std::nullopt;
}

std::vector<TLinkAddress> InterfaceIPv6Addresses(const QString& AInterface) {
  std::vector<TLinkAddress> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  const QByteArray name = AInterface.toUtf8();
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET6 || name != entry->ifa_name) continue;
    const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
    TLinkAddress found;
    std::memcpy(found.Address.data(), &address->sin6_addr, found.Address.size());
    found.Scope = if_nametoindex(entry->ifa_name);
    addresses.push_back(found);
  }
  return addresses;
}

TLinkEcho::TLinkEcho(QObject* AParent) : QObject(AParent) {
  fTimeout.setSingleShot(true);
  // A coarse timer may fire 5 % early, and an answer near the time-out would be lost.
  fTimeout.setTimerType(Qt::PreciseTimer);
  connect(&fTimeout, &QTimer::timeout, this, [this] { Finish(); });
}

// The socket closes with the notifier off.
TLinkEcho::~TLinkEcho() { Cancel(); }

void TLinkEcho::Start(const QString& AInterface, std::int32_t ATimeoutMs) {
  Cancel();
  fSenders.clear();
  fError.clear();
  fUnprivileged = false;
  fRunning = true;
  try {
    Send(AInterface);
  } catch (const std::exception& AError) {
    fError = QString::fromStdString(AError.what()).trimmed();
  }
  if (!fError.isEmpty()) {
    Cancel();
    const QString reason = fError;
    emit Failed(reason);
    emit Finished();
    return;
  }
  fTimeout.start(std::max<std::int32_t>(1, ATimeoutMs));
}

void TLinkEcho::Send(const QString& AInterface) {
  const unsigned index = if_nametoindex(AInterface.toUtf8().constData());
  if (index == 0) {
    fError = QStringLiteral("this machine has no interface %1").arg(AInterface);
    return;
  }
  const std::optional<TLinkAddress> source = LinkSource(InterfaceIPv6Addresses(AInterface));
  if (!source) {
    fError = QStringLiteral("%1 has no IPv6 address").arg(AInterface);
    return;
  }
  fSocket = std::make_unique<TProbeSocket>(Id_IPv6);
  fSocket->Open();  // raises, with the fix in its text, when no ICMPv6 socket is allowed
  fUnprivileged = fSocket->IsDatagramIcmp();
  const int outgoing = static_cast<int>(index);
  if (::setsockopt(fSocket->Handle(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &outgoing, sizeof outgoing) != 0) {
    fError = QStringLiteral("cannot send on %1: %2").arg(AInterface, QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  // Hosts answer to where the request came from, from their address of the same scope.
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  std::memcpy(&local.sin6_addr, source->Address.data(), source->Address.size());
  if (IsLinkLocalBytes(source->Address)) local.sin6_scope_id = source->Scope;
  if (::bind(fSocket->Handle(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    fError = QStringLiteral("cannot send from %1: %2")
                 .arg(QString::fromStdString(IPv6Text(source->Address)), QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  TIdSocketAddress allNodes;
  TIdSocketAddress::Make("ff02::1", 0, Id_IPv6, allNodes);
  allNodes.Storage.IPv6.sin6_scope_id = index;
  fKey = RandomKey();
  TIdBytes request = LinkEchoRequest(fKey);
  fBuffer.assign(kBufferBytes, 0);
  fNotifier = new QSocketNotifier(fSocket->Handle(), QSocketNotifier::Read, this);
  connect(fNotifier, &QSocketNotifier::activated, this, [this] { ReadAnswers(); });
  fInterface = AInterface;
  ProbeClock::TSendStamp sent;
  fSocket->Send(allNodes, request, sent);
  fSentNs = sent.MonotonicNs;
}

void TLinkEcho::ReadAnswers() {
  // The request's transmit stamp waits in the error queue, which keeps the socket readable
  // until it is read.
  fSocket->TakeTransmitStamps(fStamps);
  fStamps.clear();
  for (int read = 0; fRunning && read < kReadsPerWake; ++read) {
    TIdPacketInfo packet;
    int length = TIdSocketHandle::kNothingReceived;
    try {
      length = fSocket->Receive(fBuffer, packet);
    } catch (const std::exception&) {
      // A socket error reads as nothing: the answers already in stand. The notifier would
      // only fire again for it.
      fNotifier->setEnabled(false);
      return;
    }
    if (length == TIdSocketHandle::kNothingReceived) return;
    if (length < 0 || !IsLinkEchoAnswer(fBuffer.data(), static_cast<std::size_t>(length), fKey)) continue;
    // The prober's socket gives an IPv6 sender as bytes only.
    if (!fSenders.insert(packet.Source6()).second) continue;  // a host answers once
    const qint64 micros = (ProbeClock::MonotonicNs() - fSentNs) / 1000;
    emit Answered(SenderText(packet.Source6(), fInterface), micros);
  }
}

void TLinkEcho::Finish() {
  if (!fRunning) return;
  ReadAnswers();  // what came in until the time-out counts
  Cancel();
  emit Finished();
}

void TLinkEcho::Cancel() {
  fTimeout.stop();
  if (fNotifier) {
    fNotifier->setEnabled(false);  // before its socket is closed below
    fNotifier->deleteLater();
    fNotifier = nullptr;
  }
  fSocket.reset();
  fRunning = false;
}
