#include "uHookOutput.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

THookOutput::THookOutput(qsizetype ATailBytes) : fTailBytes(ATailBytes) {}

THookOutput::~THookOutput() { Close(); }

bool THookOutput::Open() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  fReadEnd = ends[0];
  fWriteEnd = ends[1];
  // The run's end blocks: a full pipe makes its writes wait instead of fail.
  ::fcntl(fWriteEnd, F_SETFL, ::fcntl(fWriteEnd, F_GETFL) & ~O_NONBLOCK);
  fNotifier = new QSocketNotifier(fReadEnd, QSocketNotifier::Read);
  // One chunk per wake and a pause after it, so that a run writing a byte at a time wakes us
  // once a chunk or a pause, not once a write, and shares the loop with the rest of us.
  QObject::connect(fNotifier, &QSocketNotifier::activated, fNotifier, [this] {
    ReadSome(std::min(kChunkBytes, kReadLimit - fBytesRead));
    if (!fNotifier->isEnabled()) return;
    fNotifier->setEnabled(false);
    QTimer::singleShot(kReadPauseMs, fNotifier, [this] { fNotifier->setEnabled(!Stopped() && !fEnded); });
  });
  return true;
}

void THookOutput::CloseWriteEnd() {
  if (fWriteEnd >= 0) ::close(fWriteEnd);
  fWriteEnd = -1;
}

void THookOutput::Finish() {
  CloseWriteEnd();
  if (fReadEnd >= 0) ReadSome(kLastReadLimit);
  Close();
}

void THookOutput::ReadSome(qint64 ALimit) {
  char buffer[kChunkBytes];
  qint64 read = 0;
  while (read < ALimit && fReadEnd >= 0) {
    const ssize_t got = ::read(fReadEnd, buffer, static_cast<std::size_t>(std::min<qint64>(kChunkBytes, ALimit - read)));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) {  // every write end closed: nothing more will come
      fEnded = true;
      if (fNotifier) fNotifier->setEnabled(false);
      break;
    }
    if (got < 0) break;  // EAGAIN: read all there is
    read += got;
    fBytesRead += got;
    Keep(buffer, got);
  }
  if (Stopped() && fNotifier) fNotifier->setEnabled(false);
}

void THookOutput::Keep(const char* AData, qsizetype ASize) {
  if (fTailBytes <= 0) return;
  if (ASize >= fTailBytes) {
    fTail = QByteArray(AData + ASize - fTailBytes, fTailBytes);
    return;
  }
  fTail.append(AData, ASize);
  if (fTail.size() > fTailBytes) fTail.remove(0, fTail.size() - fTailBytes);
}

void THookOutput::Close() {
  delete fNotifier;
  fNotifier = nullptr;
  CloseWriteEnd();
  if (fReadEnd >= 0) ::close(fReadEnd);
  fReadEnd = -1;
}
