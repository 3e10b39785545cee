// Shows the Events window over a made-up day of changes, for the README's screenshot
// (scripts/screenshot --events): the store writes them into the history file of
// $XDG_DATA_HOME, which the caller points at a scratch folder. Prints "shown" once the events
// are listed, then runs until it is ended.
#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

#include "uEventsWindow.h"
#include "uHistoryStore.h"

namespace {

constexpr THistoryTime Minute = 60 * 1000;
constexpr THistoryTime Hour = 60 * Minute;

struct TMadeUpOutage {
  const char* Address;
  const char* Name;
  THistoryTime Ago;  // when it went down, before now
  THistoryTime Length;
};

void WriteEvents(THistoryTime ANow) {
  QDir().mkpath(QFileInfo(DefaultHistoryPath()).path());
  THistoryStore store(DefaultHistoryPath(), [ANow] { return ANow; }, THistoryRetention{});
  const TMadeUpOutage outages[] = {{"10.77.0.11", "File server", 17 * Hour + 20 * Minute, 23 * Minute},
                                   {"10.77.0.12", "Printer, hall", 9 * Hour, 2 * Minute},
                                   {"10.77.0.12", "Printer, hall", 8 * Hour + 50 * Minute, 40 * Minute},
                                   {"10.77.0.11", "File server", 5 * Hour + 40 * Minute, 4 * Minute + 30 * 1000},
                                   {"10.77.0.99", "Old switch", 50 * Minute, 0}};
  const char* const devices[][2] = {
      {"10.77.0.11", "File server"}, {"10.77.0.12", "Printer, hall"}, {"10.77.0.13", "Camera"}, {"10.77.0.99", "Old switch"}};
  for (const auto& device : devices)
    store.RecordEvent({ANow - 24 * Hour, QString::fromLatin1(device[0]), QString::fromLatin1(device[1]), "unknown", "up", 0});
  for (const TMadeUpOutage& outage : outages) {
    const THistoryTime down = ANow - outage.Ago;
    store.RecordEvent({down, outage.Address, outage.Name, "up", "down", 0});
    if (outage.Length > 0) store.RecordEvent({down + outage.Length, outage.Address, outage.Name, "down", "up", outage.Length});
  }
  store.Flush();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ostavel"));
  WriteEvents(SystemHistoryTime());
  TfmEvents window(DefaultHistoryPath());
  window.setAttribute(Qt::WA_DeleteOnClose, false);  // on the stack here
  QObject::connect(&window, &TfmEvents::LogShown, [] {
    std::puts("shown");
    std::fflush(stdout);
  });
  window.resize(640, 360);
  window.show();
  return QApplication::exec();
}
