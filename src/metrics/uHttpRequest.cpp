/*
 * Parses a request's head from the start of the received bytes and keeps no state between calls:
 * after Incomplete the caller comes back with more bytes and the parse starts over.
 * ParseHttpRequest first finds the blank line that ends the head, then takes the request line and
 * the headers one by one into a local record. That record replaces the caller's only on Done, so
 * any other result leaves ARequest as it was.
 */
#include "uHttpRequest.h"

#include <algorithm>

namespace {

// Before the request line a client may send a stray line end (RFC 9112, 2.2).
constexpr std::size_t kMaxLeadingLineEnds = 4;

bool IsTokenChar(char AChar) {
  if ((AChar >= 'a' && AChar <= 'z') || (AChar >= 'A' && AChar <= 'Z') || (AChar >= '0' && AChar <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(AChar) != std::string_view::npos;
}

bool IsToken(std::string_view AText) {
  return !AText.empty() && std::all_of(AText.begin(), AText.end(), IsTokenChar);
}

// Visible characters and blanks; no control characters.
bool IsFieldText(std::string_view AText) {
  return std::all_of(AText.begin(), AText.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the range test; as
    // unsigned they pass.
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
  });
}

char Lower(char AChar) { return AChar >= 'A' && AChar <= 'Z' ? static_cast<char>(AChar - 'A' + 'a') : AChar; }

bool EqualsNoCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) { return Lower(a) == Lower(b); });
}

std::string_view Trimmed(std::string_view AText) {
  const std::size_t first = AText.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return AText.substr(first, AText.find_last_not_of(" \t") - first + 1);
}

// Whether the comma-separated list AValue names AToken.
bool ListHas(std::string_view AValue, std::string_view AToken) {
  while (!AValue.empty()) {
    const std::size_t comma = AValue.find(',');
    if (EqualsNoCase(Trimmed(AValue.substr(0, comma)), AToken)) return true;
    if (comma == std::string_view::npos) break;
    AValue.remove_prefix(comma + 1);
  }
  return false;
}

// The lines of the head, each without its line end (CRLF, or a bare LF as clients write it).
class TLines {
 public:
  explicit TLines(std::string_view AHead) : fRest(AHead) {}
  bool Next(std::string_view& ALine) {
    // A blank line gives true with an empty ALine; false means that nothing is left.
    if (fRest.empty()) return false;
    const std::size_t end = fRest.find('\n');
    ALine = fRest.substr(0, end);
    fRest.remove_prefix(end == std::string_view::npos ? fRest.size() : end + 1);
    if (!ALine.empty() && ALine.back() == '\r') ALine.remove_suffix(1);
    return true;
  }

 private:
  std::string_view fRest;
};

// The path of an origin-form target ("/metrics?x") or an absolute one ("http://host/metrics").
bool ReadTarget(std::string_view ATarget, std::string& APath) {
  if (ATarget.empty() || !IsFieldText(ATarget) || ATarget.find_first_of(" \t") != std::string_view::npos) return false;
  if (ATarget.size() > 7 && EqualsNoCase(ATarget.substr(0, 7), "http://")) {
    const std::size_t slash = ATarget.find('/', 7);
    ATarget = slash == std::string_view::npos ? std::string_view("/") : ATarget.substr(slash);
  }
  if (ATarget.front() != '/' && ATarget != "*") return false;  // "*": OPTIONS, answered 404
  APath.assign(ATarget.substr(0, ATarget.find_first_of("?#")));
  return true;
}

bool ReadRequestLine(std::string_view ALine, THttpRequest& ARequest) {
  const std::size_t first = ALine.find(' ');
  const std::size_t last = ALine.rfind(' ');
  // Two separate blanks are needed, so "GET /metrics" without a version fails. Further blanks fall
  // into the target, where ReadTarget refuses them.
  if (first == std::string_view::npos || last == first) return false;
  const std::string_view method = ALine.substr(0, first);
  const std::string_view version = ALine.substr(last + 1);
  if (!IsToken(method)) return false;
  if (version == "HTTP/1.1") {
    ARequest.Minor = 1;
  } else if (version == "HTTP/1.0") {
    ARequest.Minor = 0;
  } else {
    return false;
  }
  ARequest.Method.assign(method);
  return ReadTarget(ALine.substr(first + 1, last - first - 1), ARequest.Path);
}

