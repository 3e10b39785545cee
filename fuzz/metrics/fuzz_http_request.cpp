// Any bytes are read without reading past them; a request read whole is read the same from
// its own bytes alone, stays within the bounds, and what is left unread is never counted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "uHttpRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  THttpRequest request;
  const THttpParse parse = ParseHttpRequest(bytes, request);
  if (parse == THttpParse::Incomplete && Size >= MaxHttpRequestBytes) std::abort();
  if (parse != THttpParse::Done) return 0;
  if (request.Length == 0 || request.Length > Size || request.Length > MaxHttpRequestBytes) std::abort();
  if (request.Method.empty() || request.Path.empty()) std::abort();
  if (request.KeepAlive && request.Minor != 1) std::abort();
  THttpRequest again;
  if (ParseHttpRequest(std::string_view(bytes).substr(0, request.Length), again) != THttpParse::Done) std::abort();
  if (again.Length != request.Length || again.Method != request.Method || again.Path != request.Path ||
      again.KeepAlive != request.KeepAlive || again.AcceptEncoding != request.AcceptEncoding)
    std::abort();
  return 0;
}
