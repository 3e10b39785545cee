/*
 * Lists the distinct IPv4 networks of this machine's interfaces, loopback left out, and tests
 * whether an address lies in one of them; addresses and masks are in host byte order throughout.
 */
#include "uAttachedNetworks.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

std::vector<TAttachedNetwork> AttachedNetworks() {
  std::vector<TAttachedNetwork> networks;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return networks;
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface may come without an address, so the pointer is checked before its family is
    // read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    const std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
    // 0x0A010203 with mask 0xFFFFFF00 gives network 0x0A010200; a second address there adds no
    // entry.
    const TAttachedNetwork network{address & mask, mask};
    if (std::find(networks.begin(), networks.end(), network) == networks.end()) networks.push_back(network);
  }
  return networks;
}

// AAddress must be in host order too. An empty list gives false.
bool IsOnLink(std::uint32_t AAddress, const std::vector<TAttachedNetwork>& ANetworks) {
  return std::any_of(ANetworks.begin(), ANetworks.end(),
                     [AAddress](const TAttachedNetwork& ANetwork) { return (AAddress & ANetwork.Mask) == ANetwork.Network; });
}
