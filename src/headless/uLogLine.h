// Texts on the headless monitor's output: a log collector reads one line per event and tabs
// between fields, and a device name or an error text comes from outside, so neither may break
// a line, add a field or steer a terminal.
#pragma once

#include <QString>

// AText with a backslash as "\\", a line feed, carriage return and tab as "\n", "\r", "\t",
// every other C0 control and DEL as "\xNN", and the C1 controls and the Unicode line and
// paragraph separators as "\uNNNN" (hexadecimal, lower case). Everything else stays.
QString LogEscaped(const QString& AText);

// A text of several lines as one: each line trimmed, the empty ones dropped, the rest joined
// by a space; then escaped as above.
QString LogJoined(const QString& AText);
