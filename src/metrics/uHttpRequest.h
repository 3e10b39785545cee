// A scraper's HTTP/1.x request, read from the bytes received so far: the request line and the
// headers the endpoint needs. Pure: the endpoint's tests and fuzzer drive it with bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Request line and headers together; past this the request is refused unread.
inline constexpr std::size_t MaxHttpRequestBytes = 16 * 1024;
inline constexpr std::size_t MaxHttpHeaders = 100;

enum class THttpParse {
  Incomplete,  // the blank line after the headers has not come yet
  Done,
  TooLarge,  // more than MaxHttpRequestBytes or MaxHttpHeaders
  Bad,
};

struct THttpRequest {
  std::string Method;
  std::string Path;  // the target without its query
  int Minor = 1;     // HTTP/1.<Minor>
  bool KeepAlive = false;  // HTTP/1.1 without "Connection: close"
  // A body announced (Content-Length other than 0, Transfer-Encoding): it is never read, so the
  // connection ends after the reply.
  bool HasBody = false;
  std::string AcceptEncoding;  // every Accept-Encoding header, joined with ", "
  std::size_t Length = 0;      // bytes of the request line and headers, blank line included
};

// The request at the start of AData; ARequest is filled when Done.
THttpParse ParseHttpRequest(std::string_view AData, THttpRequest& ARequest);
