/*
 * Checks TAlertCommand by letting it start real bash scripts and reading the files they write: how
 * values arrive, how many runs overlap, what the time-out and the destructor end, and which
 * failures are reported. The base fixture makes a fresh command for each test, gathers its Problem
 * texts in fProblems and hands out paths in a temporary folder. A test sets the command, calls Run
 * and keeps the event loop turning through ProcessEventsUntil or WaitIdle before it looks at files
 * or /proc. The last test starts no process and compares AlertCommandQuoted with
 * QProcess::splitCommand.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <signal.h>

#include "uAlertCommand.h"

// Real processes only: the test writes small bash scripts into a temporary folder, the command
// runs them, and they leave what they saw in files next to themselves.

namespace {

// Built at the first call and kept until the process exits. The argument count and array are
// static too, because QCoreApplication refers to them for its whole life.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_uAlertCommand";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Handles events until ADone holds, for at most ALimitMs.
bool ProcessEventsUntil(const std::function<bool()>& ADone, int ALimitMs = 10'000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALimitMs);
  // Polls in short steps, since many conditions look at files or /proc, whose changes raise no
  // event here. A condition that never holds turns this into a plain delay with events handled.
  while (!ADone() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ADone();
}

// Quoted for the command setting (double quotes group; no shell is involved).
QString Quoted(const QString& APath) { return '"' + APath + '"'; }

QByteArray ReadAll(const QString& APath) {
  QFile file(APath);
  // A file that cannot be opened reads as empty, just like one without content. Callers take that
  // as "not written yet" or, under /proc, as "process gone".
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QStringList Lines(const QString& APath) {
  return QString::fromUtf8(ReadAll(APath)).split('\n', Qt::SkipEmptyParts);
}

// Gone, or a zombie waiting for init: either way no longer running.
bool ProcessEnded(qint64 APid) {
  const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(APid));
  if (stat.isEmpty()) return true;
  // The line reads "pid (name) state ...", and the name may itself hold brackets or blanks, so the
  // last bracket counts: in "42 (a) b) Z 1" the state stands two characters after it.
  const qsizetype close = stat.lastIndexOf(')');
  return close >= 0 && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

// Handles no events, so nothing that needs this thread's event loop happens meanwhile.
// ProcessEnded accepts a zombie, so a true answer does not depend on reaping.
bool WaitUntilEnded(qint64 APid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ProcessEnded(APid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ProcessEnded(APid);
}

// The default time is 2026-12-16T14:03:12Z in milliseconds, the text the argument tests expect
// back.
TAlertCommandEvent Event(const QString& AName, std::int64_t ASince = 1797429792000) {
  TAlertCommandEvent event;
  event.NewState = "down";
  event.OldState = "up";
  event.Name = AName;
  event.IP = "10.77.0.12";
  event.Since = ASince;
  return event;
}

class AlertCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Handling events needs an application object, so it is made before the command.
    App();
    ASSERT_TRUE(fDir.isValid());
    fCommand = std::make_unique<TAlertCommand>();
    QObject::connect(fCommand.get(), &TAlertCommand::Problem, [this](const QString& AText) { fProblems << AText; });
  }

  QString Path(const QString& AName) const { return fDir.filePath(AName); }

  // Writes a bash script into the folder; executable unless told otherwise.
  QString Script(const QString& AName, const QByteArray& ABody, bool AExecutable = true) {
    const QString path = Path(AName);
    // The name may hold a subfolder, as in "my scripts/record.sh".
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/bash\n" + ABody);
    // Closed here so that the whole body is written out before a run reads it.
    file.close();
    if (AExecutable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
  }

  bool WaitIdle(int ALimitMs = 10'000) {
    // Both counts must be zero, so events still queued behind a finished run keep the wait going.
    // The answer is false when the limit passes first.
    return ProcessEventsUntil([this] { return fCommand->Running() == 0 && fCommand->Queued() == 0; }, ALimitMs);
  }

  QTemporaryDir fDir;
  // A pointer, so a test can destroy the command early with reset and look at what is left.
  // Declared after fDir, it is destroyed before the folder with the scripts is removed.
  std::unique_ptr<TAlertCommand> fCommand;
  QStringList fProblems;
};

// Writes its argument count, its arguments and the OSTAVEL_ variables, each ended by a NUL,
// into a new file in out/.
constexpr const char* kRecorder =
    "f=$(mktemp \"$(dirname \"$0\")/out/run.XXXXXX\")\n"
    "printf '%s\\0' \"$#\" \"$@\" \"$OSTAVEL_EVENT\" \"$OSTAVEL_NAME\" \"$OSTAVEL_IP\" \"$OSTAVEL_SINCE\" "
    "\"$OSTAVEL_OLD\" \"${OSTAVEL_OUTAGE_SECONDS-unset}\" > \"$f\"\n";

struct TRecorded {
  QStringList Arguments;
  QStringList Environment;  // EVENT NAME IP SINCE OLD OUTAGE_SECONDS
};

// One file is one run. The files carry random names from mktemp, so the order of the result tells
// nothing about the order of the runs.
std::vector<TRecorded> ReadRecorded(const QString& AOutDir) {
  std::vector<TRecorded> runs;
  for (const QString& name : QDir(AOutDir).entryList(QDir::Files)) {
    QList<QByteArray> fields = ReadAll(AOutDir + '/' + name).split('\0');
    fields.removeLast();  // after the last NUL
    TRecorded run;
    // The first field is the argument count and tells where the arguments stop: with 4, fields 1
    // to 4 are arguments and 5 to 10 the six variables. Splitting at NUL keeps newlines and blanks
    // inside a value intact.
    const int count = fields.value(0).toInt();
    for (int i = 1; i < fields.size(); ++i)
      (i <= count ? run.Arguments : run.Environment) << QString::fromUtf8(fields[i]);
    runs.push_back(run);
  }
  return runs;
}

class AlertCommandRecordTest : public AlertCommandTest {
 protected:
  void SetUp() override {
    AlertCommandTest::SetUp();
    // The blank in the folder's name makes these tests depend on Quoted, as an unquoted path would
    // be split there. The script's mktemp does not create out, so it must exist before the first
    // run.
    QDir().mkpath(Path("my scripts/out"));
    fRecorder = Script("my scripts/record.sh", kRecorder);
  }
  std::vector<TRecorded> Recorded() const { return ReadRecorded(Path("my scripts/out")); }
  QString fRecorder;
};

// Each text is used for the new state, the old state, the name and the address at once. If a shell
// evaluated one of them, a touch would create the marker file, which must be absent at the end.
TEST_F(AlertCommandRecordTest, HostileValuesArriveAsDataAndAreNeverRun) {
  const QString marker = Path("marker");
  const QStringList hostile = {
      "it's \"quoted\"",
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "x; touch " + marker,
      "a\nb\ntouch " + marker + "\n",
      "| touch " + marker + " &",
      "-rf",
      "--help",
      "Zürich Ω 東京 🖨",
      "$OSTAVEL_NAME ${HOME} * ~",
      "  spaced  out  ",
      "back\\slash \\n \\\"",
      "",
  };
  fCommand->SetCommand(Quoted(fRecorder));
  for (int i = 0; i < hostile.size(); ++i) {
    TAlertCommandEvent event;
    event.NewState = hostile[i];
    event.OldState = hostile[i];
    event.Name = hostile[i];
    event.IP = hostile[i];
    event.Since = 1797429792000 + i * 1000;  // tells the runs apart
    fCommand->Run(event);
  }
  // Thirteen events: four run at once and nine wait, far below the queue's bound, so none is
  // dropped.
  ASSERT_TRUE(WaitIdle());

  const std::vector<TRecorded> runs = Recorded();
  ASSERT_EQ(runs.size(), static_cast<std::size_t>(hostile.size()));
  std::set<int> seen;
  for (const TRecorded& run : runs) {
    ASSERT_EQ(run.Arguments.size(), 4) << run.Arguments.join('|').toStdString();
    // The time arrives as 2026-12-16T14:03:12Z, with the seconds at positions 17 and 18. Event 0
    // carries 12 and event 12 carries 24, so subtracting 12 gives the index into the texts.
    const int i = run.Arguments[3].mid(17, 2).toInt();  // the seconds of SINCE
    ASSERT_TRUE(i >= 12 && i - 12 < hostile.size());
    const QString& value = hostile[i - 12];
    seen.insert(i);
    EXPECT_EQ(run.Arguments[0], value);
    EXPECT_EQ(run.Arguments[1], value);
    EXPECT_EQ(run.Arguments[2], value);
    // Positions 0 to 2 and 4 hold event, name, address and old state. Position 3 is the time and 5
    // the outage, which carry none of the texts.
    EXPECT_EQ(run.Environment.mid(0, 3), QStringList({value, value, value}));
    EXPECT_EQ(run.Environment[4], value);
  }
  // As many distinct seconds as texts means that each text arrived, and none came twice in place
  // of another.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(hostile.size()));
  EXPECT_FALSE(QFile::exists(marker));
  EXPECT_TRUE(fProblems.isEmpty()) << fProblems.join('\n').toStdString();
}

TEST_F(AlertCommandRecordTest, ArgumentsAndEnvironmentInTheirOrder) {
  // An inherited one must not leak into a run that ended no outage.
  qputenv("OSTAVEL_OUTAGE_SECONDS", "999");
  // A destructor removes the variable on every way out, also when an ASSERT returns early, so
  // later tests do not inherit it.
  struct TUnset {
    ~TUnset() { qunsetenv("OSTAVEL_OUTAGE_SECONDS"); }
  } unsetAtEnd;
  struct TCase {
    const char* What;
    TAlertCommandEvent Event;
    QStringList Arguments;
    QStringList Environment;
  };
  TAlertCommandEvent up;
  up.NewState = "up";
  up.OldState = "down";
  up.Name = "Printer";
  up.IP = "10.77.0.12";
  up.Since = 1797429792345;
  // Expected as "125": whole seconds, cut off and not rounded. The 400 ms further down become "0"
  // by the same rule, which is still different from "unset".
  up.OutageMs = 125'999;
  TAlertCommandEvent down = up;
  down.NewState = "down";
  down.OldState = "up";
  // One hour earlier, so the expected text says 13:03:12 instead of 14:03:12.
  down.Since = 1797429792000 - 3'600'000;
  // No outage ended here. The script must find the variable missing, although this process has set
  // it to 999; its "-unset" default applies to a missing variable, not to an empty one.
  down.OutageMs = -1;
  TAlertCommandEvent shortOutage = up;
  shortOutage.OutageMs = 400;
  const std::vector<TCase> cases = {
      {"up after an outage", up, {"up", "Printer", "10.77.0.12", "2026-12-16T14:03:12Z"},
       {"up", "Printer", "10.77.0.12", "2026-12-16T14:03:12Z", "down", "125"}},
      {"down", down, {"down", "Printer", "10.77.0.12", "2026-12-16T13:03:12Z"},
       {"down", "Printer", "10.77.0.12", "2026-12-16T13:03:12Z", "up", "unset"}},
      {"outage under a second", shortOutage, {"up", "Printer", "10.77.0.12", "2026-12-16T14:03:12Z"},
       {"up", "Printer", "10.77.0.12", "2026-12-16T14:03:12Z", "down", "0"}},
  };
  fCommand->SetCommand(Quoted(fRecorder));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Recorded reads every file in the folder, so a run of the previous case would be counted
    // again.
    QDir(Path("my scripts/out")).removeRecursively();
    QDir().mkpath(Path("my scripts/out"));
    fCommand->Run(c.Event);
    ASSERT_TRUE(WaitIdle());
    const std::vector<TRecorded> runs = Recorded();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Arguments, c.Arguments);
    EXPECT_EQ(runs[0].Environment, c.Environment);
  }
  EXPECT_TRUE(fProblems.isEmpty()) << fProblems.join('\n').toStdString();
}

TEST_F(AlertCommandRecordTest, FixedArgumentsComeFirstSplitWithoutAShell) {
  const QString marker = Path("marker");
  struct TCase {
    QString After;  // the setting after the quoted program
    QStringList Fixed;
  };
  // Three quotes in a row inside a quoted word stand for one literal quote, so the fourth case
  // yields say "hi" as a single argument. Single quotes, $( and ; mean nothing to the split: 'x y'
  // falls apart at its blank into two words that keep their quote characters.
  const std::vector<TCase> cases = {
      {"", {}},
      {" one two", {"one", "two"}},
      {" \"fixed one\"   two ", {"fixed one", "two"}},
      {" \"say \"\"\"hi\"\"\"\"", {"say \"hi\""}},
      {" $(touch " + marker + ") 'x y'", {"$(touch", marker + ")", "'x", "y'"}},
      {" ; touch " + marker, {";", "touch", marker}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.After.toStdString());
    QDir(Path("my scripts/out")).removeRecursively();
    QDir().mkpath(Path("my scripts/out"));
    fCommand->SetCommand(Quoted(fRecorder) + c.After);
    fCommand->Run(Event("Printer"));
    ASSERT_TRUE(WaitIdle());
    const std::vector<TRecorded> runs = Recorded();
    ASSERT_EQ(runs.size(), 1u);
    // The event's own values follow the fixed ones, so a script finds them at positions that shift
    // with the setting.
    EXPECT_EQ(runs[0].Arguments,
              c.Fixed + QStringList({"down", "Printer", "10.77.0.12", "2026-12-16T14:03:12Z"}));
  }
  EXPECT_FALSE(QFile::exists(marker));
  EXPECT_TRUE(fProblems.isEmpty()) << fProblems.join('\n').toStdString();
}

TEST_F(AlertCommandTest, AnEmptySettingRunsNothing) {
  const QString marker = Path("ran");
  const QString script = Script("touch.sh", "touch \"$1\"\n");
  // No text, blanks only and an empty quoted program all count as off. Run then neither starts nor
  // queues anything, which the two counts show right after the calls.
  for (const QString& text : {QString(), QString("   "), QString("\"\""), QString(" \"\"\t")}) {
    SCOPED_TRACE(text.toStdString());
    fCommand->SetCommand(text);
    EXPECT_FALSE(fCommand->Enabled());
    fCommand->Run(Event("Printer"));
    fCommand->Run(Event("Scanner"));
    EXPECT_EQ(fCommand->Running(), 0);
    EXPECT_EQ(fCommand->Queued(), 0);
  }
  // The same check would see a run of a setting that is on.
  fCommand->SetCommand(Quoted(script) + ' ' + Quoted(marker));
  fCommand->Run(Event("Printer"));
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(QFile::exists(marker));
  EXPECT_TRUE(fProblems.isEmpty()) << fProblems.join('\n').toStdString();
}

// Each run marks itself running, appends how many runs it sees running to overlap, waits for
// the file release (at most 20 s), then appends its name to done.
constexpr const char* kOverlapRecorder =
    "d=\"$1\"\n"
    "touch \"$d/running/$$\"\n"
    "ls \"$d/running\" | wc -l >> \"$d/overlap\"\n"
    "i=0; while [ ! -e \"$d/release\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
    "rm \"$d/running/$$\"\n"
    "echo \"$OSTAVEL_NAME\" >> \"$d/done\"\n";

class AlertCommandOverlapTest : public AlertCommandTest {
 protected:
  void SetUp() override {
    AlertCommandTest::SetUp();
    QDir().mkpath(Path("running"));
    // Longer than the script's own limit of 400 waits of 0.05 s, which is 20 s, so the time-out
    // does not end a run that is waiting for the release file.
    fCommand->SetTimeoutMs(30'000);
    fCommand->SetCommand(Quoted(Script("overlap.sh", kOverlapRecorder)) + ' ' + Quoted(fDir.path()));
  }
  void RunNamed(int AFrom, int ATo) {
    for (int i = AFrom; i < ATo; ++i) fCommand->Run(Event(QStringLiteral("e%1").arg(i)));
  }
  bool WaitForStarted(int ACount) {
    // Each script adds one line to overlap soon after it starts, so the number of lines is the
    // number of runs begun so far.
    return ProcessEventsUntil([&] { return Lines(Path("overlap")).size() >= ACount; });
  }
  int MostOverlapping() const {
    int most = 0;
    // A run marks itself before it counts, so a lone one writes 1. The largest line is the
    // greatest overlap any run saw.
    for (const QString& line : Lines(Path("overlap"))) most = std::max(most, line.trimmed().toInt());
    return most;
  }
  // Opening for writing is enough to create the file. It stays there, so runs started later pass
  // without waiting.
  void Release() { QFile(Path("release")).open(QIODevice::WriteOnly); }
};

TEST_F(AlertCommandOverlapTest, FourAtOnceTheRestQueuedAndOverflowReportedOnce) {
  // Four running and 100 queued: 104 events fit. RunNamed handles no events between its calls, so
  // the counts are read before the event loop can tell of a finished run.
  constexpr int kBelowBound = TAlertCommand::kMaxRunning + TAlertCommand::kQueueLimit;
  RunNamed(0, kBelowBound);
  EXPECT_EQ(fCommand->Running(), 4);
  EXPECT_EQ(fCommand->Queued(), 100);
  EXPECT_TRUE(fProblems.isEmpty());

  // Seven more than fit. All seven are counted as dropped, yet only one text about the queue may
  // appear.
  RunNamed(kBelowBound, kBelowBound + 7);
  EXPECT_EQ(fCommand->Dropped(), 7);
  ASSERT_EQ(fProblems.size(), 1);
  EXPECT_TRUE(fProblems[0].contains("queue")) << fProblems[0].toStdString();

  ASSERT_TRUE(WaitForStarted(4));
  ProcessEventsUntil([] { return false; }, 300);  // time for a fifth to start, were it allowed
  EXPECT_EQ(Lines(Path("overlap")).size(), 4);
  Release();
  // 104 runs pass through four places, so the limit is well above the usual 10 s.
  ASSERT_TRUE(WaitIdle(60'000));

  EXPECT_EQ(MostOverlapping(), 4);
  QStringList done = Lines(Path("done"));
  QStringList expected;
  for (int i = 0; i < kBelowBound; ++i) expected << QStringLiteral("e%1").arg(i);
  // Runs that overlap end in any order, so both lists are sorted. Equal lists show that e0 to e103
  // ran once each and e104 to e110 not at all.
  done.sort();
  expected.sort();
  EXPECT_EQ(done, expected);
  EXPECT_EQ(fProblems.size(), 1) << "the overflow was reported again before the queue drained";

  // Drained: the next overflow is a new one and is reported again.
  RunNamed(200, 200 + kBelowBound + 1);
  // This batch was one event above the bound, so its single drop adds the second text.
  EXPECT_EQ(fProblems.size(), 2);
  ASSERT_TRUE(WaitIdle(60'000));
  EXPECT_LE(MostOverlapping(), 4);
  // Two batches of 104 runs; the events dropped from either left no line.
  EXPECT_EQ(Lines(Path("done")).size(), 2 * kBelowBound);
}

TEST_F(AlertCommandOverlapTest, TurningOffForgetsTheQueueAndLetsRunsFinish) {
  RunNamed(0, 7);
  // Seven events: four run and three wait.
  EXPECT_EQ(fCommand->Queued(), 3);
  // Makes sure the four are inside their scripts when the setting is cleared, so the test covers
  // runs that are truly under way.
  ASSERT_TRUE(WaitForStarted(4));
  fCommand->SetCommand("");
  EXPECT_EQ(fCommand->Queued(), 0);
  Release();
  ASSERT_TRUE(WaitIdle());
  QStringList done = Lines(Path("done"));
  done.sort();
  // The names e4 to e6 are missing because they were still queued when the setting went.
  EXPECT_EQ(done, QStringList({"e0", "e1", "e2", "e3"}));
}

// Starts a sleep in the background, notes both pids, and waits; ignores the polite signals.
constexpr const char* kStubborn =
    "trap '' TERM INT HUP\n"
    "sleep 60 &\n"
    "echo $! > \"$1/grandchild.$OSTAVEL_NAME\"\n"
    "echo $$ > \"$1/child.$OSTAVEL_NAME\"\n"
    "wait\n";

TEST_F(AlertCommandTest, TheTimeOutKillsTheWholeGroup) {
  // Long enough for bash to write both pids on a busy machine.
  fCommand->SetTimeoutMs(1500);
  // The folder is handed over as a fixed argument, so the script finds it as $1, ahead of the
  // event's values.
  fCommand->SetCommand(Quoted(Script("stubborn.sh", kStubborn)) + ' ' + Quoted(fDir.path()));
  fCommand->Run(Event("a"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !fProblems.isEmpty(); }));
  ASSERT_TRUE(WaitIdle());
  // The limit of 1500 ms appears in the text as seconds with a fraction.
  EXPECT_TRUE(fProblems[0].contains("killed after 1.5 s")) << fProblems[0].toStdString();

  const qint64 child = ReadAll(Path("child.a")).trimmed().toLongLong();
  const qint64 grandchild = ReadAll(Path("grandchild.a")).trimmed().toLongLong();
  ASSERT_GT(child, 0);
  ASSERT_GT(grandchild, 0);
  // A zombie still has its entry under /proc, so a missing one shows that the child was killed and
  // also waited for. The grandchild below only has to have ended.
  EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(child))) << "not reaped";
  EXPECT_TRUE(WaitUntilEnded(grandchild));
  EXPECT_EQ(fProblems.size(), 1);
}

TEST_F(AlertCommandTest, DestructionKillsAndReapsWhatRuns) {
  // Far longer than the test needs, so it is the destructor and not the time-out that ends the
  // runs.
  fCommand->SetTimeoutMs(30'000);
  fCommand->SetCommand(Quoted(Script("stubborn.sh", kStubborn)) + ' ' + Quoted(fDir.path()));
  const QStringList names = {"a", "b", "c", "d", "e", "f"};
  // Six events for four places: a to d run, while e and f stay queued and never write a pid.
  for (const QString& name : names) fCommand->Run(Event(name));
  ASSERT_TRUE(ProcessEventsUntil([&] {
    // Both files of all four runs must exist before the command goes, or a pid could not be
    // checked afterwards. The pattern has to match a whole name, so "child.*" does not count the
    // grandchild files.
    return QDir(fDir.path()).entryList({"child.*"}).size() == 4 &&
           QDir(fDir.path()).entryList({"grandchild.*"}).size() == 4;
  }));
  fCommand.reset();

  std::vector<qint64> children, grandchildren;
  for (const QString& name : names.mid(0, 4)) {
    children.push_back(ReadAll(Path("child." + name)).trimmed().toLongLong());
    grandchildren.push_back(ReadAll(Path("grandchild." + name)).trimmed().toLongLong());
  }
  for (qint64 pid : children) {
    ASSERT_GT(pid, 0);
    // Looked at once, without waiting: the children must have been reaped by the time reset
    // returned.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(pid))) << "not reaped: " << pid;
  }
  for (qint64 pid : grandchildren) {
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitUntilEnded(pid)) << pid;
  }
  // Ending runs by destruction is not reported as a failure.
  EXPECT_TRUE(fProblems.isEmpty()) << fProblems.join('\n').toStdString();
}

// Gone entirely: neither running nor a zombie that nobody reaped.
bool ProcessGone(qint64 APid) { return !QFile::exists(QStringLiteral("/proc/%1").arg(APid)); }

// Ways out of a run's process group; each leaves a sleeper and writes its pid to left.<name>.
struct TEscape {
  const char* What;
  QByteArray Body;
};

const std::vector<TEscape>& Escapes() {
  // In three cases $! is the sleeper itself, since setsid and env replace themselves by exec and
  // keep the pid. In the third the inner bash writes the pid of its own sleep, and gets the file's
  // path as $0, the first word after its script. The fourth sleeper has none of the OSTAVEL_
  // variables, so its origin cannot be told from its environment.
  static const std::vector<TEscape> escapes = {
      {"setsid child, the program waits for it",
       "setsid sleep 60 &\necho $! > \"$1/left.$OSTAVEL_NAME\"\nwait\n"},
      {"setsid child, the program ends at once",
       "setsid sleep 60 &\necho $! > \"$1/left.$OSTAVEL_NAME\"\nexit 0\n"},
      {"setsid child whose own child outlives it, the program ends at once",
       "setsid bash -c 'sleep 60 & echo $! > \"$0\"' \"$1/left.$OSTAVEL_NAME\" &\nexit 0\n"},
      {"setsid child with an emptied environment, the program waits for it",
       "setsid env -i sleep 60 &\necho $! > \"$1/left.$OSTAVEL_NAME\"\nwait\n"},
  };
  return escapes;
}

class AlertCommandEscapeTest : public AlertCommandTest {
 protected:
  // Runs every escape at once (there are kMaxRunning of them); the pids of their sleepers.
  std::vector<qint64> RunEscapes() {
    std::vector<qint64> sleepers;
    for (std::size_t i = 0; i < Escapes().size(); ++i) {
      // Each escape is a script of its own, so the setting changes between runs while earlier ones
      // go on. Four escapes fill the four places, so no event is left in the queue when the next
      // setting arrives.
      fCommand->SetCommand(Quoted(Script(QStringLiteral("escape%1.sh").arg(i), Escapes()[i].Body)) + ' ' +
                           Quoted(fDir.path()));
      fCommand->Run(Event(QStringLiteral("e%1").arg(i)));
    }
    for (std::size_t i = 0; i < Escapes().size(); ++i) {
      const QString left = Path(QStringLiteral("left.e%1").arg(i));
      // The shell creates the file before echo fills it, so the closing newline is awaited; an
      // earlier read could give an empty or partial pid.
      EXPECT_TRUE(ProcessEventsUntil([&] { return ReadAll(left).endsWith('\n'); })) << Escapes()[i].What;
      sleepers.push_back(ReadAll(left).trimmed().toLongLong());
      EXPECT_GT(sleepers.back(), 0) << Escapes()[i].What;
    }
    return sleepers;
  }
};

// Left alone, each sleeper would outlive the time-out by a minute.
TEST_F(AlertCommandEscapeTest, TheTimeOutKillsAndReapsWhatLeftTheGroup) {
  // Another child of this process, which must still get its own exit status.
  QProcess other;
  // Ends after 0.5 s, while the runs are still being followed. Waiting for just any child would
  // take this exit status away from QProcess, and the 7 checked at the end would be lost.
  other.start("bash", {"-c", "sleep 0.5; exit 7"});
  ASSERT_TRUE(other.waitForStarted());
  fCommand->SetTimeoutMs(1500);
  const std::vector<qint64> sleepers = RunEscapes();
  for (std::size_t i = 0; i < sleepers.size(); ++i) {
    SCOPED_TRACE(Escapes()[i].What);
    // ProcessGone does not accept a zombie, so the sleepers must be reaped as well as killed.
    EXPECT_TRUE(ProcessEventsUntil([&] { return ProcessGone(sleepers[i]); })) << "left: " << sleepers[i];
  }
  EXPECT_TRUE(WaitIdle());
  // Running counts the programs, while Processes also covers what they left behind, so an idle
  // command does not yet prove this one zero.
  EXPECT_TRUE(ProcessEventsUntil([&] { return fCommand->Processes() == 0; }));
  ASSERT_TRUE(ProcessEventsUntil([&] { return other.state() == QProcess::NotRunning; }));
  EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(other.exitCode(), 7);
}

TEST_F(AlertCommandEscapeTest, DestructionKillsAndReapsWhatLeftTheGroup) {
  fCommand->SetTimeoutMs(30'000);
  // The first and last escape wait for their child and the middle two exit at once, which gives
  // the two running programs awaited next.
  const std::vector<qint64> sleepers = RunEscapes();
  // The programs that end at once have ended; what they left is still followed.
  ASSERT_TRUE(ProcessEventsUntil([&] { return fCommand->Running() == 2; }));
  fCommand.reset();
  for (std::size_t i = 0; i < sleepers.size(); ++i) {
    SCOPED_TRACE(Escapes()[i].What);
    // No wait here: after reset the command is no longer there to reap anything, so each sleeper
    // must be gone already.
    EXPECT_TRUE(ProcessGone(sleepers[i])) << "left: " << sleepers[i];
  }
}

// Once runs have made this process a subreaper, it takes in the orphans of whatever else it
// starts (a browser's launcher, say): those must not stay zombies for its whole life.
TEST_F(AlertCommandTest, AnOrphanOfAnotherPartIsReapedOnceItEnds) {
  fCommand->SetTimeoutMs(30'000);
  // This run only has to stay alive while the orphan comes and goes; it ends when the release file
  // appears.
  fCommand->SetCommand(Quoted(Script("waits.sh", "i=0; while [ ! -e \"$1/release\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n")) +
                       ' ' + Quoted(fDir.path()));
  fCommand->Run(Event("a"));
  // A run must be under way before the orphan is started, as it is the runs that make this process
  // a subreaper.
  ASSERT_TRUE(ProcessEventsUntil([&] { return fCommand->Processes() > 0; }));
  qint64 orphan = 0;
  // Qt starts a detached program through a process in between that exits, so the bash loses its
  // parent at once and passes to the nearest subreaper.
  ASSERT_TRUE(QProcess::startDetached("bash", {"-c", "sleep 0.3"}, QString(), &orphan));
  ASSERT_GT(orphan, 0);
  EXPECT_TRUE(ProcessEventsUntil([&] { return ProcessGone(orphan); })) << "a zombie: " << orphan;
  QFile(Path("release")).open(QIODevice::WriteOnly);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(fProblems.isEmpty()) << fProblems.join('\n').toStdString();
}

// Far more than is read of a run's output: the flood fills the pipe, waits there, and is killed
// at the time-out instead of going on to its end.
TEST_F(AlertCommandTest, AFloodingRunWaitsOnItsOutputUntilKilled) {
  const std::vector<std::pair<const char*, QByteArray>> outputs = {{"standard error", ">&2"}, {"standard output", ""}};
  fCommand->SetTimeoutMs(1500);
  for (const auto& [what, redirect] : outputs) {
    SCOPED_TRACE(what);
    fProblems.clear();
    // The text and the file of the previous round are cleared, or they would be taken for this
    // round's.
    QFile::remove(Path("finished"));
    // The touch comes after the flood, so the finished file would show that all 4,000,000 bytes
    // got through.
    fCommand->SetCommand(Quoted(Script("flood.sh", "head -c 4000000 /dev/zero " + redirect +
                                                       "\ntouch \"$1/finished\"\n")) +
                         ' ' + Quoted(fDir.path()));
    fCommand->Run(Event("a"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(QFile::exists(Path("finished")));
    ASSERT_EQ(fProblems.size(), 1);
    EXPECT_TRUE(fProblems[0].contains("killed after 1.5 s")) << fProblems[0].toStdString();
    // The text must stay short whatever the run wrote.
    EXPECT_LT(fProblems[0].size(), 600);
  }
}

// A background child that keeps the standard error open does not hold the run: the run ends
// with its program, and the child is left to finish by itself.
TEST_F(AlertCommandTest, ARunEndsWithItsProgramNotWithWhatItLeftBehind) {
  fCommand->SetTimeoutMs(30'000);
  // The subshell in brackets inherits the script's outputs and looks for the release file for up
  // to 20 s; $! is its pid.
  fCommand->SetCommand(Quoted(Script("leaves.sh",
                                     "(i=0; while [ ! -e \"$1/release\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done) &\n"
                                     "echo $! > \"$1/left\"\n"
                                     "exit 0\n")) +
                       ' ' + Quoted(fDir.path()));
  fCommand->Run(Event("a"));
  // The wait allows 10 s and the child lasts up to 20 s without a release, so this holds only if
  // the run does not wait for the child.
  ASSERT_TRUE(WaitIdle());
  const qint64 left = ReadAll(Path("left")).trimmed().toLongLong();
  ASSERT_GT(left, 0);
  // The child must be running still: a normal end of the program does not kill what it left in the
  // background.
  EXPECT_FALSE(ProcessEnded(left));
  QFile(Path("release")).open(QIODevice::WriteOnly);
  EXPECT_TRUE(WaitUntilEnded(left));
  EXPECT_TRUE(fProblems.isEmpty()) << fProblems.join('\n').toStdString();
}

// A table of ways to fail: each is reported once over several events.
TEST_F(AlertCommandTest, AFailureIsReportedOnceOverSeveralEvents) {
  struct TCase {
    const char* What;
    QString Command;
    QString Expected;
    // Every text ends with an empty string, so the check of the ending has an effect only for a
    // case that sets this.
    QString Ending = {};
  };
  const std::vector<TCase> cases = {
      {"missing program", Quoted(Path("no such program")), "could not start"},
      {"missing program on the PATH", "ostavel-no-such-program-here", "could not start"},
      {"not executable", Quoted(Script("plain.sh", "exit 0\n", false)), "could not start"},
      {"exit 1", Quoted(Script("exit1.sh", "echo 'no route to the pager' >&2\nexit 1\n")),
       "failed with exit code 1. It said: no route to the pager"},
      {"exit 3, nothing said", Quoted(Script("exit3.sh", "exit 3\n")), "failed with exit code 3."},
      {"killed by a signal", Quoted(Script("signal.sh", "kill -9 $$\n")), "ended by a signal"},
      {"says a lot", Quoted(Script("flood.sh", "head -c 200000 /dev/zero | tr '\\0' x >&2\necho ' the end' >&2\nexit 2\n")),
       "failed with exit code 2. It said: xxx", "x the end"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    fProblems.clear();
    fCommand->SetCommand(c.Command);
    // Four of the six run together and two follow from the queue, so failures that overlap are
    // covered too. The later event then shows that the failure is still remembered after the
    // command was idle.
    for (int i = 0; i < 6; ++i) fCommand->Run(Event(QStringLiteral("d%1").arg(i)));
    ASSERT_TRUE(WaitIdle());
    fCommand->Run(Event("later"));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(fProblems.size(), 1) << fProblems.join('\n').toStdString();
    EXPECT_TRUE(fProblems[0].contains(c.Expected)) << fProblems[0].toStdString();
    // Only the tail of what it said, and that one whole: the last words make it.
    EXPECT_LT(fProblems[0].size(), 600);
    EXPECT_TRUE(fProblems[0].endsWith(c.Ending)) << fProblems[0].toStdString();
  }
}

TEST_F(AlertCommandTest, AFailureIsReportedAgainAfterASuccess) {
  // Fails unless the new state is "ok".
  fCommand->SetCommand(Quoted(Script("flaky.sh", "[ \"$1\" = ok ] || exit 1\n")));
  // The number is the total of reports after the step. A failure adds one only if it is the first
  // or follows a success: down, down, ok, ok, down gives 1, 1, 1, 1, 2.
  const std::vector<std::pair<const char*, int>> steps = {
      {"down", 1}, {"down", 1}, {"ok", 1}, {"ok", 1}, {"down", 2}, {"down", 2}, {"ok", 2}, {"down", 3},
  };
  for (const auto& [state, problems] : steps) {
    TAlertCommandEvent event = Event("Printer");
    event.NewState = state;
    fCommand->Run(event);
    // Each step ends before the next begins, so successes and failures are noted in the order of
    // the table.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fProblems.size(), problems) << "after " << state;
  }
}

TEST_F(AlertCommandTest, AMissingProgramIsReportedAgainOnceItWorkedInBetween) {
  // Only a path so far; the file is written further down, between the events.
  const QString path = Path("appears.sh");
  fCommand->SetCommand(Quoted(path));
  fCommand->Run(Event("a"));
  fCommand->Run(Event("b"));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(fProblems.size(), 1);

  // Now the same setting works. The run for c adds no report but clears the remembered failure, so
  // removing the file again leads to a second one.
  Script("appears.sh", "exit 0\n");
  fCommand->Run(Event("c"));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(fProblems.size(), 1);

  QFile::remove(path);
  fCommand->Run(Event("d"));
  fCommand->Run(Event("e"));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(fProblems.size(), 2);
}

TEST_F(AlertCommandTest, ANewSettingForgetsTheReportedFailure) {
  const QString failing = Quoted(Script("exit1.sh", "exit 1\n"));
  fCommand->SetCommand(failing);
  fCommand->Run(Event("a"));
  ASSERT_TRUE(WaitIdle());
  // The same failing script with one more argument. The changed setting is enough for the same
  // failure to be reported anew.
  fCommand->SetCommand(failing + " again");
  fCommand->Run(Event("b"));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(fProblems.size(), 2);
}

TEST_F(AlertCommandTest, IdleIsSignalledOnceAllRunsEnded) {
  int idles = 0;
  QObject::connect(fCommand.get(), &TAlertCommand::Idle, [&] { ++idles; });
  fCommand->SetCommand(Quoted(Script("quick.sh", "exit 0\n")));
  // Two of the six must wait in the queue, so a signal sent when the first places fall free would
  // be noticed as too early or as one too many.
  for (int i = 0; i < 6; ++i) fCommand->Run(Event(QStringLiteral("d%1").arg(i)));
  ASSERT_TRUE(ProcessEventsUntil([&] { return idles > 0; }));
  EXPECT_EQ(fCommand->Running(), 0);
  EXPECT_EQ(fCommand->Queued(), 0);
  // Gives a second signal 200 ms to arrive before the count is checked.
  ProcessEventsUntil([] { return false; }, 200);
  EXPECT_EQ(idles, 1);
}

}  // namespace

// A chosen program's path becomes the setting's first word, whole, whatever it holds.
TEST(AlertCommandQuoted, APathComesBackWholeFromTheSplit) {
  // A path without blanks or quotes stays as it is. A blank or tab puts quotes around the whole,
  // and each quote inside becomes three, so a trailing one ends in four together with the closing
  // quote.
  const struct {
    QString Path;
    QString Setting;
  } cases[] = {
      {"/home/me/bin/on-change.sh", "/home/me/bin/on-change.sh"},
      {"/home/me/my scripts/alert.sh", "\"/home/me/my scripts/alert.sh\""},
      {"/tmp/tab\there.sh", "\"/tmp/tab\there.sh\""},
      {"/tmp/say \"hi\".sh", "\"/tmp/say \"\"\"hi\"\"\".sh\""},
      {"/tmp/\"lead", "\"/tmp/\"\"\"lead\""},
      {"/tmp/trail\"", "\"/tmp/trail\"\"\"\""},
      {"/tmp/ends in blank ", "\"/tmp/ends in blank \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    EXPECT_EQ(AlertCommandQuoted(c.Path), c.Setting);
    // The extra word shows that the path ends where it should: a blank or quote at its end must
    // not draw --quiet into it.
    EXPECT_EQ(QProcess::splitCommand(AlertCommandQuoted(c.Path) + " --quiet"), QStringList({c.Path, "--quiet"}));
  }
}
