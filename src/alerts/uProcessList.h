// The system's processes as /proc shows them, as far as the command hook needs them to find
// and end what a run started: who is whose parent, and when each began (a pid alone can be
// reused once its process is gone; the pid and the start together cannot).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct TProcessEntry {
  pid_t Pid = 0;
  pid_t Parent = 0;
  char State = '?';               // 'R', 'S', 'Z', ...
  std::uint64_t StartTicks = 0;   // clock ticks after boot
};

// One /proc/<pid>/stat line. The name between the brackets is any text its process chose,
// brackets, blanks and line breaks included, so the fields are counted from the last ')'.
std::optional<TProcessEntry> ParseProcessStat(std::string_view AText);

std::optional<TProcessEntry> ReadProcess(pid_t APid);
// Every process /proc lists now (threads not apart); one that ends while read is left out.
std::vector<TProcessEntry> ListProcesses();

// APid's environment as it was at its start: NAME=value entries, each ended by a NUL. None when
// it cannot be opened (gone, or not ours to read); empty when it is empty, or between the two
// halves of an execve().
std::optional<std::string> ReadEnvironment(pid_t APid);
// Whether AEnvironment (as read above) holds the entry ANameIsValue ("NAME=value") whole.
bool EnvironmentHolds(std::string_view AEnvironment, std::string_view ANameIsValue);

// The processes this one holds a pidfd of (what /proc/self/fdinfo says): QProcess keeps one of
// each child it has yet to wait for, where the kernel has them (5.3 on).
std::set<pid_t> PidfdProcesses();

// ASignal to the process AEntry names, and only to it: false when it has ended, even if its pid
// has been given to another since.
bool SignalProcess(const TProcessEntry& AEntry, int ASignal);
