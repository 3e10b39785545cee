#include "IdException.h"

#include <cerrno>
#include <cstring>

EIdSocketError::EIdSocketError(int ALastError, const std::string& ADescription)
    : EIdException("Socket Error # " + std::to_string(ALastError) + "\r\n" + ADescription), FLastError(ALastError) {}

std::string SystemErrorText(int AErrno) {
  char text[256] = {};
  // The GNU strerror_r: thread-safe, and answers with a pointer that may not be the buffer.
  return ::strerror_r(AErrno, text, sizeof text);
}

void RaiseSocketError(int AErrno) {
  if (AErrno == ENOTSOCK) throw EIdNotASocket(AErrno, SystemErrorText(AErrno));
  throw EIdSocketError(AErrno, SystemErrorText(AErrno));
}
