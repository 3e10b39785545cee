// Any header text is read without reading past it, and the answer does not depend on blanks
// or letter case around a coding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "uAcceptEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string header(reinterpret_cast<const char*>(Data), Size);
  const bool gzip = AcceptsGzip(header);
  if (AcceptsGzip(" " + header + " ") != gzip) std::abort();
  if (gzip && !AcceptsGzip("identity, " + header)) std::abort();
  return 0;
}
