#include "uSettings.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>

namespace {

constexpr std::int32_t MinPingTimeout = 100;
constexpr std::int32_t MaxPingTimeout = 3000;
constexpr std::int32_t MinScanInterval = 1;
constexpr std::int32_t MaxScanInterval = 60;

}  // namespace

TSettings::TSettings(TPingStatus* APingStatus, QWidget* const* AMainFormPtr)
    : MainFormPos(AMainFormPtr), fPingStatus(APingStatus) {
  SetDefaults();
}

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

void TSettings::Load() { throw ESettingsError("Reading the settings is not available in this build"); }

void TSettings::Save() { throw ESettingsError("Saving the settings is not available in this build"); }

QString SettingsFolder(const QString& ACompanyName, const QString& AProductName) {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString folder = base + '/' + ACompanyName + '/' + AProductName + '/';
  QDir().mkpath(folder);
  return folder;
}

QString SettingsFolder() {
  return SettingsFolder(QStringLiteral(OSTAVEL_COMPANY_NAME), QStringLiteral(OSTAVEL_PRODUCT_NAME));
}
