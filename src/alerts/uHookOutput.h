// One output of a command hook run (its standard output or error): a pipe the run writes into
// and this end reads in chunks of kChunkBytes, keeping only the last few bytes. After
// kReadLimit bytes nothing more is read, so the pipe fills and the run's next write waits until
// the run ends or is killed: a run that floods its output costs neither it nor us a core.
#pragma once

#include <QByteArray>

class QSocketNotifier;

class THookOutput {
 public:
  static constexpr qsizetype kChunkBytes = 16 * 1024;
  static constexpr qint64 kReadLimit = 256 * 1024;
  // What an ended run may still have in the pipe: the default pipe's size.
  static constexpr qint64 kLastReadLimit = 64 * 1024;
  static constexpr int kReadPauseMs = 10;

  // ATailBytes: how many of the last bytes read are kept (0: none).
  explicit THookOutput(qsizetype ATailBytes);
  ~THookOutput();
  THookOutput(const THookOutput&) = delete;
  THookOutput& operator=(const THookOutput&) = delete;

  // Makes the pipe, both ends closed on exec; false (errno set) when it cannot.
  bool Open();
  // For the run to put in place of its own descriptor; -1 when not open.
  int WriteEnd() const { return fWriteEnd; }
  // Once the run has started: the run holds its own copy, and only its copies keep the pipe.
  void CloseWriteEnd();
  // The run ended: reads what the pipe still holds (at most kLastReadLimit) and closes it.
  void Finish();

  const QByteArray& Tail() const { return fTail; }
  qint64 BytesRead() const { return fBytesRead; }
  bool Stopped() const { return fBytesRead >= kReadLimit; }

 private:
  void ReadSome(qint64 ALimit);
  void Keep(const char* AData, qsizetype ASize);
  void Close();

  qsizetype fTailBytes;
  int fReadEnd = -1;
  int fWriteEnd = -1;
  QSocketNotifier* fNotifier = nullptr;
  QByteArray fTail;
  qint64 fBytesRead = 0;
  bool fEnded = false;  // every write end closed
};
