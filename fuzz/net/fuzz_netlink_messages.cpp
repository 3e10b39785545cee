// Whatever a netlink socket delivers is decoded without reading past the datagram, and what
// is decoded stays within the limits the lookup relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "uNetlinkMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::vector<netlink::TMessage> messages;
  netlink::DecodeMessages({Data, Size}, messages);
  for (const auto& message : messages) {
    if (message.Link.Address.size() > 32 || message.Neighbour.LinkAddress.size() > 32) std::abort();
  }
  return 0;
}