bool ReadHeader(std::string_view ALine, THttpRequest& ARequest, bool& AClose) {
  const std::size_t colon = ALine.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = ALine.substr(0, colon);  // no blank before the colon (RFC 9112, 5.1)
  const std::string_view value = Trimmed(ALine.substr(colon + 1));
  // A blank is no token character, so a name with one before the colon fails, as does a folded
  // line, which begins with one.
  if (!IsToken(name) || !IsFieldText(value)) return false;
  if (EqualsNoCase(name, "Connection")) {
    // Only ever set, so a later Connection header cannot take back an earlier "close".
    if (ListHas(value, "close")) AClose = true;
  } else if (EqualsNoCase(name, "Accept-Encoding")) {
    if (!ARequest.AcceptEncoding.empty()) ARequest.AcceptEncoding += ", ";
    ARequest.AcceptEncoding.append(value);
  } else if (EqualsNoCase(name, "Content-Length")) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return false;
    // The digits are never converted, so no length can overflow: "000" announces no body, "10"
    // does.
    if (value.find_first_not_of('0') != std::string_view::npos) ARequest.HasBody = true;
  } else if (EqualsNoCase(name, "Transfer-Encoding")) {
    ARequest.HasBody = true;
  }
  return true;
}

// Where the head ends (after its blank line), or npos.
std::size_t HeadEnd(std::string_view AData) {
  // In "a\r\n\r\n" the line feed at 2 is followed by CR and LF, which gives 5. When the bytes stop
  // between that CR and LF, the end is not found yet.
  for (std::size_t at = AData.find('\n'); at != std::string_view::npos; at = AData.find('\n', at + 1)) {
    if (at + 1 < AData.size() && AData[at + 1] == '\n') return at + 2;
    if (at + 2 < AData.size() && AData[at + 1] == '\r' && AData[at + 2] == '\n') return at + 3;
  }
  return std::string_view::npos;
}

}  // namespace

THttpParse ParseHttpRequest(std::string_view AData, THttpRequest& ARequest) {
  std::size_t skipped = 0;
  // Each pass drops at most one line end and skipped never passes the end of AData, so substr
  // cannot throw. A fifth line end stays and reads as an empty request line, which is Bad.
  for (std::size_t i = 0; i < kMaxLeadingLineEnds; ++i) {
    if (AData.substr(skipped, 2) == "\r\n") {
      skipped += 2;
    } else if (AData.substr(skipped, 1) == "\n") {
      skipped += 1;
    }
  }
  const std::string_view data = AData.substr(skipped);
  const std::size_t end = HeadEnd(data);
  // With 16384 bytes in and no end found, the head must come out longer than the bound, so waiting
  // for more is pointless.
  if (end == std::string_view::npos) return AData.size() >= MaxHttpRequestBytes ? THttpParse::TooLarge : THttpParse::Incomplete;
  if (skipped + end > MaxHttpRequestBytes) return THttpParse::TooLarge;
  THttpRequest request;
  TLines lines(data.substr(0, end));
  std::string_view line;
  if (!lines.Next(line) || !ReadRequestLine(line, request)) return THttpParse::Bad;
  bool close = false;
  std::size_t headers = 0;
  while (lines.Next(line) && !line.empty()) {
    if (++headers > MaxHttpHeaders) return THttpParse::TooLarge;
    if (!ReadHeader(line, request, close)) return THttpParse::Bad;  // folded lines included
  }
  // HTTP/1.0 is never kept alive, whatever its Connection header says.
  request.KeepAlive = request.Minor == 1 && !close;
  // Counts the skipped line ends too, so erasing Length bytes leaves the next pipelined request at
  // the front.
  request.Length = skipped + end;
  ARequest = std::move(request);
  return THttpParse::Done;
}
