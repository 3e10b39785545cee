#include "uIPv6Text.h"

#include <arpa/inet.h>

std::optional<TIPv6Bytes> ReadIPv6Bytes(std::string_view AText) {
  // inet_pton wants a terminated string; a longer text is no address anyway.
  if (AText.empty() || AText.size() > MaxIPv6TextLength) return std::nullopt;
  const std::string text(AText);
  TIPv6Bytes address{};
  if (inet_pton(AF_INET6, text.c_str(), address.data()) != 1) return std::nullopt;
  return address;
}

std::string IPv6Text(const TIPv6Bytes& AAddress) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, AAddress.data(), text, sizeof text);
  return text;
}

std::string CompressedIPv6(std::string_view AText) {
  const std::size_t percent = AText.find('%');
  const std::optional<TIPv6Bytes> address = ReadIPv6Bytes(AText.substr(0, percent));
  if (!address) return std::string();
  std::string text = IPv6Text(*address);
  if (percent != std::string_view::npos) text += AText.substr(percent);
  return text;
}
