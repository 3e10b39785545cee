#include "uHostDetails.h"

#include "uIPv4.h"
#include "uNetworkHelpers.h"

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
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name, sizeof name, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return QString();
  return QString::fromUtf8(name);
}

}  // namespace

QString ReverseName(std::uint32_t AAddress) {
  TReverseLookup lookup;
  {
    const std::lock_guard lock(gLookupLock);
    lookup = gLookup;
  }
  return lookup ? lookup(AAddress) : SystemReverseName(AAddress);
}

TReverseLookup SetReverseLookup(TReverseLookup ALookup) {
  const std::lock_guard lock(gLookupLock);
  std::swap(gLookup, ALookup);
  return ALookup;
}

QString NeighbourMac(std::uint32_t AAddress) {
  return QString::fromStdString(GetMACAddress(IPv4Text(AAddress).toStdString()));
}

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
