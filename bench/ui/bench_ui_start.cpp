// Time from process start to the main window shown (settings loaded, grid filled, first
// frame painted) with 254, 10,000 and 65,536 devices, and the resident memory with each
// once the MAC lookups have settled. Each figure comes from a fresh process: this
// program spawns itself with --child.
//   bench_ui_start --history FOLDER
// instead compares the start with 100 devices with the history file FOLDER holds (XDG_DATA_HOME
// pointed at it, e.g. as bench_history_size FOLDER left it) and without one (an empty folder),
// the two alternating, and prints both medians and their difference.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWindow>

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "about.h"
#include "bench_settings.h"
#include "main.h"

extern char** environ;

namespace {

constexpr int Runs = 5;

long long MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

long ResidentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

void RunEvents(int AMilliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < AMilliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The program's start, up to the first frame; prints "<monotonic ns> <RSS KiB>".
int Child(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ostavel"));
  TfmMain fmMain;
  TfmAbout fmAbout(&fmMain);
  fmMain.SetAboutBox(&fmAbout);
  fmMain.show();
  while (!fmMain.windowHandle() || !fmMain.windowHandle()->isExposed()) QCoreApplication::processEvents();
  QCoreApplication::processEvents();  // the rest of the first show
  fmMain.repaint();
  const long long shown = MonotonicNs();
  RunEvents(3000);  // let every MAC lookup report
  std::printf("%lld %ld\n", shown, ResidentKiB());
  return 0;
}

struct TSample {
  double StartMs;
  double ResidentMiB;
};

TSample Spawn(const char* ASelf, const QString& AConfigHome, const QString& ADataHome = {}) {
  qputenv("XDG_CONFIG_HOME", AConfigHome.toLocal8Bit());
  qputenv("XDG_DATA_HOME", (ADataHome.isEmpty() ? AConfigHome + QStringLiteral("/data") : ADataHome).toLocal8Bit());
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  char child[] = "--child";
  char* args[] = {const_cast<char*>(ASelf), child, nullptr};
  pid_t pid = 0;
  const long long started = MonotonicNs();
  if (posix_spawn(&pid, ASelf, &actions, nullptr, args, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  long long shown = 0;
  long rss = 0;
  if (std::sscanf(output.c_str(), "%lld %ld", &shown, &rss) != 2) std::exit(1);
  return {(shown - started) / 1e6, rss / 1024.0};
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

// The start with and without a history file, in turns so that both see the same machine.
int CompareHistory(const QString& AFolder) {
  constexpr int kHistoryRuns = 9;
  constexpr double kToleranceShare = 0.05;
  constexpr double kToleranceMs = 20;
  QTemporaryDir home;
  WriteBenchSettings(home.path(), 100);
  const QString history = QFileInfo(AFolder).absoluteFilePath();
  if (!QFileInfo::exists(history + QStringLiteral("/Kelvaro/Ostavel/History.sqlite"))) {
    std::fprintf(stderr, "bench_ui_start: no Kelvaro/Ostavel/History.sqlite in %s\n", qPrintable(history));
    return 1;
  }
  std::printf("platform %s, 100 devices, %d runs each, alternating, medians\n", qgetenv("QT_QPA_PLATFORM").constData(),
              kHistoryRuns);
  std::vector<double> with, without;
  for (int run = 0; run < kHistoryRuns; ++run) {
    QTemporaryDir empty;
    without.push_back(Spawn("/proc/self/exe", home.path(), empty.path()).StartMs);
    with.push_back(Spawn("/proc/self/exe", home.path(), history).StartMs);
  }
  const double withMs = Median(with), withoutMs = Median(without);
  const double allowed = std::max(kToleranceShare * withoutMs, kToleranceMs);
  std::printf("start to window shown without a history file %8.1f ms\n", withoutMs);
  std::printf("start to window shown with %-17s %8.1f ms (%.1f MB)\n", "the history file", withMs,
              static_cast<double>(QFileInfo(history + QStringLiteral("/Kelvaro/Ostavel/History.sqlite")).size()) / 1e6);
  std::printf("difference %+.1f ms, allowed %.1f ms (5%% or 20 ms): %s\n", withMs - withoutMs, allowed,
              withMs - withoutMs <= allowed ? "met" : "MISSED");
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc > 1 && std::string(argv[1]) == "--child") return Child(argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc > 2 && std::string(argv[1]) == "--history") return CompareHistory(QString::fromLocal8Bit(argv[2]));
  std::printf("platform %s, %d runs each, medians\n", qgetenv("QT_QPA_PLATFORM").constData(), Runs);
  for (const int devices : {0, 254, 10000, 65536}) {
    QTemporaryDir home;
    WriteBenchSettings(home.path(), devices);
    std::vector<double> start, resident;
    for (int run = 0; run < Runs; ++run) {
      const TSample sample = Spawn("/proc/self/exe", home.path());
      start.push_back(sample.StartMs);
      resident.push_back(sample.ResidentMiB);
    }
    std::printf("%6d devices: start to window shown %8.1f ms   resident %7.1f MiB\n", devices, Median(start),
                Median(resident));
  }
  return 0;
}
