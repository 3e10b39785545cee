// The command hook against runs that leave their process group and one that floods its output.
// 20 runs that each setsid() a child that sleeps a minute (every other one ends at once, the
// others wait for their child): how many of those children are left 11 s after their run's
// start (the time-out is 10 s), and after the runner is destroyed with runs under way. Then
// the CPU time a run that writes to its standard error as fast as it can costs over its 10 s,
// itself and us, for a writer of big blocks (yes) and one of two-byte writes (a bash loop).
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include <sys/resource.h>

#include "uAlertCommand.h"

namespace {

constexpr int kRuns = 20;
constexpr int kCheckAfterMs = 11'000;

// Each run appends "pid-of-its-child start-in-ms" to $1/pids; a device named wait... makes
// it wait for its child.
constexpr const char* kEscaper =
    "#!/bin/bash\n"
    "setsid sleep 60 &\n"
    "echo \"$! $(date +%s%3N)\" >> \"$1/pids\"\n"
    "case \"$OSTAVEL_NAME\" in wait*) wait ;; esac\n"
    "exit 0\n";

bool Gone(qint64 APid) { return !QFile::exists(QStringLiteral("/proc/%1").arg(APid)); }

QString Script(const QTemporaryDir& ADir, const QString& AName, const char* ABody) {
  const QString path = ADir.filePath(AName);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(ABody);
  file.close();
  file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
  return path;
}

// pid -> start (ms since the epoch), as the runs wrote them.
std::map<qint64, qint64> Children(const QTemporaryDir& ADir) {
  std::map<qint64, qint64> children;
  QFile file(ADir.filePath("pids"));
  if (!file.open(QIODevice::ReadOnly)) return children;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() == 2) children[fields[0].toLongLong()] = fields[1].toLongLong();
  }
  return children;
}

// Handles events for AMs without spinning: our CPU time is measured too.
void Pump(int AMs) {
  QEventLoop loop;
  QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
  loop.exec();
}

void RunAll(TAlertCommand& ACommand, const QTemporaryDir& ADir, int ACount) {
  ACommand.SetCommand('"' + Script(ADir, "escape.sh", kEscaper) + "\" \"" + ADir.path() + '"');
  for (int i = 0; i < ACount; ++i) {
    TAlertCommandEvent event;
    event.NewState = "down";
    event.Name = QStringLiteral("%1%2").arg(i % 2 ? "wait" : "end").arg(i);
    event.IP = "10.0.0.1";
    ACommand.Run(event);
  }
}

void LeftAfterTimeOut() {
  QTemporaryDir dir;
  TAlertCommand command;
  RunAll(command, dir, kRuns);
  std::map<qint64, int> leftAt;  // pid -> left at start + 11 s (1) or not (0)
  QElapsedTimer limit;
  limit.start();
  while (static_cast<int>(leftAt.size()) < kRuns && !limit.hasExpired(120'000)) {
    Pump(100);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const auto& [pid, start] : Children(dir))
      if (!leftAt.count(pid) && now >= start + kCheckAfterMs) leftAt[pid] = Gone(pid) ? 0 : 1;
  }
  int left = 0;
  for (const auto& [pid, isLeft] : leftAt) left += isLeft;
  std::printf("time-out: %d runs checked, %d children left 11 s after their run's start\n",
              static_cast<int>(leftAt.size()), left);
}

void LeftAfterTheRunner() {
  QTemporaryDir dir;
  auto command = std::make_unique<TAlertCommand>();
  command->SetTimeoutMs(60'000);
  RunAll(*command, dir, kRuns);
  // The ending ones run through until 4 waiting ones hold the places: 8 started.
  QElapsedTimer limit;
  limit.start();
  while (!(command->Running() == 4 && Children(dir).size() >= 8) && !limit.hasExpired(30'000)) Pump(50);
  const std::map<qint64, qint64> children = Children(dir);
  command.reset();
  int left = 0;
  for (const auto& [pid, start] : children) left += Gone(pid) ? 0 : 1;
  std::printf("runner destroyed: %d children started, %d left after it\n", static_cast<int>(children.size()), left);
}

double Seconds(const timeval& AValue) { return static_cast<double>(AValue.tv_sec) + AValue.tv_usec / 1e6; }

double CpuSeconds(int AWho) {
  rusage usage{};
  ::getrusage(AWho, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

void Flood(const char* AWhat, const char* ABody) {
  QTemporaryDir dir;
  TAlertCommand command;
  QString problem;
  QObject::connect(&command, &TAlertCommand::Problem, [&](const QString& AText) { problem = AText; });
  command.SetCommand('"' + Script(dir, "flood.sh", ABody) + '"');
  const double children = CpuSeconds(RUSAGE_CHILDREN);
  const double self = CpuSeconds(RUSAGE_SELF);
  QElapsedTimer wall;
  wall.start();
  command.Run(TAlertCommandEvent{"down", "up", "d", "10.0.0.1", 0, -1});
  while (command.Running() > 0 && !wall.hasExpired(30'000)) Pump(50);
  std::printf("flood (%s): ended after %.1f s; CPU: the run %.3f s, us %.3f s; reported: %s\n", AWhat,
              wall.elapsed() / 1000.0, CpuSeconds(RUSAGE_CHILDREN) - children, CpuSeconds(RUSAGE_SELF) - self,
              qPrintable(problem.left(120)));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  LeftAfterTimeOut();
  LeftAfterTheRunner();
  Flood("yes, big blocks", "#!/bin/bash\nexec yes flood >&2\n");
  Flood("bash loop, two-byte writes", "#!/bin/bash\nwhile :; do echo x >&2; done\n");
  return 0;
}
