// Reads any bytes as a /proc/<pid>/stat line (a process names itself, so the line is outside
// input) and as an environment. Whatever parses must hold what a stat line holds, and parse the
// same with any other name in the brackets.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "uProcessList.h"

namespace {

[[noreturn]] void Fail(const char* AWhat) {
  std::fprintf(stderr, "fuzz_process_stat: %s\n", AWhat);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  (void)EnvironmentHolds(text, "OSTAVEL_RUN=1.1");
  const std::optional<TProcessEntry> entry = ParseProcessStat(text);
  if (!entry) return 0;
  if (entry->Pid <= 0 || entry->Parent < 0) Fail("a pid or parent out of range");
  const std::size_t open = text.find(" (");
  const std::size_t close = text.rfind(')');
  const std::string renamed = std::string(text.substr(0, open)) + " (x)" + std::string(text.substr(close + 1));
  const std::optional<TProcessEntry> again = ParseProcessStat(renamed);
  if (!again || again->Pid != entry->Pid || again->Parent != entry->Parent || again->State != entry->State ||
      again->StartTicks != entry->StartTicks)
    Fail("the name changed the fields");
  return 0;
}
