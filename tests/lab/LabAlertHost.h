// The lab's alert host (ostv-alert, 10.77.0.15), which only the tests that take its link down
// and up touch: commands run in its namespace, every wait bounded.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs a command in the alert host's namespace; true when it succeeded.
inline bool InAlertHost(const QStringList& ACommand) {
  QProcess process;
  process.start(QStringLiteral("ip"),
                QStringList{QStringLiteral("netns"), QStringLiteral("exec"), QStringLiteral("ostv-alert")} + ACommand);
  if (!process.waitForFinished(10'000)) {
    process.kill();
    process.waitForFinished(2'000);
    return false;
  }
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline bool SetAlertHostLink(bool AUp) {
  return InAlertHost({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0"),
                      AUp ? QStringLiteral("up") : QStringLiteral("down")});
}
