// The program run as `ostavel --headless` by a test: its own XDG folders, its output kept,
// its port read from what it prints, every wait bounded. Killed if still running at the end.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class THeadlessProcess {
 public:
  // AHome: the folder that holds the XDG folders (shared by processes of one "account").
  explicit THeadlessProcess(const QString& AHome);
  ~THeadlessProcess();

  // Starts the program with AArguments; true once it said where it listens (within 10 s).
  bool Start(const QStringList& AArguments);
  // Runs the program to its end (within 10 s) and returns the exit code; -1 when it did not end.
  int Run(const QStringList& AArguments);
  std::uint16_t Port() const { return fPort; }
  void Signal(int ASignal);
  // Whether it ended within AMs; its exit code in Exited().
  bool WaitEnded(int AMs);
  int ExitCode() const { return fProcess.exitCode(); }
  QString Out();
  QString Err();
  // The samples of one scrape; empty when nothing answered.
  std::map<std::string, double> Scrape();
  // Scrapes until APredicate holds of the samples (every 100 ms, at most AMs).
  bool ScrapeUntil(const std::function<bool(const std::map<std::string, double>&)>& APredicate, int AMs = 10000);
  // Waits until stderr holds AText (every 50 ms, at most AMs).
  bool WaitErr(const QString& AText, int AMs = 10000);

 private:
  void Collect();
  QProcess fProcess;
  QString fOut;
  QString fErr;
  std::uint16_t fPort = 0;
};
