/*
 * Carries signals from the handler to the Qt event loop, one byte each. OnSignal writes to the
 * socket pair through the global gWriteEnd, as a handler gets no object pointer; the notifier then
 * wakes Drain, which emits Received once per byte, in the order written.
 */
#include "uSignalPipe.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int> gWriteEnd{-1};

void OnSignal(int ASignal) {
  const int saved = errno;  // the interrupted code may be about to read errno
  const unsigned char byte = static_cast<unsigned char>(ASignal);
  const int fd = gWriteEnd.load(std::memory_order_relaxed);
  // A full pair drops the signal: the ones queued already say as much.
  if (fd >= 0) [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

struct TSignalPipe::TSaved {
  int Signal;
  struct sigaction Action;
};

TSignalPipe::TSignalPipe(std::initializer_list<int> ASignals, QObject* AParent) : QObject(AParent) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
    throw std::system_error(errno, std::generic_category(), "socketpair");
  fRead = pair[0];
  fWrite = pair[1];
  // Published before any handler is installed, so a signal caught at once already finds its
  // descriptor.
  gWriteEnd.store(fWrite);
  fNotifier = std::make_unique<QSocketNotifier>(fRead, QSocketNotifier::Read);
  connect(fNotifier.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
  for (int signal : ASignals) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    TSaved saved{signal, {}};
    // A signal that cannot be caught is passed over, and not being saved, it is not restored later
    // either.
    if (::sigaction(signal, &action, &saved.Action) == 0) fSaved.push_back(saved);
  }
}

TSignalPipe::~TSignalPipe() {
  // Handlers go first, then the descriptor is withdrawn, and the pair is closed last.
  for (const TSaved& saved : fSaved) ::sigaction(saved.Signal, &saved.Action, nullptr);
  gWriteEnd.store(-1);
  fNotifier.reset();
  ::close(fRead);
  ::close(fWrite);
}

void TSignalPipe::Drain() {
  unsigned char bytes[64];
  for (;;) {
    const ssize_t count = ::read(fRead, bytes, sizeof bytes);
    if (count <= 0) return;  // EAGAIN: all read
    for (ssize_t i = 0; i < count; ++i) emit Received(bytes[i]);
  }
}
