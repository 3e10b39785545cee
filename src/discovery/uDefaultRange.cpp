/*
 * Finds an interface's first IPv4 address and subnet mask in the system's list and writes them as
 * a CIDR block no wider than a /16.
 */
#include "uDefaultRange.h"

#include "uIPv4.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <memory>

namespace {

// The widest block a sweep starts with.
constexpr int WidestPrefix = 16;

}  // namespace

QString SweepRangeOf(std::uint32_t AAddress, int APrefixLength) {
  const int prefix = std::clamp(APrefixLength, WidestPrefix, 32);
  // /24 gives 0xFFFFFF00. A shift by 32 is undefined, hence the separate case.
  const std::uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
  return QStringLiteral("%1/%2").arg(IPv4Text(AAddress & mask)).arg(prefix);
}

QString InterfaceSweepRange(const std::string& AInterface) {
  ifaddrs* list = nullptr;
  if (AInterface.empty() || getifaddrs(&list) != 0) return QString();
  // Frees the list on every return below.
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask || AInterface != entry->ifa_name)
      continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
    return SweepRangeOf(ntohl(address->sin_addr.s_addr), std::popcount(ntohl(mask->sin_addr.s_addr)));
  }
  return QString();
}
