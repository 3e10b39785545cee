// Any bytes as an ICMPv6 message read on the link's socket: only the exact answer to our
// request (whatever its checksum) counts, and the check reads nothing past the message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "uLinkEcho.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  TLinkEchoKey key;
  key.Identifier = 0x4F53;
  key.Sequence = 7;
  key.Token = {1, 2, 3, 4, 5, 6, 7, 8};
  TIdBytes answer = LinkEchoRequest(key);
  answer[0] = 129;
  // The checksum (bytes 2 and 3) is the kernel's to check: any value of it may come.
  const bool exact = ASize == answer.size() && std::memcmp(AData, answer.data(), 2) == 0 &&
                     std::memcmp(AData + 4, answer.data() + 4, ASize - 4) == 0;
  if (IsLinkEchoAnswer(AData, ASize, key) != exact) {
    std::fprintf(stderr, "fuzz_link_echo: an answer judged otherwise than its bytes\n");
    std::abort();
  }
  return 0;
}
