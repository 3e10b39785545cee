/*
 * Finds the IPv4 address to show for this computer. LocalIPAddress resolves the host name and,
 * when that yields loopback addresses only, looks up the default route's interface and its
 * address; ChooseLocalIP then picks one without asking the system. Failed lookups give an empty
 * string or list, not an error.
 */
#include "uLocalAddress.h"

#include <QFile>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "uRouteTable.h"

namespace {

// 127.0.0.0/8.
bool IsLoopback(const QString& AAddress) {
  in_addr address{};
  if (inet_pton(AF_INET, AAddress.toLatin1().constData(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

// Callers check for AF_INET first; the cast is valid for that family only.
QString DottedIPv4(const sockaddr* AAddress) {
  char text[INET_ADDRSTRLEN] = {};
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(AAddress);
  if (!inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text)) return {};
  return QString::fromLatin1(text);
}

QString InterfaceIPv4(const std::string& AInterface) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  // The list has an entry per address, so a name can recur, and ifa_addr may be null.
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && AInterface == entry->ifa_name)
      return DottedIPv4(entry->ifa_addr);
  return {};
}

}  // namespace

QString ChooseLocalIP(const QStringList& AResolved, const QString& ADefaultRouteAddress) {
  if (AResolved.isEmpty()) return {};
  for (const QString& address : AResolved)
    if (!IsLoopback(address)) return address;
  // Reached only when every resolved address is loopback.
  return ADefaultRouteAddress.isEmpty() ? AResolved.first() : ADefaultRouteAddress;
}

QStringList ResolveHostIPv4(const QString& AHostName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* result = nullptr;
  if (getaddrinfo(AHostName.toLocal8Bit().constData(), nullptr, &hints, &result) != 0) return {};
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(result, &freeaddrinfo);
  QStringList addresses;
  for (const addrinfo* entry = result; entry; entry = entry->ai_next)
    if (entry->ai_family == AF_INET && entry->ai_addr) addresses.append(DottedIPv4(entry->ai_addr));
  return addresses;
}

QString DefaultRouteAddress() {
  QFile routes(QStringLiteral("/proc/net/route"));
  if (!routes.open(QIODevice::ReadOnly)) return {};
  // /proc files report no size; read to the end. The table is small.
  const QByteArray table = routes.readAll();
  const std::string interface = DefaultRouteInterface(std::string_view(table.constData(), table.size()));
  return interface.empty() ? QString() : InterfaceIPv4(interface);
}

QString LocalIPAddress() {
  // The last byte is held back and stays zero, so even a truncated name is terminated.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  const QStringList resolved = ResolveHostIPv4(QString::fromLocal8Bit(name));
  // all_of is true for an empty list, so without this return the routing table would be read for
  // nothing.
  if (resolved.isEmpty()) return {};
  // The routing table is read only when the name gives nothing better than loopback.
  const bool onlyLoopback = std::all_of(resolved.begin(), resolved.end(), IsLoopback);
  return ChooseLocalIP(resolved, onlyLoopback ? DefaultRouteAddress() : QString());
}
