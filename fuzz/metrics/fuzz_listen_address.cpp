// Any --listen text (or MetricsListen option) is read or refused with a reason, and what is read
// writes back as a text that reads as the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "uListenAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
  QString error;
  const std::optional<TListenAddress> address = ParseListenAddress(text, error);
  if (!address) {
    if (error.isEmpty()) std::abort();
    return 0;
  }
  QString again;
  if (ParseListenAddress(address->ToString(), again) != address) std::abort();
  return 0;
}
