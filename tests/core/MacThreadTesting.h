// What the MAC lookup tests share: the application object whose event loop runs the
// completions, a bounded wait that handles events, and the quit probe.
//
// The quit probe is quitting with lookups pending, as a real program: a test program runs
// itself again as the probe (first argument QuitProbeArgument), which starts lookups for a
// list of devices, reports how many are pending and returns from main at once. The test then
// sees how the process ends: by itself, soon, with code 0; a sanitizer build turns any use of
// freed memory or data race during the exit into another code.
#pragma once

#include <QCoreApplication>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "uPingList.h"

extern char** environ;

namespace mactest {

// Made on first use; lives to the end of the program.
inline QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "ostavel-test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// Handles the window thread's events until Done() holds; false after 20 s.
template <typename Predicate>
bool ProcessEventsUntil(Predicate Done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline constexpr const char* QuitProbeArgument = "--quit-probe";

// The longest the probe may take from its report to its end: below the 3 s the kernel takes
// to give up on an unheld address, so a probe that waited for even one lookup is caught, and
// far enough from an exit's own cost on a loaded machine. The thread sanitizer adds a second
// of its own at exit (atexit_sleep_ms), to catch races with threads still running.
#if defined(__SANITIZE_THREAD__)
inline constexpr double ExitSeconds = 2.0 + 1.0;
#else
inline constexpr double ExitSeconds = 2.0;
#endif

// The probe's main: Count devices from 10.77.0.100 on, one lookup each, then quit. ALookup
// replaces the real lookup when set.
inline int RunQuitProbe(int Count, const TMacLookupFunction& ALookup) {
  int argc = 1;
  char name[] = "quit-probe";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  if (ALookup) TMacThread::SetLookupFunction(ALookup);
  TPingList list;
  for (int i = 0; i < Count; ++i) {
    auto item = std::make_unique<TPingItem>();
    item->IP = QString("10.77.0.%1").arg(100 + i);
    item->OnMacUpdate = [](const QString&, const QString&) {};
    list.Add(std::move(item));
  }
  list.UpdateMACs();
  QCoreApplication::processEvents();
  int pending = 0;
  for (int i = 0; i < list.Count(); ++i) pending += list.GetItem(i)->MacThread() != nullptr;
  std::printf("pending %d\n", pending);
  std::fflush(stdout);
  return 0;
}

struct TQuitOutcome {
  int Pending = -1;             // what the probe reported, -1 when it reported nothing
  bool Exited = false;          // ended by itself before the time allowed
  int Status = 0;               // waitpid's status when it did
  double SecondsToExit = -1.0;  // from its report to its end
};

// Runs this program again as the probe for Count devices; waits at most 20 s for its report
// and as long again for its end, then kills it.
inline TQuitOutcome RunQuitProbeProcess(int Count) {
  using Clock = std::chrono::steady_clock;
  TQuitOutcome outcome;
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::string self = "/proc/self/exe", probe = QuitProbeArgument, count = std::to_string(Count);
  char* argv[] = {self.data(), probe.data(), count.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(output[0]);
    return outcome;
  }

  std::string text;
  const auto reportDeadline = Clock::now() + std::chrono::seconds(20);
  while (text.find('\n') == std::string::npos && Clock::now() < reportDeadline) {
    pollfd ready{output[0], POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t length = ::read(output[0], buffer, sizeof buffer);
    if (length <= 0) break;
    text.append(buffer, static_cast<std::size_t>(length));
  }
  const auto reported = Clock::now();
  std::sscanf(text.c_str(), "pending %d", &outcome.Pending);

  const auto exitDeadline = reported + std::chrono::seconds(20);
  while (Clock::now() < exitDeadline) {
    if (::waitpid(pid, &outcome.Status, WNOHANG) == pid) {
      outcome.Exited = true;
      outcome.SecondsToExit = std::chrono::duration<double>(Clock::now() - reported).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!outcome.Exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(output[0]);
  return outcome;
}

// Quits the probe with Count lookups pending and checks that it ended at once, cleanly.
inline void ExpectQuitWithoutWaiting(int Count) {
  const TQuitOutcome outcome = RunQuitProbeProcess(Count);
  EXPECT_EQ(outcome.Pending, Count);
  ASSERT_TRUE(outcome.Exited) << "the program waited for its lookups";
  ASSERT_TRUE(WIFEXITED(outcome.Status)) << "ended by signal " << WTERMSIG(outcome.Status);
  EXPECT_EQ(WEXITSTATUS(outcome.Status), 0);
  EXPECT_LT(outcome.SecondsToExit, ExitSeconds);
}

// main of a test program that can also be its own quit probe, with ProbeLookup (or, when
// empty, the real lookup).
inline int Main(int argc, char** argv, const TMacLookupFunction& ProbeLookup) {
  if (argc == 3 && std::strcmp(argv[1], QuitProbeArgument) == 0) return RunQuitProbe(std::atoi(argv[2]), ProbeLookup);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace mactest
