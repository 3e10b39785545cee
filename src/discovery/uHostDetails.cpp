/*
 * Turns an address into its PTR name or neighbour-table MAC, and holds the thread pool for such
 * blocking work. Text that reads as a dotted quad joins the numeric path, where a replacement
 * lookup may stand in for the system's; other text goes to the system directly. That replacement
 * is shared between threads, so it is read and swapped under a mutex.
 */
#include "uHostDetails.h"

#include "uIPv4.h"
#include "uNetworkHelpers.h"

#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

std::mutex gLookupLock;
TReverseLookup gLookup;  // under gLookupLock; empty for the system's

QString SystemReverseName(std::uint32_t AAddress) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(AAddress);
  char name[NI_MAXHOST] = {};
  // NI_NAMEREQD makes an address without a name fail; otherwise getnameinfo would return its
  // digits as if they were a name.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name, sizeof name, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return QString();
  return QString::fromUtf8(name);
}

QString SystemReverseName(const QString& AIPv6) {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  // Parses the text only: a host name fails here instead of being sent to a name server.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(AIPv6.toUtf8().constData(), nullptr, &hints, &found) != 0) return QString();
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
  char name[NI_MAXHOST] = {};
  if (getnameinfo(found->ai_addr, found->ai_addrlen, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0) return QString();
  return QString::fromUtf8(name);
}

}  // namespace

QString ReverseName(std::uint32_t AAddress) {
  TReverseLookup lookup;
  {
    // The lock covers the copy, not the call: a lookup may block for seconds, and would hold up
    // other threads and SetReverseLookup.
    const std::lock_guard lock(gLookupLock);
    lookup = gLookup;
  }
  return lookup ? lookup(AAddress) : SystemReverseName(AAddress);
}

QString ReverseName(const QString& AAddress) {
  if (const TIPv4Reading reading = ReadIPv4(AAddress); reading.Address) return ReverseName(*reading.Address);
  return SystemReverseName(AAddress);
}

TReverseLookup SetReverseLookup(TReverseLookup ALookup) {
  const std::lock_guard lock(gLookupLock);
  std::swap(gLookup, ALookup);
  return ALookup;
}

QString NeighbourMac(std::uint32_t AAddress) {
  return QString::fromStdString(GetMACAddress(IPv4Text(AAddress).toStdString()));
}

QString NeighbourMac(const QString& AAddress) { return QString::fromStdString(GetMACAddress(AAddress.toStdString())); }

QThreadPool& DiscoveryLookupPool() {
  // A static pool's destructor would wait, at the program's end, for every lookup still out:
  // minutes, after a sweep of thousands with no name server to be reached. Its threads end
  // with the process instead.
  static QThreadPool* const pool = [] {
    auto* made = new QThreadPool;
    made->setMaxThreadCount(4);
    made->setExpiryTimeout(5000);
    return made;
  }();
  return *pool;
}
