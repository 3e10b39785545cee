/*
 * Runs the program as a child process and watches it through its output, its exit and its HTTP
 * metrics port. Start launches it and takes the port from its stderr, and Scrape then connects to
 * that port, so Start has to succeed first. Output gathers in two growing strings that Collect
 * tops up, so text read once can still be searched later.
 */
#include "HeadlessProcess.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <sys/prctl.h>

#include <csignal>

#include "HttpClient.h"
#include "MetricsText.h"

THeadlessProcess::THeadlessProcess(const QString& AHome) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_CONFIG_HOME", AHome + "/config");
  environment.insert("XDG_DATA_HOME", AHome + "/data");
  environment.insert("XDG_RUNTIME_DIR", AHome + "/runtime");
  environment.remove("DISPLAY");  // headless needs none
  environment.remove("WAYLAND_DISPLAY");
  fProcess.setProcessEnvironment(environment);
  fProcess.setProgram(QStringLiteral(OSTAVEL_BINARY));
  // The modifier runs in the child between fork and exec, where little more than a bare system
  // call is safe.
  fProcess.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });  // dies with the test
}

THeadlessProcess::~THeadlessProcess() {
  if (fProcess.state() == QProcess::NotRunning) return;
  fProcess.kill();
  fProcess.waitForFinished(5000);
}

// Reading empties QProcess's own buffers, so the text must be appended here or it would be lost to
// later searches.
void THeadlessProcess::Collect() {
  fOut += QString::fromUtf8(fProcess.readAllStandardOutput());
  fErr += QString::fromUtf8(fProcess.readAllStandardError());
}

QString THeadlessProcess::Out() {
  Collect();
  return fOut;
}

QString THeadlessProcess::Err() {
  Collect();
  return fErr;
}

bool THeadlessProcess::Start(const QStringList& AArguments) {
  fProcess.setArguments(AArguments);
  fProcess.start();
  if (!fProcess.waitForStarted(5000)) return false;
  static const QRegularExpression listening(QStringLiteral("metrics on http://[^ ]*:(\\d+)/metrics"));
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 10000 && fProcess.state() == QProcess::Running) {
    // This waits on stdout, the default read channel; stderr is buffered meanwhile, and the 100 ms
    // cap lets the match below look at it regularly.
    fProcess.waitForReadyRead(100);
    // Searches all stderr so far, since the line may arrive in pieces.
    const QRegularExpressionMatch match = listening.match(Err());
    if (match.hasMatch()) {
      fPort = static_cast<std::uint16_t>(match.captured(1).toUInt());
      return true;
    }
  }
  return false;
}

int THeadlessProcess::Run(const QStringList& AArguments) {
  fProcess.setArguments(AArguments);
  fProcess.start();
  if (!fProcess.waitForFinished(10000)) return -1;
  Collect();
  // A crash has no meaningful exit code, so it also gives -1.
  return fProcess.exitStatus() == QProcess::NormalExit ? fProcess.exitCode() : -1;
}

void THeadlessProcess::Signal(int ASignal) { ::kill(static_cast<pid_t>(fProcess.processId()), ASignal); }

bool THeadlessProcess::WaitEnded(int AMs) {
  const bool ended = fProcess.waitForFinished(AMs);
  Collect();
  return ended && fProcess.exitStatus() == QProcess::NormalExit;
}

std::map<std::string, double> THeadlessProcess::Scrape() {
  const THttpReply reply = Get(fPort, "/metrics");
  if (reply.Status != 200) return {};
  return ParseSamples(reply.Body);
}

bool THeadlessProcess::ScrapeUntil(const std::function<bool(const std::map<std::string, double>&)>& APredicate,
                                   int AMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < AMs) {
    // A failed scrape passes an empty map, so the predicate must cope with missing samples.
    if (APredicate(Scrape())) return true;
    QThread::msleep(100);
  }
  return false;
}

bool THeadlessProcess::WaitErr(const QString& AText, int AMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < AMs) {
    if (Err().contains(AText)) return true;
    fProcess.waitForReadyRead(50);
  }
  // Catches text that came in during the last wait.
  return Err().contains(AText);
}
