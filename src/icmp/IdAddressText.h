// Address texts made by hand, as inet_ntop writes them: inet_ntop goes through sprintf, a cost
// on every answer of a flood.
#pragma once

#include <cstdint>
#include <string>

// The IPv6 address of 16 bytes at AAddress (wire order) in its compressed text, lower-case hex;
// the longest run of two or more zero groups (the first of equals) written "::", and an IPv4
// address mapped or embedded in the last 32 bits in dotted form, as inet_ntop does.
std::string IdIPv6Text(const std::uint8_t* AAddress);
