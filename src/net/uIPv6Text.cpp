#include "uIPv6Text.h"

#include <cstring>

#include "IdStack.h"

// The reading and the compressed text are the socket layer's, so that the prober, the MAC
// lookup and the lists all know an address by the same text.
std::optional<TIPv6Bytes> ReadIPv6Bytes(std::string_view AText) {
  // A longer text is no address anyway; brackets and a zone are for the callers that take them.
  if (AText.empty() || AText.size() > MaxIPv6TextLength) return std::nullopt;
  if (AText.find_first_of("[%") != std::string_view::npos) return std::nullopt;
  in6_addr parsed{};
  std::uint32_t scope = 0;
  if (!TIdStack::ParseIPv6(std::string(AText), parsed, scope)) return std::nullopt;
  TIPv6Bytes address{};
  std::memcpy(address.data(), &parsed, address.size());
  return address;
}

std::string IPv6Text(const TIPv6Bytes& AAddress) {
  in6_addr address{};
  std::memcpy(&address, AAddress.data(), AAddress.size());
  return TIdStack::IPv6Text(address, 0);
}

std::string CompressedIPv6(std::string_view AText) {
  const std::size_t percent = AText.find('%');
  const std::optional<TIPv6Bytes> address = ReadIPv6Bytes(AText.substr(0, percent));
  if (!address) return std::string();
  std::string text = IPv6Text(*address);
  if (percent != std::string_view::npos) text += AText.substr(percent);
  return text;
}
