// How soon the window answers the keyboard while the scan waits on devices that never
// answer, and how soon after start it is first painted. Real key presses go to the X server
// (XTest) from a thread of their own; the answer time of one press is from its sending to
// the window thread seeing it. The devices are lab addresses that nobody holds, so the
// benchmark runs inside the lab, under a window manager:
//
//   scripts/lab exec tests/ui/with_window_manager build/release/bench/ui/bench_ui_keypress
//
// Options: --devices N (4), --timeout MS (3000), --presses N (40), --gap MS (150).
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QWindow>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LabNamespace.h"
#include "about.h"
#include "bench_settings.h"
#include "bench_xtest_keys.h"
#include "main.h"
#include "uAdvStringGrid.h"

namespace {

// The key pressed (F12, see bench_xtest_keys.h): one that no command of the window uses.
constexpr int ProbeQtKey = Qt::Key_F12;
constexpr int MaxPresses = 1000;

long long MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

struct TBenchOptions {
  int Devices = 4;
  int TimeoutMs = 3000;
  int Presses = 40;
  int GapMs = 150;
};

TBenchOptions ReadOptions(int argc, char* argv[]) {
  TBenchOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--devices") options.Devices = std::clamp(value, 1, 150);
    else if (name == "--timeout") options.TimeoutMs = std::clamp(value, 100, 3000);
    else if (name == "--presses") options.Presses = std::clamp(value, 1, MaxPresses);
    else if (name == "--gap") options.GapMs = std::clamp(value, 10, 5000);
  }
  return options;
}

// Sees the first paint of the grid and every press of the probe key on the window thread.
class TWatcher : public QObject {
 public:
  explicit TWatcher(QWidget& AGridViewport) : fViewport(AGridViewport) {}
  std::atomic<long long> FirstPaintNs{0};
  std::vector<long long> PressSeenNs;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Paint && AWatched == &fViewport && FirstPaintNs == 0) FirstPaintNs = MonotonicNs();
    // A press passes several objects, first as a shortcut override: the first to see it counts.
    if (AEvent->type() == QEvent::KeyPress || AEvent->type() == QEvent::ShortcutOverride) {
      const auto* key = static_cast<const QKeyEvent*>(AEvent);
      if (key->key() == ProbeQtKey && !key->isAutoRepeat() && key->timestamp() != fLastPress) {
        fLastPress = key->timestamp();
        PressSeenNs.push_back(MonotonicNs());
      }
    }
    return false;
  }

 private:
  QWidget& fViewport;
  quint64 fLastPress = 0;  // the X server's time of the last press seen
};

double Ms(long long ANs) { return ANs / 1e6; }

}  // namespace

int main(int argc, char* argv[]) {
  const long long started = MonotonicNs();
  const TBenchOptions options = ReadOptions(argc, argv);
  // The silent devices are lab addresses: elsewhere they could belong to anyone.
  if (!InNamedNetworkNamespace()) {
    std::fprintf(stderr, "bench_ui_keypress: run it inside the lab (scripts/lab exec ...): its devices are lab addresses\n");
    return 2;
  }
  if (!qEnvironmentVariableIsSet("DISPLAY")) {
    std::fprintf(stderr, "bench_ui_keypress: needs an X server (run it through tests/ui/with_window_manager)\n");
    return 2;
  }
  QTemporaryDir home;
  QStringList silent;
  for (int i = 0; i < options.Devices; ++i) silent << QStringLiteral("10.77.0.%1").arg(100 + i);
  WriteBenchSettings(home.path(), silent, options.TimeoutMs, /*ARunning=*/true);
  qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "xcb");

  QApplication application(argc, argv);
  TfmMain fmMain;
  TfmAbout fmAbout(&fmMain);
  fmMain.SetAboutBox(&fmAbout);
  TWatcher watcher(*fmMain.grAddresses->viewport());
  application.installEventFilter(&watcher);
  fmMain.show();

  std::vector<long long> sent;
  sent.reserve(MaxPresses);
  watcher.PressSeenNs.reserve(MaxPresses);
  std::atomic<bool> stop{false};
  std::thread presser;
  QElapsedTimer clock;
  clock.start();
  const qint64 limitMs = 10'000 + qint64(options.Presses) * (options.GapMs + 50 + options.TimeoutMs);
  while (clock.elapsed() < limitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!presser.joinable() && fmMain.isActiveWindow() && watcher.FirstPaintNs != 0)
      presser = std::thread([&] {
        PressF12(options.Presses, options.GapMs, [&] { sent.push_back(MonotonicNs()); }, stop);
      });
    if (presser.joinable() && static_cast<int>(watcher.PressSeenNs.size()) >= options.Presses) break;
  }
  stop = true;
  if (presser.joinable()) presser.join();
  fmMain.close();

  std::printf("%d silent devices, %d ms time-out, scan running\n", options.Devices, options.TimeoutMs);
  std::printf("window painted after start: %.1f ms\n",
              watcher.FirstPaintNs ? Ms(watcher.FirstPaintNs - started) : -1.0);
  const std::size_t count = std::min(sent.size(), watcher.PressSeenNs.size());
  if (count == 0) {
    std::printf("no key press reached the window (is it active under the window manager?)\n");
    return 1;
  }
  std::vector<double> answers;
  for (std::size_t i = 0; i < count; ++i) answers.push_back(Ms(watcher.PressSeenNs[i] - sent[i]));
  std::sort(answers.begin(), answers.end());
  std::printf("key presses answered: %zu of %zu sent; median %.1f ms, worst %.1f ms\n", count, sent.size(),
              answers[answers.size() / 2], answers.back());
  return 0;
}
