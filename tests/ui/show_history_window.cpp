// Shows a History window over a day of made-up results, for the README's screenshot
// (scripts/screenshot --history): the store writes them under a simulated clock that ends at
// the real present, into the history file of $XDG_DATA_HOME, which the caller points at a
// scratch folder. Prints "shown" once the 24 hours are drawn, then runs until it is ended.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>

#include "uHistoryStore.h"
#include "uHistoryWindow.h"
#include "IdIcmpClient.h"

namespace {

constexpr THistoryTime Second = 1000;
constexpr THistoryTime Minute = 60 * Second;
constexpr THistoryTime Hour = 60 * Minute;
constexpr THistoryTime Step = 10 * Second;
const QString Target = QStringLiteral("10.77.0.11");

struct TOutageAt {
  THistoryTime Start;
  THistoryTime Length;
};

// A round trip that climbs in the working hours and jitters; none during an outage, and a
// few lost pings scattered about.
class TMadeUpDevice {
 public:
  explicit TMadeUpDevice(std::vector<TOutageAt> AOutages) : fOutages(std::move(AOutages)) {}

  THistoryResult ResultAt(THistoryTime AAt, THistoryTime ANow) {
    const double hoursAgo = static_cast<double>(ANow - AAt) / Hour;
    const bool down = InOutage(AAt);
    if (down || fUniform(fRandom) < 0.004) return {AAt, Target, static_cast<std::int32_t>(rsTimeOut), -1, QString()};
    const double busy = 0.5 + 0.5 * std::sin(hoursAgo / 24.0 * 2 * M_PI);
    const double millis = 0.9 + 1.6 * busy + std::abs(fJitter(fRandom)) * (0.4 + busy);
    return {AAt, Target, static_cast<std::int32_t>(rsEcho), static_cast<std::int64_t>(millis * 1000), Target};
  }
  bool InOutage(THistoryTime AAt) const {
    for (const TOutageAt& outage : fOutages)
      if (AAt >= outage.Start && AAt < outage.Start + outage.Length) return true;
    return false;
  }

 private:
  std::vector<TOutageAt> fOutages;
  std::mt19937 fRandom{20261216};
  std::uniform_real_distribution<double> fUniform{0.0, 1.0};
  std::normal_distribution<double> fJitter{0.0, 0.5};
};

THistoryEvent Change(THistoryTime AAt, const char* AOld, const char* ANew, THistoryTime AOutage) {
  return {AAt, Target, QStringLiteral("File server"), QString::fromLatin1(AOld), QString::fromLatin1(ANew), AOutage};
}

void WriteDay(THistoryTime ANow) {
  const THistoryTime start = ANow - 25 * Hour;
  const std::vector<TOutageAt> outages = {{ANow - 17 * Hour - 20 * Minute, 23 * Minute},
                                          {ANow - 5 * Hour - 40 * Minute, 4 * Minute + 30 * Second}};
  std::atomic<THistoryTime> clock{start};
  QDir().mkpath(QFileInfo(DefaultHistoryPath()).path());
  THistoryStore store(DefaultHistoryPath(), [&clock] { return clock.load(); }, THistoryRetention{});
  store.RecordEvent(Change(start, "unknown", "up", 0));
  for (const TOutageAt& outage : outages) {
    store.RecordEvent(Change(outage.Start, "up", "down", 0));
    store.RecordEvent(Change(outage.Start + outage.Length, "down", "up", outage.Length));
  }
  TMadeUpDevice device(outages);
  std::vector<THistoryResult> hour;
  for (THistoryTime at = start; at <= ANow; at += Step) {
    hour.push_back(device.ResultAt(at, ANow));
    if (at % Hour >= Hour - Step || at + Step > ANow) {
      store.Record(std::move(hour));
      hour.clear();
      store.Flush();
      clock = at;
      store.CatchUp();
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ostavel"));
  const THistoryTime now = SystemHistoryTime();
  WriteDay(now);

  TfmHistory window(QStringLiteral("File server"), Target,
                    TfmHistory::TSource{DefaultHistoryPath(), [now] { return now; }, THistoryRetention{}});
  QObject::connect(&window, &TfmHistory::ViewShown, &window, [&window] {
    if (window.View().To - window.View().From < 24 * Hour) return;
    std::puts("shown");
    std::fflush(stdout);
  });
  window.setAttribute(Qt::WA_DeleteOnClose, false);  // it lives on the stack here
  window.resize(760, 540);
  window.move(0, 0);
  window.show();
  window.cbRange->setCurrentIndex(1);  // "24 hours"
  return QApplication::exec();
}
