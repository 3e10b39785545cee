// What the scan tells whoever listens: the window is one subscriber; history, alerts and a
// headless exporter connect the same way, and the scan runs with none of them.
#pragma once

#include <QObject>

#include "uPingOutcome.h"

class TScanEvents : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 signals:
  // The pings that came back in one burst, in the order they came; each names its device.
  void PingResults(const TPingOutcomes& AOutcomes);
  // Every device of the list has had its result for this round (after its last PingResults).
  void RoundFinished(std::int64_t AMicroseconds);
};
