// A small HTTP/1.1 client over a loopback socket for the endpoint's tests: one request per
// connection, every wait bounded.
#pragma once

#include <cstdint>
#include <string>

struct THttpReply {
  int Status = 0;  // 0: no answer (refused, closed or timed out)
  std::string Headers;
  std::string Body;  // a chunked body joined
  bool Chunked = false;
  bool Whole = true;  // chunked: whether the last chunk came
};

// Sends ARequest as written (the caller writes the whole request) to 127.0.0.1:APort.
THttpReply SendRaw(std::uint16_t APort, const std::string& ARequest, int ATimeoutMs = 5000);
// The same to a loopback address of either family ("127.0.0.1", "::1").
THttpReply SendRawTo(const std::string& AHost, std::uint16_t APort, const std::string& ARequest,
                     int ATimeoutMs = 5000);
// GET APath, with "Accept-Encoding: gzip" when AGzip.
THttpReply Get(std::uint16_t APort, const std::string& APath, bool AGzip = false);
// GET APath from AHost, a loopback address of either family.
THttpReply GetFrom(const std::string& AHost, std::uint16_t APort, const std::string& APath);
// The data of a gzip stream; empty when it is not one.
std::string Gunzip(const std::string& AData);
