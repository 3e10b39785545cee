// Load and Save of a settings file with 10,000 devices.
//
//   bench_settings_file              all figures: whole-process load and save against
//                                    xmllint --noout on the same file (median ratio of
//                                    alternating runs), the calls alone, and the heap the
//                                    loaded settings hold
//   bench_settings_file make FILE    writes the 10,000-device file
//   bench_settings_file load FILE    one Load of FILE, then exits
//   bench_settings_file save FILE    builds 10,000 devices in memory and saves them to FILE
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "uSettings.h"

extern char** environ;

namespace {

// LoadOnce compares against this count exactly, so a file made with another number of devices
// makes the load process exit with 1.
constexpr int Devices = 10000;
// Odd, so that Median returns a value that was really measured: of 21 sorted values, the one at
// index 10.
constexpr int Pairs = 21;
constexpr int CallRuns = 21;

// Monotonic time, so a change of the system clock during a run cannot distort a difference; 2 s
// and 500,000,000 ns give 2500.
double NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Takes a copy, so sorting leaves the caller's run order alone. AValues must not be empty, since
// the middle element is read unconditionally.
double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

void FillDevices(TSettings& ASettings) {
  for (int i = 0; i < Devices; ++i) {
    auto item = std::make_unique<TPingItem>();
    item->IP = QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256);
    item->SetName(QStringLiteral("Device %1 on floor %2").arg(i + 1).arg(i % 7));
    ASettings.PingList.Add(std::move(item));
  }
}

// The status is declared before the settings that get its address, so it outlives them.
int Make(const QString& APath) {
  TPingStatus status = psRunning;
  TSettings settings(&status);
  settings.FileName = APath;
  FillDevices(settings);
  settings.Save();
  return 0;
}

// The exit status carries the check: RunMs ends the benchmark on anything but 0, so an incomplete
// load never enters the medians.
int LoadOnce(const QString& APath) {
  TSettings settings;
  settings.FileName = APath;
  settings.Load();
  return settings.PingList.Count() == Devices ? 0 : 1;
}

// Building the devices is part of the process, so the whole-process save figure includes it.
int SaveOnce(const QString& APath) { return Make(APath); }

// Wall time of one whole process, from spawn to reaped.
double RunMs(const std::vector<std::string>& AArgs) {
  // These pointers lead into AArgs' own strings, which must stay unchanged until the spawn; the
  // closing null marks the end of the list.
  std::vector<char*> argv;
  for (const std::string& arg : AArgs) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child's standard output is discarded; its error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const double start = NowMs();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(2);
  }
  int status = 0;
  // Blocks until the child has ended, so the time covers program start, work and teardown.
  waitpid(pid, &status, 0);
  const double elapsed = NowMs() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(2);
  }
  return elapsed;
}

// Runs A and B in turn and gives the medians of A, B and of the pairwise ratio A/B.
void Compare(const char* ALabel, const std::vector<std::string>& A, const std::vector<std::string>& B) {
  // One unrecorded run of each comes first, so that programs and files are already cached when
  // measuring starts.
  RunMs(A);
  RunMs(B);
  std::vector<double> a, b, ratio;
  for (int i = 0; i < Pairs; ++i) {
    a.push_back(RunMs(A));
    b.push_back(RunMs(B));
    // The ratio is taken within a pair, whose runs saw similar machine load: 30 ms against 20 ms
    // gives 1.5. Its median may differ from the ratio of the two printed medians.
    ratio.push_back(a.back() / b.back());
  }
  std::printf("%-28s %8.2f ms   xmllint --noout %8.2f ms   ratio %.2f (median of %d pairs)\n", ALabel, Median(a),
              Median(b), Median(ratio), Pairs);
}

void TimeCalls(const QString& APath) {
  std::vector<double> load, save;
  const QString saved = APath + QStringLiteral(".saved");
  for (int i = 0; i < CallRuns; ++i) {
    // New settings for each run, so Load never starts with the devices of the run before.
    TSettings settings;
    settings.FileName = APath;
    double start = NowMs();
    settings.Load();
    load.push_back(NowMs() - start);
    // Save writes the devices just loaded, but to another file, so each Load reads the same input.
    settings.FileName = saved;
    start = NowMs();
    settings.Save();
    save.push_back(NowMs() - start);
  }
  std::printf("Load call alone              %8.2f ms (median of %d)\n", Median(load), CallRuns);
  std::printf("Save call alone              %8.2f ms (median of %d)\n", Median(save), CallRuns);
}

void Memory(const QString& APath) {
  malloc_trim(0);
  const size_t before = mallinfo2().uordblks;
  {
    auto settings = std::make_unique<TSettings>();
    settings->FileName = APath;
    settings->Load();
    malloc_trim(0);
    // Taken while the settings are still alive; whatever Load allocated and freed again is not
    // counted. Holding 5,000,000 bytes would print as 4.77 MiB and 500 bytes a device.
    const size_t held = mallinfo2().uordblks - before;
    std::printf("Heap held by the loaded settings: %.2f MiB for %d devices (%.0f bytes a device)\n",
                held / 1048576.0, Devices, double(held) / Devices);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 3 && std::strcmp(argv[1], "make") == 0) return Make(QString::fromLocal8Bit(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "load") == 0) return LoadOnce(QString::fromLocal8Bit(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "save") == 0) return SaveOnce(QString::fromLocal8Bit(argv[2]));
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [make|load|save FILE]\n", argv[0]);
    return 2;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Settings.xml"));
  Make(path);
  const std::string file = path.toStdString();
  const std::string self = argv[0];
  std::printf("File: %d devices, %lld bytes\n", Devices, static_cast<long long>(QFile(path).size()));
  Compare("Load (whole process)", {self, "load", file}, {"xmllint", "--noout", file});
  // Saves beside the input, which xmllint goes on reading unchanged.
  Compare("Save (whole process)", {self, "save", file + ".out"}, {"xmllint", "--noout", file});
  TimeCalls(path);
  Memory(path);
  return 0;
}
