// The monitor without a window: reads the settings file (never writes it), scans every device
// with the prober and the file's options whatever Running says, records history as the window
// does, serves the metrics, and writes one line per change of a device's state (up, down, slow,
// flapping, as the alerts judge it; the command hook runs as in the window). SIGHUP reads
// the file again; SIGTERM and SIGINT end the run with the history flushed.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "uAlertCenter.h"
#include "uHeadlessScanWindow.h"
#include "uHistoryRecorder.h"
#include "uListenAddress.h"
#include "uScanCycle.h"

class THistoryStore;
class TMetricsExporter;
class TSettings;

// The scan's window here: the status the window would show (why pings fail) goes to stderr.
class TConsoleScanWindow final : public THeadlessScanWindow {
 public:
  TConsoleScanWindow(QTimer* ATimer, std::FILE* AErr) : THeadlessScanWindow(ATimer), fErr(AErr) {}
  void ShowStatus(const QString& AText) override;

 private:
  std::FILE* fErr;
};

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

  const TSettings* Settings() const { return fSettings.get(); }
  TMetricsExporter* Exporter() const { return fExporter.get(); }

 private:
  std::unique_ptr<TSettings> LoadSettings();
  void Adopt(std::unique_ptr<TSettings> ASettings);
  void ApplyHistoryOptions();
  void TellChange(const TAlert& AAlert);

  const QString fSettingsFile;
  const TListenAddress fListen;
  std::FILE* fOut;
  std::FILE* fErr;
  QTimer fPingTimer;
  TConsoleScanWindow fWindow{&fPingTimer, fErr};
  TScanCycle fScan;
  THistoryRecorder fRecorder;
  TAlertCenter fAlerts;
  std::unique_ptr<THistoryStore> fHistory;
  std::unique_ptr<TSettings> fSettings;
  std::unique_ptr<TMetricsExporter> fExporter;
};
