// The settings object: the timings, the device list and the main window's saved state,
// and its file Settings.xml.
#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

#include "uFormState.h"
#include "uOptions.h"
#include "uPingList.h"

class QWidget;

// Raised by TSettings::Load and TSettings::Save; what() is the message for the user.
class ESettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSettings {
 public:
  // APingStatus: the scan state that Load sets to psRunning when the file says the scan
  // was running, and that Save writes as Running (true only for psRunning). nullptr: Load
  // leaves no trace of Running and Save writes it false.
  // AMainFormPtr: the address of the variable that holds the main window, for MainFormPos.
  explicit TSettings(TPingStatus* APingStatus = nullptr, QWidget* const* AMainFormPtr = nullptr);
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  std::int32_t PingTimeout() const { return fPingTimeout; }
  // Milliseconds, kept within 100..3000.
  void SetPingTimeout(std::int32_t Value);
  std::int32_t ScanInterval() const { return fScanInterval; }
  // Seconds, kept within 1..60.
  void SetScanInterval(std::int32_t Value);
  void SetDefaults();

  // Reads FileName into the object; returns at once when there is no such file. A file
  // that cannot be read or parsed, that is not a regular file (a folder, a named pipe, a
  // device: never waited on), that is too large or whose document element is not Settings is
  // renamed beside itself (".bad-" and a time stamp) before ESettingsError is raised, so no
  // later Save replaces it.
  void Load();
  // The same, but a file that fails to load stays where it is, and a missing file is an error
  // too: for readers that never write the file (the headless monitor).
  void LoadReadOnly();
  // Writes the whole object to FileName atomically and durably (nothing when FileName is
  // empty); on failure the previous file is left as it was and ESettingsError carries the
  // system's reason. See WriteSettingsBytes.
  void Save();

  // The path of the settings file; empty until the main window sets it.
  QString FileName;
  // Declared before MainFormPos so that MainFormPos is destroyed first.
  TPingList PingList;
  TKelvaroFormState MainFormPos;
  // Everything added since the first release; kept in the file only while not default.
  TOptions Options;

 private:
  std::int32_t fPingTimeout = 0;
  std::int32_t fScanInterval = 0;
  TPingStatus* fPingStatus;

  void LoadFile(bool AReadOnly);
  // Raises ESettingsError with AReason, the file kept aside first unless AReadOnly.
  [[noreturn]] void Refuse(const char* AReason, bool AReadOnly) const;
};

// The name of the settings file inside SettingsFolder().
inline constexpr const char* SettingsFileName = "Settings.xml";

// The folder for Settings.xml: the per-user configuration folder ($XDG_CONFIG_HOME, else
// ~/.config), then ACompanyName and AProductName, with a trailing "/". Creates it with
// every missing parent; whether that worked is not checked here (a later Save reports it).
QString SettingsFolder(const QString& ACompanyName, const QString& AProductName);
// The same with the program's own company and product names (Kelvaro, Ostavel).
QString SettingsFolder();
