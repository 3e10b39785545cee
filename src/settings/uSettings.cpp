#include "uSettings.h"

#include <algorithm>

namespace {

constexpr std::int32_t MinPingTimeout = 100;
constexpr std::int32_t MaxPingTimeout = 3000;
constexpr std::int32_t MinScanInterval = 1;
constexpr std::int32_t MaxScanInterval = 60;

}  // namespace

TSettings::TSettings() { SetDefaults(); }

void TSettings::SetPingTimeout(std::int32_t Value) {
  fPingTimeout = std::clamp(Value, MinPingTimeout, MaxPingTimeout);
}

void TSettings::SetScanInterval(std::int32_t Value) {
  fScanInterval = std::clamp(Value, MinScanInterval, MaxScanInterval);
}

void TSettings::SetDefaults() {
  SetPingTimeout(300);
  SetScanInterval(1);
}
