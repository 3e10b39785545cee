// Any text as /proc/net/route: the parser returns an interface name taken from the text,
// or nothing, and never reads outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "uRouteTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string_view table(reinterpret_cast<const char*>(AData), ASize);
  const std::string interface = DefaultRouteInterface(table);
  if (!interface.empty() && table.find(interface) == std::string_view::npos) std::abort();
  return 0;
}
