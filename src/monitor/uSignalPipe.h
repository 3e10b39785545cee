// POSIX signals as Qt signals: the handler only writes the signal's number into a socket pair
// (write() is async-signal-safe; Qt is not), and a QSocketNotifier reads it on the owner's
// thread. One instance per process.
#pragma once

#include <QObject>

#include <initializer_list>
#include <memory>
#include <vector>

class QSocketNotifier;

class TSignalPipe : public QObject {
  Q_OBJECT
 public:
  // Catches ASignals from now on; raises std::system_error when the pair cannot be made.
  explicit TSignalPipe(std::initializer_list<int> ASignals, QObject* AParent = nullptr);
  // Restores the dispositions found and closes the pair.
  ~TSignalPipe() override;

 signals:
  void Received(int ASignal);

 private:
  void Drain();

  int fRead = -1;
  int fWrite = -1;
  std::unique_ptr<QSocketNotifier> fNotifier;
  struct TSaved;
  std::vector<TSaved> fSaved;
};
