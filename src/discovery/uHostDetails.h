// What Discover shows of an answering address beside it: its reverse DNS name and its MAC
// address from the neighbour table. Both block (a name server may take seconds to answer); run
// them on DiscoveryLookupPool(), whose few threads bound how many wait at once.
#pragma once

#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <functional>

// The name the address's PTR record gives, or the empty text; through the lookup that
// SetReverseLookup put in place, when one is.
QString ReverseName(std::uint32_t AAddress);
using TReverseLookup = std::function<QString(std::uint32_t AAddress)>;
// Replaces the system's lookup (tests: a name server that never answers); an empty one puts
// the system's back. Returns the one replaced.
TReverseLookup SetReverseLookup(TReverseLookup ALookup);
// The same for an address text: a dotted quad through the lookup above, an IPv6 address (a
// link-local one with its zone) through the system's.
QString ReverseName(const QString& AAddress);
// The MAC the neighbour table holds for the address (looked up as the grid's MAC column is).
QString NeighbourMac(std::uint32_t AAddress);
QString NeighbourMac(const QString& AAddress);
// The pool for those lookups: a handful of threads, whatever the number of answers. Never
// destroyed: at the program's end a lookup that a name server keeps waiting is abandoned, not
// joined.
QThreadPool& DiscoveryLookupPool();
