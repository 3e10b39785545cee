// The hardware (MAC) address that answers for an IPv4 or IPv6 address, from the kernel's
// neighbour table (ARP or NDP entries).
#pragma once

#include <cstdint>
#include <span>
#include <string>

// The MAC text of the device that holds the IPv4 address written in AIP (parsed like
// inet_addr: one to four parts, decimal, octal or hexadecimal; never a name lookup) or the
// IPv6 address (any text form, brackets and a zone included; a link-local one needs its zone),
// or the empty text when none is known:
// - on a directly attached network: the neighbour table's valid entry; failing that, one
//   empty UDP datagram makes the kernel resolve the address (ARP, neighbour solicitation) and
//   the lookup waits for its verdict, at most 3 s;
// - the machine's own address: the MAC of the interface that holds it;
// - an address behind a gateway, a loopback, broadcast or multicast address, 0.0.0.0, ::,
//   an IPv4-mapped IPv6 address, and any text that is no address: the empty text at once,
//   without sending anything.
// Blocking; needs no privileges; safe on any number of threads at once.
std::string GetMACAddress(const std::string& AIP);

// Six bytes as six pairs of upper-case hexadecimal digits joined by colons (00:1A:2B:3C:4D:5E).
std::string FormatMACAddress(std::span<const std::uint8_t, 6> Bytes);
