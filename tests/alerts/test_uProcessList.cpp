/*
 * Checks how processes are read from stat lines, recognised by an environment entry, listed and
 * signalled. The first two tests work on fixed strings alone. The last one forks a real child,
 * finds it in the list and uses the entry found there to signal it. Its steps depend on their
 * order: the child has to be alive for the refused signal, then killed, then reaped before the
 * final signal can find nobody.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "uProcessList.h"

using namespace std::string_view_literals;

namespace {

// Fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
// utime stime cutime cstime priority nice threads itrealvalue starttime, then more.
constexpr const char* kTail = " 1 9 9 0 -1 4194304 120 0 0 0 3 1 0 0 20 0 1 0 98765 9453568 886\n";

// The forging name holds a bracket followed by a full set of fields. Counting from the first
// bracket would give state Z, parent 5 and start time 5; counting from the last gives R, 1 and
// 98765.
TEST(ProcessStat, FieldsCountedFromTheNamesLastBracket) {
  struct TCase {
    const char* What;
    std::string Line;
    std::optional<TProcessEntry> Expected;
  };
  const std::vector<TCase> cases = {
      {"plain", std::string("1234 (bash) S") + kTail, TProcessEntry{1234, 1, 'S', 98765}},
      {"a name that forges fields", std::string("77 (x) Z 5 5 5 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5) R") + kTail,
       TProcessEntry{77, 1, 'R', 98765}},
      {"blanks, brackets and a line break in the name", std::string("8 (a (b)\n c) Z") + kTail,
       TProcessEntry{8, 1, 'Z', 98765}},
      {"an empty name", std::string("8 () S") + kTail, TProcessEntry{8, 1, 'S', 98765}},
      {"no start time", "1234 (bash) S 1 9 9 0 -1 4194304 120 0 0 0 3 1 0 0 20 0 1 0\n", std::nullopt},
      {"a start time with junk", "1234 (bash) S 1 9 9 0 -1 4194304 120 0 0 0 3 1 0 0 20 0 1 0 98x 1\n", std::nullopt},
      {"no closing bracket", std::string("1234 (bash S") + kTail, std::nullopt},
      {"no pid", std::string(" (bash) S") + kTail, std::nullopt},
      {"a pid that is no number", std::string("12a4 (bash) S") + kTail, std::nullopt},
      {"pid 0", std::string("0 (bash) S") + kTail, std::nullopt},
      {"a state of two letters", std::string("1234 (bash) SS") + kTail, std::nullopt},
      {"a negative parent", "1234 (bash) S -1 9 9 0 -1 4194304 120 0 0 0 3 1 0 0 20 0 1 0 98765\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::optional<TProcessEntry> entry = ParseProcessStat(c.Line);
    ASSERT_EQ(entry.has_value(), c.Expected.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->Pid, c.Expected->Pid);
    EXPECT_EQ(entry->Parent, c.Expected->Parent);
    EXPECT_EQ(entry->State, c.Expected->State);
    EXPECT_EQ(entry->StartTicks, c.Expected->StartTicks);
  }
}

TEST(ProcessEnvironment, AnEntryMatchesOnlyWhole) {
  // The sv suffix keeps the length, NULs included; a plain literal would end the string after
  // HOME=/root.
  const std::string environment("HOME=/root\0OSTAVEL_RUN=41.12\0X_OSTAVEL_RUN=41.1\0LAST=1"sv);
  EXPECT_TRUE(EnvironmentHolds(environment, "OSTAVEL_RUN=41.12"));
  EXPECT_TRUE(EnvironmentHolds(environment, "HOME=/root"));
  EXPECT_TRUE(EnvironmentHolds(environment, "LAST=1"));  // no NUL after the last one
  // This is the start of one entry and the end of another, so a plain substring search would
  // wrongly find it.
  EXPECT_FALSE(EnvironmentHolds(environment, "OSTAVEL_RUN=41.1"));
  EXPECT_FALSE(EnvironmentHolds(environment, "OSTAVEL_RUN=41.123"));
  EXPECT_FALSE(EnvironmentHolds(environment, "RUN=41.12"));
  EXPECT_FALSE(EnvironmentHolds("", "OSTAVEL_RUN=41.12"));
}

TEST(ProcessList, ThisProcessAndItsChild) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must never return into the test runner, so it waits here until the kill below.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::vector<TProcessEntry> list = ListProcesses();
  const auto find = [&](pid_t APid) {
    for (const TProcessEntry& entry : list)
      if (entry.Pid == APid) return std::optional<TProcessEntry>(entry);
    return std::optional<TProcessEntry>();
  };
  const std::optional<TProcessEntry> self = find(::getpid());
  const std::optional<TProcessEntry> found = find(child);
  ASSERT_TRUE(self && found);
  EXPECT_EQ(self->Parent, ::getppid());
  EXPECT_EQ(found->Parent, ::getpid());

  // Another start time is another process, though the pid be the same: left alone.
  TProcessEntry other = *found;
  other.StartTicks += 1;
  EXPECT_FALSE(SignalProcess(other, SIGKILL));
  ASSERT_TRUE(ReadProcess(child).has_value());
  // A killed child stays readable as a zombie until it is reaped, so its mere presence would not
  // prove that the signal was held back.
  EXPECT_NE(ReadProcess(child)->State, 'Z');

  EXPECT_TRUE(SignalProcess(*found, SIGKILL));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // waitpid has reaped the child, so its entry no longer matches a process.
  EXPECT_FALSE(SignalProcess(*found, SIGKILL));
}

}  // namespace
