/*
 * Sends one HTTP request over a fresh TCP connection, reads until the server closes or time runs
 * out, and splits what came into status, headers and body. Get and GetFrom build requests that end
 * up in SendRawTo; they ask for "Connection: close" because the close is what marks the end of the
 * reply. A failure before a full header block arrives returns the reply untouched. Gunzip is a
 * separate step for the caller, applied to a body already freed of its chunk framing.
 */
#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>

namespace {

class TSocket {
 public:
  explicit TSocket(int AFamily) : fFd(::socket(AFamily, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~TSocket() {
    if (fFd >= 0) ::close(fFd);
  }
  // Copying is barred because two owners would close the same descriptor twice.
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  int Fd() const { return fFd; }

 private:
  int fFd;
};

// The data of a chunked body; AWhole tells whether it ended with the last (empty) chunk.
std::string Dechunk(const std::string& ABody, bool& AWhole) {
  std::string data;
  AWhole = false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t lineEnd = ABody.find("\r\n", at);
    if (lineEnd == std::string::npos) return data;
    char* end = nullptr;
    // The size is hexadecimal and parsing stops at the first other character, so "1a" gives 26 and
    // a chunk extension after it is ignored.
    const unsigned long size = std::strtoul(ABody.c_str() + at, &end, 16);
    if (end == ABody.c_str() + at) return data;
    if (size == 0) {
      AWhole = ABody.compare(lineEnd, 4, "\r\n\r\n") == 0;
      return data;
    }
    // A chunk cut short is dropped, and the data before it is returned with AWhole still false.
    if (lineEnd + 2 + size + 2 > ABody.size()) return data;
    data.append(ABody, lineEnd + 2, size);
    // For "5\r\nhello\r\n0\r\n\r\n", lineEnd is 1, the data starts at 3 and the next size line at
    // 1 + 2 + 5 + 2 = 10.
    at = lineEnd + 2 + size + 2;
  }
}

}  // namespace

THttpReply SendRaw(std::uint16_t APort, const std::string& ARequest, int ATimeoutMs) {
  return SendRawTo("127.0.0.1", APort, ARequest, ATimeoutMs);
}

THttpReply SendRawTo(const std::string& AHost, std::uint16_t APort, const std::string& ARequest, int ATimeoutMs) {
  THttpReply reply;
  sockaddr_in6 v6{};
  sockaddr_in v4{};
  // Only numeric addresses are accepted, IPv6 tried first; names are not resolved.
  const bool ipv6 = ::inet_pton(AF_INET6, AHost.c_str(), &v6.sin6_addr) == 1;
  if (!ipv6 && ::inet_pton(AF_INET, AHost.c_str(), &v4.sin_addr) != 1) return reply;
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(APort);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(APort);
  TSocket socket(ipv6 ? AF_INET6 : AF_INET);
  if (socket.Fd() < 0) return reply;
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 µs.
  timeval timeout{ATimeoutMs / 1000, (ATimeoutMs % 1000) * 1000};
  ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(socket.Fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const int connected = ipv6 ? ::connect(socket.Fd(), reinterpret_cast<sockaddr*>(&v6), sizeof v6)
                             : ::connect(socket.Fd(), reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  if (connected != 0) return reply;
  // A server may answer and close before reading all of a request it refuses.
  for (std::size_t sent = 0; sent < ARequest.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    const ssize_t count = ::send(socket.Fd(), ARequest.data() + sent, ARequest.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) break;
    sent += static_cast<std::size_t>(count);
  }
  std::string data;
  char buffer[65536];
  // The socket timeout restarts with each recv, so a server trickling bytes could hold the loop
  // forever without this overall deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t count = ::recv(socket.Fd(), buffer, sizeof buffer, 0);
    if (count <= 0) break;
    data.append(buffer, static_cast<std::size_t>(count));
  }
  const auto end = data.find("\r\n\r\n");
  if (data.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return reply;
  // The status code starts at offset 9, just after "HTTP/1.1 ".
  reply.Status = std::atoi(data.c_str() + 9);
  reply.Headers = data.substr(0, end);
  reply.Body = data.substr(end + 4);
  // The leading line break ties the match to the start of a header line; the status line comes
  // first, so each header has one before it.
  reply.Chunked = reply.Headers.find("\r\nTransfer-Encoding: chunked") != std::string::npos;
  if (reply.Chunked) reply.Body = Dechunk(reply.Body, reply.Whole);
  return reply;
}

THttpReply GetFrom(const std::string& AHost, std::uint16_t APort, const std::string& APath) {
  const std::string host = AHost.find(':') != std::string::npos ? "[" + AHost + "]" : AHost;
  return SendRawTo(AHost, APort, "GET " + APath + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}

THttpReply Get(std::uint16_t APort, const std::string& APath, bool AGzip) {
  std::string request = "GET " + APath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (AGzip) request += "Accept-Encoding: gzip\r\n";
  return SendRaw(APort, request + "\r\n");
}

std::string Gunzip(const std::string& AData) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper rather than a zlib one.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return {};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  stream.avail_in = static_cast<uInt>(AData.size());
  std::string out;
  char buffer[65536];
  int status = Z_OK;
  // Truncated or empty input ends the loop too, because inflate reports an error once it can make
  // no progress.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  // All or nothing: partly unpacked data is discarded unless the stream reached its end.
  return status == Z_STREAM_END ? out : std::string();
}
