// The range Discover starts with: the subnet of the interface that carries the default route.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

// The CIDR block of AInterface's first IPv4 address ("192.168.1.0/24"); a subnet larger than
// a /16 gives the /16 around the address. Empty when the interface has no IPv4 address.
QString InterfaceSweepRange(const std::string& AInterface);
// The block of an address with its prefix length, under the same rule.
QString SweepRangeOf(std::uint32_t AAddress, int APrefixLength);
