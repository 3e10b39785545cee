// The echo engine's exceptions. Every failure of the engine is an EIdException.
#pragma once

#include <stdexcept>
#include <string>

// Base of every exception the echo engine raises.
class EIdException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A call of the operating system's socket layer failed. The message is "Socket Error # <number>"
// followed by CR LF and the description of that error.
class EIdSocketError : public EIdException {
 public:
  EIdSocketError(int ALastError, const std::string& ADescription);
  int LastError() const { return FLastError; }

 private:
  int FLastError;
};

// The handle given to a socket call is not a socket.
class EIdNotASocket : public EIdSocketError {
 public:
  using EIdSocketError::EIdSocketError;
};

class EIdPackageSizeTooBig : public EIdException {
 public:
  EIdPackageSizeTooBig() : EIdException("Package Size Too Big.") {}
};

class EIdNotAllBytesSent : public EIdException {
 public:
  EIdNotAllBytesSent() : EIdException("Not all bytes sent.") {}
};

class EIdIPVersionUnsupported : public EIdException {
 public:
  EIdIPVersionUnsupported() : EIdException("The requested IPVersion / Address family is not supported.") {}
};

class EIdCannotSetIPVersionWhenConnected : public EIdException {
 public:
  EIdCannotSetIPVersionWhenConnected() : EIdException("Cannot change IPVersion when connected") {}
};

// Raises the socket error for the system error number AErrno (errno), described by the
// system's text for it; ENOTSOCK raises EIdNotASocket.
[[noreturn]] void RaiseSocketError(int AErrno);
// The system's text for the error number AErrno.
std::string SystemErrorText(int AErrno);
