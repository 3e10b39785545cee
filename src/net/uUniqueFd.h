// A file descriptor with one owner: closed when the owner goes, on every path.
#pragma once

#include <unistd.h>

#include <utility>

class TUniqueFd {
 public:
  explicit TUniqueFd(int AFd = -1) : fFd(AFd) {}
  ~TUniqueFd() { Close(); }
  TUniqueFd(TUniqueFd&& AOther) noexcept : fFd(AOther.Release()) {}
  TUniqueFd& operator=(TUniqueFd&& AOther) noexcept {
    if (this != &AOther) Reset(AOther.Release());
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  int Get() const { return fFd; }
  int Release() { return std::exchange(fFd, -1); }
  void Reset(int AFd) {
    Close();
    fFd = AFd;
  }
  void Close() {
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
  }

 private:
  int fFd;
};
