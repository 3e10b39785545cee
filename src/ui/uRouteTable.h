// Reading the kernel's IPv4 routing table as /proc/net/route shows it.
#pragma once

#include <string>
#include <string_view>

// The interface that carries the default route (destination and mask 0, route up), the
// one with the lowest metric when there are several; empty when there is none. Lines
// that do not have the table's shape are skipped.
std::string DefaultRouteInterface(std::string_view ARouteTable);
