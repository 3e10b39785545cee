// The program's own options, read before any application object exists: --headless needs a
// QCoreApplication, the window a QApplication. Qt's options (-platform, -style, ...) are left
// for Qt; anything else is an error that shows the usage.
#pragma once

#include <QString>
#include <QStringList>

#include "uListenAddress.h"

enum class TRunMode { Window, Headless, Help, Version, Error };

struct TCommandLine {
  TRunMode Mode = TRunMode::Window;
  QString SettingsFile;    // empty: the window's file
  TListenAddress Listen;   // the default unless --listen was given
  QString Error;           // with Mode Error: what was wrong
};

// AArguments without the program's name.
TCommandLine ParseCommandLine(const QStringList& AArguments);
// The text --help prints; AProgram is how the program was called.
QString UsageText(const QString& AProgram);
// What --version prints.
QString VersionText();

// The exit codes: usage errors (as getopt programs use), and failures to start.
inline constexpr int ExitUsage = 2;
inline constexpr int ExitFailure = 1;
