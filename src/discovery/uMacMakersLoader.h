// The maker registry, read once per process on a worker the first time it is asked for.
#pragma once

#include <QFuture>

#include <memory>

#include "uMacMakers.h"

// The registry from /usr/share/ieee-data; its reading starts at the first call. Call on the
// window thread.
QFuture<std::shared_ptr<const TMacMakers>> SharedMacMakers();
