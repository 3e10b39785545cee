// What Discover shows of an answering address beside it: its reverse DNS name and its MAC
// address from the neighbour table. Both block (a name server may take seconds to answer); run
// them on DiscoveryLookupPool(), whose few threads bound how many wait at once.
#pragma once

#include <QString>
#include <QThreadPool>

#include <cstdint>

// The name the address's PTR record gives, or the empty text.
QString ReverseName(std::uint32_t AAddress);
// The MAC the neighbour table holds for the address (looked up as the grid's MAC column is).
QString NeighbourMac(std::uint32_t AAddress);
// The pool for those lookups: a handful of threads, whatever the number of answers.
QThreadPool& DiscoveryLookupPool();
