// The runs of the program that need no window: the headless monitor (a QCoreApplication, the
// monitor, the signals, the event loop), --help, --version and a bad command line.
#pragma once

#include <QStringList>

#include "uCommandLine.h"

// argv without the program's name.
QStringList ArgumentsOf(int argc, char* argv[]);
// Returns the exit code: 0 after SIGTERM or SIGINT, ExitFailure when the monitor cannot start.
int HeadlessMain(int argc, char* argv[], const TCommandLine& ALine);
// ALine's mode is anything but Window: prints the usage, the version or the error, or runs
// HeadlessMain. Returns the exit code.
int RunWithoutWindow(int argc, char* argv[], const TCommandLine& ALine);
