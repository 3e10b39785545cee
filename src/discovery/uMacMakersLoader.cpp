/*
 * A function-local static holds one future, so every later call shares the first reading.
 */
#include "uMacMakersLoader.h"

#include <QtConcurrent/QtConcurrentRun>

QFuture<std::shared_ptr<const TMacMakers>> SharedMacMakers() {
  static const QFuture<std::shared_ptr<const TMacMakers>> makers =
      QtConcurrent::run([] { return TMacMakers::Read(); });
  return makers;
}
