// The store in a process of its own: killed with SIGKILL while recording, and on a full disk
// or a read-only folder made in a private mount namespace (root ignores file modes, so only
// a mount can refuse it a write).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "HistoryTesting.h"
#include "uHistoryStore.h"

extern char** environ;

namespace {

struct TChild {
  pid_t Pid = -1;
  int Out = -1;  // the child's standard output
  int In = -1;   // its standard input, when asked for
};

TChild Spawn(const std::vector<std::string>& AArgs, bool AWithInput = false) {
  int pipeFds[2];
  int inputFds[2] = {-1, -1};
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  if (AWithInput && pipe2(inputFds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  if (AWithInput) posix_spawn_file_actions_adddup2(&actions, inputFds[0], STDIN_FILENO);
  std::vector<char*> argv;
  for (const auto& arg : AArgs) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  TChild child;
  if (posix_spawnp(&child.Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  child.Out = pipeFds[0];
  if (AWithInput) {
    close(inputFds[0]);
    child.In = inputFds[1];
  }
  return child;
}

// Reads a line, waiting at most ATimeout; empty at the end or on time-out.
std::string ReadLine(int AFd, std::chrono::milliseconds ATimeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  char c = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{AFd, POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    if (read(AFd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
  return line;
}

int Wait(TChild& AChild) {
  int status = 0;
  if (AChild.In >= 0) close(AChild.In);  // end of input: a shell or sqlite3 leaves
  waitpid(AChild.Pid, &status, 0);
  close(AChild.Out);
  return status;
}

// Runs a shell line in a new mount namespace and answers its output's first line.
std::string InPrivateMounts(const std::string& AScript) {
  TChild child = Spawn({"unshare", "-m", "--propagation", "private", "sh", "-c", AScript});
  if (child.Pid < 0) return "spawn failed";
  const std::string line = ReadLine(child.Out, std::chrono::seconds(120));
  Wait(child);
  return line;
}

bool PrivateMountsPermitted() {
  return geteuid() == 0 && InPrivateMounts("mount -t tmpfs none /mnt && echo yes") == "yes";
}

class HistoryProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
  std::string Folder() const { return fDir.path().toStdString(); }
  QString Path() const { return fDir.filePath("History.sqlite"); }
  QTemporaryDir fDir;
};

TEST_F(HistoryProcessTest, KilledWhileRecordingLosesNothingCommitted) {
  TChild child = Spawn({HISTORY_HELPER, "record", Folder()});
  ASSERT_GT(child.Pid, 0);
  long long lastCommitted = -1;
  for (int i = 0; i < 60; ++i) {
    const std::string line = ReadLine(child.Out, std::chrono::seconds(30));
    ASSERT_FALSE(line.empty()) << "the child stopped reporting";
    ASSERT_NE(line.find_first_not_of("0123456789"), 0u) << line;
    lastCommitted = std::stoll(line);
  }
  kill(child.Pid, SIGKILL);
  const int status = Wait(child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  EXPECT_EQ(SqlText(Path(), "PRAGMA integrity_check"), "ok");
  // Batch n holds 500 results at kStart + n * 500 + i: every one up to the last reported
  // batch is there, each once.
  const std::string upTo = std::to_string(1'700'000'000'000 + (lastCommitted + 1) * 500);
  EXPECT_EQ(SqlInteger(Path(), "SELECT count(DISTINCT at) FROM results WHERE at < " + upTo),
            (lastCommitted + 1) * 500);
  EXPECT_EQ(SqlInteger(Path(), "SELECT count(*) FROM results WHERE at < " + upTo), (lastCommitted + 1) * 500);

  TChild again = Spawn({HISTORY_HELPER, "open", Folder()});
  EXPECT_EQ(ReadLine(again.Out, std::chrono::seconds(30)), "recording");
  Wait(again);
  EXPECT_TRUE(QDir(fDir.path()).entryList({"*.bad-*"}).isEmpty());
}

TEST_F(HistoryProcessTest, AForeignFileOpenInAnotherProgramIsNotRenamed) {
  SqlExecute(Path(), "PRAGMA journal_mode = WAL; CREATE TABLE songs(title TEXT); INSERT INTO songs VALUES('x')");
  TChild sqlite = Spawn({"sqlite3", "-cmd", "SELECT count(*) FROM songs;", Path().toStdString()}, true);
  if (sqlite.Pid < 0) GTEST_SKIP() << "sqlite3 is not installed";
  ASSERT_EQ(ReadLine(sqlite.Out, std::chrono::seconds(30)), "1") << "sqlite3 has the file open";
  {
    THistoryStore store(Path(), SystemHistoryTime, THistoryRetention{});
    store.Flush();
    // Held up, not stopped: once sqlite3 lets go of it, the file is set aside and recording starts.
    EXPECT_EQ(store.State().Problem, "History is not recorded: the file is in use by another program; Ostavel keeps trying.");
  }
  Wait(sqlite);
  EXPECT_TRUE(QDir(fDir.path()).entryList({"*.bad-*"}).isEmpty());
  EXPECT_EQ(SqlInteger(Path(), "SELECT count(*) FROM songs"), 1);
}

TEST_F(HistoryProcessTest, AFullDiskStopsRecordingAndTheCallerGoesOn) {
  if (!PrivateMountsPermitted()) GTEST_SKIP() << "needs root and unshare -m to mount a small tmpfs";
  const std::string folder = Folder();
  const std::string line = InPrivateMounts("mount -t tmpfs -o size=600k none '" + folder + "' && exec " +
                                           HISTORY_HELPER + " fill '" + folder + "'");
  EXPECT_EQ(line, "History is not recorded: the disk is full; Ostavel keeps trying.");
}

TEST_F(HistoryProcessTest, AFullDiskThatIsFreedIsRecordedAgainAndLosesNothing) {
  if (!PrivateMountsPermitted()) GTEST_SKIP() << "needs root and unshare -m to mount a small tmpfs";
  const std::string folder = Folder();
  // A file that takes room on the small disk until the helper, once recording stopped, removes it.
  TChild child = Spawn({"unshare", "-m", "--propagation", "private", "sh", "-c",
                        "mount -t tmpfs -o size=1m none '" + folder + "' && head -c 400000 /dev/zero > '" + folder +
                            "/filler' && exec " + HISTORY_HELPER + " refill '" + folder + "'"});
  ASSERT_GT(child.Pid, 0);
  EXPECT_EQ(ReadLine(child.Out, std::chrono::seconds(120)), "History is not recorded: the disk is full; Ostavel keeps trying.");
  EXPECT_EQ(ReadLine(child.Out, std::chrono::seconds(120)), "History is recorded again; nothing was lost meanwhile.");
  EXPECT_EQ(ReadLine(child.Out, std::chrono::seconds(120)), "lost 0");
  Wait(child);
}

TEST_F(HistoryProcessTest, AReaderOpenAtTheStartDoesNotStopRecording) {
  {
    THistoryStore before(Path(), SystemHistoryTime, THistoryRetention{});
    before.Record({Answer(kTestStart, "10.0.0.1", 5)});
  }
  // As the README suggests: sqlite3 -readonly on the file, left open.
  TChild sqlite = Spawn({"sqlite3", "-readonly", "-cmd", "SELECT count(*) FROM results;", Path().toStdString()}, true);
  if (sqlite.Pid < 0) GTEST_SKIP() << "sqlite3 is not installed";
  ASSERT_EQ(ReadLine(sqlite.Out, std::chrono::seconds(30)), "1") << "sqlite3 has the file open";
  {
    THistoryStore store(Path(), SystemHistoryTime, THistoryRetention{});
    store.Record({Answer(kTestStart + 1, "10.0.0.1", 6)});
    store.Flush();
    EXPECT_TRUE(store.State().Recording) << store.State().Problem.toStdString();
    EXPECT_EQ(SqlInteger(Path(), "SELECT count(*) FROM results"), 2);
  }
  Wait(sqlite);
}

TEST_F(HistoryProcessTest, AReadOnlyFolderStopsRecording) {
  if (!PrivateMountsPermitted()) GTEST_SKIP() << "needs root and unshare -m for a read-only bind mount";
  const std::string folder = Folder();
  const std::string readOnly = "mount --bind '" + folder + "' '" + folder + "' && mount -o remount,bind,ro '" +
                               folder + "' && exec " + HISTORY_HELPER + " open '" + folder + "'";
  // Without a file, then with one written before.
  EXPECT_EQ(InPrivateMounts(readOnly).rfind("History is not recorded: its folder ", 0), 0u);
  TChild writer = Spawn({HISTORY_HELPER, "open", folder});
  ASSERT_EQ(ReadLine(writer.Out, std::chrono::seconds(30)), "recording");
  Wait(writer);
  QFile file(Path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();
  EXPECT_EQ(InPrivateMounts(readOnly).rfind("History is not recorded: ", 0), 0u);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
  EXPECT_TRUE(QDir(fDir.path()).entryList({"*.bad-*"}).isEmpty());
}

}  // namespace
