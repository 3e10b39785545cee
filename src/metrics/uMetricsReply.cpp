/*
 * Builds each HTTP reply as one string, status line to last body byte. AnswerRequest sorts
 * requests by path, then method: refusals and the index page go through Small, a scrape through
 * Metrics, which has MakePage gather the text, gzipped or plain, before any framing is chosen.
 * Head turns a TReplyHead into header lines for both. The Close flag handed back always matches
 * the Connection header that was written.
 */
#include "uMetricsReply.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "uAcceptEncoding.h"
#include "uGzipWriter.h"
#include "uMetricsEndpoint.h"
#include "uMetricsText.h"

namespace {

const char* ReasonOf(int AStatus) {
  switch (AStatus) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    default: return "Internal Server Error";
  }
}

// Set Length or Chunked but not both, since Head writes a line for each one set. Extra holds whole
// header lines, each with its own CRLF, because Head appends it as it stands.
struct TReplyHead {
  int Status = 200;
  const char* ContentType = "text/html; charset=utf-8";
  bool Gzip = false;
  bool Chunked = false;
  std::optional<std::size_t> Length;  // none: no Content-Length
  const char* Extra = "";
  bool Close = true;
};

std::string Head(const TReplyHead& AHead) {
  std::string head = "HTTP/1.1 " + std::to_string(AHead.Status) + " " + ReasonOf(AHead.Status) + "\r\n";
  head += std::string("Content-Type: ") + AHead.ContentType + "\r\n";
  if (AHead.Gzip) head += "Content-Encoding: gzip\r\n";
  if (AHead.Chunked) head += "Transfer-Encoding: chunked\r\n";
  if (AHead.Length) head += "Content-Length: " + std::to_string(*AHead.Length) + "\r\n";
  head += AHead.Extra;
  head += AHead.Close ? "Connection: close\r\n\r\n" : "\r\n";
  return head;
}

THttpAnswer Small(int AStatus, const std::string& ABody, bool AWithBody, bool AClose, const char* AExtra = "") {
  TReplyHead head;
  head.Status = AStatus;
  head.Extra = AExtra;
  head.Close = AClose;
  // The length is that of the body even when the body is withheld, so HEAD of an unknown path says
  // Content-Length: 11 for "Not found.\n" and sends none of it.
  head.Length = ABody.size();
  return {Head(head) + (AWithBody ? ABody : std::string()), AClose};
}

// The page, compressed when AGzip; false when abandoned.
bool MakePage(const TMetricsCollector& ACollector, bool AGzip, const std::function<bool()>& AGoOn, std::string& APage) {
  // With gzip this sink receives compressed pieces, so AGoOn is asked per compressed piece rather
  // than per slice of text. After a false, APage holds a partial page that the caller must drop.
  const TMetricsTextSink append = [&APage, &AGoOn](std::string_view APiece) {
    if (!AGoOn()) return false;
    APage.append(APiece);
    return true;
  };
  if (!AGzip) return WriteMetricsText(ACollector, append);
  TGzipWriter zip(append);
  return WriteMetricsText(ACollector, [&zip](std::string_view AText) { return zip.Write(AText); }) && zip.Finish();
}

THttpAnswer Metrics(const THttpRequest& ARequest, const TMetricsCollector& ACollector, const std::function<bool()>& AGoOn) {
  // Nothing here reads a request body; on a kept connection its bytes would stand where the next
  // request is expected.
  const bool close = !ARequest.KeepAlive || ARequest.HasBody;
  TReplyHead head;
  head.ContentType = "text/plain; version=0.0.4; charset=utf-8";
  head.Gzip = AcceptsGzip(ARequest.AcceptEncoding);
  head.Close = close;
  // HTTP/1.0 knows no chunks: the length, and the end of the connection ends the page too.
  head.Chunked = ARequest.Minor >= 1;
  // Answered before the page is made, so a HEAD costs no walk through the series; it carries no
  // Content-Length.
  if (ARequest.Method == "HEAD") return {Head(head), close};
  std::string page;
  if (!MakePage(ACollector, head.Gzip, AGoOn, page)) return ErrorAnswer(500);
  if (!head.Chunked) {
    head.Length = page.size();
    return {Head(head) + page, close};
  }
  char size[24];
  // The chunk size is hexadecimal: a page of 1000 bytes gives "3e8". Sixteen digits, CRLF and the
  // terminating null need 19 of the 24 bytes.
  const int digits = std::snprintf(size, sizeof size, "%zx\r\n", page.size());
  std::string bytes = Head(head);
  bytes.reserve(bytes.size() + page.size() + 32);
  // The whole page is one chunk. An empty page must write none, as a chunk of size 0 is itself the
  // end mark.
  if (!page.empty()) bytes.append(size, static_cast<std::size_t>(digits)).append(page).append("\r\n");
  bytes.append("0\r\n\r\n");
  return {std::move(bytes), close};
}

}  // namespace

THttpAnswer AnswerRequest(const THttpRequest& ARequest, const TMetricsCollector& ACollector,
                          const std::function<bool()>& AGoOn) {
  const bool metrics = ARequest.Path == "/metrics";
  const bool index = ARequest.Path == "/";
  const bool close = !ARequest.KeepAlive || ARequest.HasBody;
  // The path is judged before the method, so a POST to an unknown path gets 404 and only a known
  // path can give 405. Both close the connection whatever KeepAlive says.
  if (!metrics && !index) return Small(404, "Not found.\n", ARequest.Method != "HEAD", true);
  if (ARequest.Method != "GET" && ARequest.Method != "HEAD")
    return Small(405, "Only GET and HEAD.\n", true, true, "Allow: GET, HEAD\r\n");
  if (index) return Small(200, MetricsIndexPage().toStdString(), ARequest.Method == "GET", close);
  try {
    return Metrics(ARequest, ACollector, AGoOn);
  } catch (const std::exception&) {
    return ErrorAnswer(500);  // out of memory for the page: this scrape fails, the endpoint goes on
  }
}

THttpAnswer ErrorAnswer(int AStatus) {
  const std::string body = std::string(ReasonOf(AStatus)) + ".\n";
  return Small(AStatus, body, true, true);
}
