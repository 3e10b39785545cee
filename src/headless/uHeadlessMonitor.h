// The monitor without a window: reads the settings file (never writes it), scans every device
// with the prober and the file's options whatever Running says, records history as the window
// does, serves the metrics, and writes one line per change of a device's state (up, down, slow,
// flapping, as the alerts judge it; the command hook runs as in the window). SIGHUP reads
// the file again; SIGTERM and SIGINT end the run with the history flushed.
#pragma once

#include <QObject>
#include <QString>

#include <cstdio>
#include <memory>

#include "uListenAddress.h"
#include "uMonitor.h"

class TMetricsExporter;
class TSettings;

class THeadlessMonitor : public QObject {
  Q_OBJECT
 public:
  // AOut takes the state changes, AErr the errors; both stay the caller's.
  THeadlessMonitor(QString ASettingsFile, TListenAddress AListen, std::FILE* AOut, std::FILE* AErr,
                   QObject* AParent = nullptr);
  ~THeadlessMonitor() override;

  // Loads the settings, opens the history and the endpoint, starts the scan. False (the reason
  // on AErr) when the file fails to load or the endpoint cannot listen.
  bool Start();
  // Reads the settings file again: devices of equal name and address stay as they were (their
  // verdicts and series), the rest come and go; a file that fails to load changes nothing.
  // Returns whether the new file was taken.
  bool Reload();
  // Stops the scan and blocks until the history handed over is committed.
  void Stop();

  const TSettings* Settings() const { return fMonitor.Settings(); }
  TMetricsExporter* Exporter() const { return fMonitor.Exporter(); }

 private:
  std::unique_ptr<TSettings> LoadSettings();
  void TellChange(const TAlert& AAlert);

  const QString fSettingsFile;
  std::FILE* fOut;
  std::FILE* fErr;
  TMonitor fMonitor{nullptr};
};
