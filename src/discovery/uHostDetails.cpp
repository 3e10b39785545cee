#include "uHostDetails.h"

#include "uIPv4.h"
#include "uNetworkHelpers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

QString ReverseName(std::uint32_t AAddress) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(AAddress);
  char name[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name, sizeof name, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return QString();
  return QString::fromUtf8(name);
}

QString NeighbourMac(std::uint32_t AAddress) {
  return QString::fromStdString(GetMACAddress(IPv4Text(AAddress).toStdString()));
}

QThreadPool& DiscoveryLookupPool() {
  // Lives to the end of the process; its destructor then waits for lookups still out.
  static QThreadPool pool;
  static const bool configured = [] {
    pool.setMaxThreadCount(4);
    pool.setExpiryTimeout(5000);
    return true;
  }();
  (void)configured;
  return pool;
}
