// The writer when the disk or another program gets in its way: write errors that pass, a
// foreign write lock, a disk that stops answering, damage found at open, and a WAL that must
// stay small. Real SQLite on real files; the faults come through a VFS in front of the
// system's (HistoryFaultyVfs.h) or from a second connection.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <future>
#include <mutex>
#include <thread>

#include "HistoryFaultyVfs.h"
#include "HistoryTesting.h"
#include "uHistoryStore.h"

// gtest shows a QString as its text.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // how long a test waits for what must come before it fails

class HistoryWriterTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(fDir.isValid());
    fVfs.Reset();
  }
  void TearDown() override { fVfs.Reset(); }
  QString Folder() const { return fDir.filePath(QStringLiteral("Ostavel")); }
  QString Path() const { return Folder() + QStringLiteral("/History.sqlite"); }
  // The simulated clock unless another is given.
  std::unique_ptr<THistoryStore> Open(std::optional<THistoryClock> AClock = std::nullopt) {
    return std::make_unique<THistoryStore>(Path(), AClock ? *AClock : fClock.Clock(), THistoryRetention{},
                                           [this](const THistoryState& s) {
                                             {
                                               std::lock_guard lock(fMutex);
                                               fAnnounced.push_back(s);
                                             }
                                             fAnnouncedMore.notify_all();
                                           });
  }
  std::vector<THistoryState> Announced() {
    std::lock_guard lock(fMutex);
    return fAnnounced;
  }
  // Waits for the Nth announcement (from 1) and answers it; empty when it did not come.
  THistoryState WaitForAnnouncement(std::size_t AN) {
    std::unique_lock lock(fMutex);
    if (!fAnnouncedMore.wait_for(lock, kPatience, [&] { return fAnnounced.size() >= AN; })) return {};
    return fAnnounced[AN - 1];
  }
  // ACount results of ATargets targets, a millisecond apart per target from AFrom on.
  static std::vector<THistoryResult> Results(THistoryTime AFrom, int ACount, int ATargets = 10) {
    std::vector<THistoryResult> results;
    results.reserve(static_cast<std::size_t>(ACount));
    for (int i = 0; i < ACount; ++i)
      results.push_back(Answer(AFrom + i / ATargets, QStringLiteral("10.2.0.%1").arg(i % ATargets), 100 + i % 50));
    return results;
  }
  std::int64_t Count(const std::string& AWhere = "1") {
    return SqlInteger(Path(), "SELECT count(*) FROM results WHERE " + AWhere);
  }

  QTemporaryDir fDir;
  TSimClock fClock;
  THistoryFaultyVfs& fVfs = THistoryFaultyVfs::Install();
  std::mutex fMutex;
  std::condition_variable fAnnouncedMore;
  std::vector<THistoryState> fAnnounced;
};

TEST_F(HistoryWriterTest, WriteErrorsThatPassAreToldOnceRetriedAndLoseNothing) {
  struct TCase {
    const char* Name;
    int Code;
    const char* Problem;
  };
  const std::vector<TCase> cases = {
      {"a full disk", SQLITE_FULL, "History is not recorded: the disk is full; Ostavel keeps trying."},
      {"an I/O error", SQLITE_IOERR_WRITE, "History is not recorded: disk I/O error; Ostavel keeps trying."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fAnnounced.clear();
    QFile::remove(Path());
    auto store = Open();
    store->Record(Results(kTestStart, 100));
    store->Flush();
    ASSERT_EQ(Count(), 100);

    fVfs.FailWrites(c.Code);
    store->Record(Results(kTestStart + 1000, 100));
    const THistoryState stopped = WaitForAnnouncement(1);
    EXPECT_FALSE(stopped.Recording);
    EXPECT_EQ(stopped.Problem, c.Problem);
    store->Record(Results(kTestStart + 2000, 100));  // handed over while it is refused
    const int refused = fVfs.HeldWrites();
    ASSERT_TRUE(fVfs.WaitForHeldWrites(refused + 2)) << "tried again";
    EXPECT_EQ(store->State().Problem, c.Problem);

    fVfs.FailWrites(SQLITE_OK);
    const THistoryState resumed = WaitForAnnouncement(2);
    EXPECT_TRUE(resumed.Recording);
    EXPECT_EQ(resumed.Problem, QString());
    EXPECT_EQ(resumed.Note, "History is recorded again; nothing was lost meanwhile.");
    store->Record(Results(kTestStart + 3000, 100));
    store->Flush();
    EXPECT_EQ(Count(), 400) << "nothing handed over was dropped";
    EXPECT_EQ(Announced().size(), 2u) << "told once when it stopped and once when it resumed";
    EXPECT_TRUE(store->State().Recording);
  }
}

TEST_F(HistoryWriterTest, AForeignWriteLockIsWaitedOutAndLosesNothing) {
  // Another program holds the write lock longer than the writer waits for it: at the open (the
  // schema's check needs the lock) and later, between two batches.
  for (const bool atOpen : {true, false}) {
    SCOPED_TRACE(atOpen ? "at the open" : "while recording");
    QFile::remove(Path());
    {  // a file of ours, written and closed again before the foreign lock is taken
      const auto first = Open();
      first->Record(Results(kTestStart, 10));
      first->Flush();
    }
    {
      std::lock_guard lock(fMutex);
      fAnnounced.clear();
    }

    sqlite3* foreign = nullptr;
    ASSERT_EQ(sqlite3_open(Path().toUtf8().constData(), &foreign), SQLITE_OK);
    std::unique_ptr<THistoryStore> store;
    if (!atOpen) {
      store = Open();
      store->Flush();
    }
    ASSERT_EQ(sqlite3_exec(foreign, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    if (atOpen) store = Open();
    store->Record(Results(kTestStart + 1000, 10));
    const THistoryState stopped = WaitForAnnouncement(1);
    EXPECT_EQ(stopped.Problem, "History is not recorded: the file is in use by another program; Ostavel keeps trying.");
    store->Record(Results(kTestStart + 2000, 10));
    EXPECT_EQ(sqlite3_exec(foreign, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(foreign);

    const THistoryState resumed = WaitForAnnouncement(2);
    EXPECT_TRUE(resumed.Recording);
    EXPECT_EQ(resumed.Note, "History is recorded again; nothing was lost meanwhile.");
    store->Flush();
    EXPECT_EQ(Count(), 30);
    store.reset();
  }
}

TEST_F(HistoryWriterTest, AStuckWriterDropsTheOldestPastTheBoundAndSaysHowMany) {
  auto store = Open();
  store->Record(Results(kTestStart, 1));
  store->Flush();
  fVfs.Stall(true);
  store->Record(Results(kTestStart + 1, 1));  // the writer hangs in this one's commit
  ASSERT_TRUE(fVfs.WaitForHeldWrites(1));

  // The bound and 50,000 more, in the scan's bursts; the newest are kept.
  constexpr int kBurst = 50'000;
  const int bursts = static_cast<int>(THistoryStore::kMaxQueuedResults / kBurst) + 1;
  const THistoryTime big = kTestStart + 10'000;
  for (int b = 0; b < bursts; ++b) store->Record(Results(big + b * kBurst / 100, kBurst, 100));
  const std::int64_t handed = std::int64_t{bursts} * kBurst;
  const std::int64_t dropped = handed + 1 - static_cast<std::int64_t>(THistoryStore::kMaxQueuedResults);

  const THistoryState behind = WaitForAnnouncement(1);
  EXPECT_FALSE(behind.Recording);
  EXPECT_EQ(behind.Problem,
            "History is not recorded: writing to the disk does not keep up, so the oldest results are dropped; "
            "Ostavel keeps trying.");
  EXPECT_FALSE(store->State().Recording);
  store->Record(Results(big + handed / 100, 100, 100));  // one more burst: 100 more dropped, not told again
  fVfs.Stall(false);

  const THistoryState resumed = WaitForAnnouncement(2);
  EXPECT_TRUE(resumed.Recording);
  EXPECT_EQ(resumed.Note, QStringLiteral("History is recorded again; %L1 results were dropped meanwhile.").arg(dropped + 100));
  store->Flush();
  store.reset();
  EXPECT_EQ(Announced().size(), 2u);
  EXPECT_EQ(Count(), 2 + handed + 100 - dropped - 100);
  // Oldest first: the big series starts right after what was dropped.
  EXPECT_EQ(SqlInteger(Path(), "SELECT min(at) FROM results WHERE at >= " + std::to_string(big)),
            big + (dropped + 100) / 100);
}

TEST_F(HistoryWriterTest, ClosingDoesNotWaitForAStuckWriterAndSaysWhatWasGivenUp) {
  auto store = Open(SystemHistoryTime);
  store->Flush();
  fVfs.Stall(true);
  store->Record(Results(kTestStart, 500));
  ASSERT_TRUE(fVfs.WaitForHeldWrites(1));
  store->Record(Results(kTestStart + 1000, 700));

  auto closing = std::async(std::launch::async, [&] { store.reset(); });
  const bool closed = closing.wait_for(kPatience) == std::future_status::ready;
  fVfs.Stall(false);  // lets the writer go (and the close, had it waited)
  closing.wait();
  EXPECT_TRUE(closed) << "the close waited for the disk";
  const auto announced = Announced();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_FALSE(announced[0].Recording);
  EXPECT_EQ(announced[0].Problem,
            QStringLiteral("History is not recorded: the disk did not finish writing at the close; %L1 results were "
                           "given up.")
                .arg(1200));
  // The writer, let go, closes the file on its own.
  EXPECT_TRUE(fVfs.WaitForNoOpenFiles());
}

TEST_F(HistoryWriterTest, DamageBeyondTheFirstPageIsFoundAtOpenAndTheFileSetAside) {
  struct TCase {
    const char* Name;
    double From, To;  // the share of the file's pages after the first that is overwritten
  };
  const std::vector<TCase> cases = {{"every page after the first", 0, 1}, {"a few pages in the middle", 0.5, 0.6}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const QString& name : QDir(Folder()).entryList(QDir::Files)) QFile::remove(Folder() + "/" + name);
    fAnnounced.clear();
    {
      auto store = Open();
      store->Record(Results(kTestStart, 20'000, 50));
    }
    SqlExecute(Path(), "PRAGMA wal_checkpoint(TRUNCATE)");
    {
      QFile file(Path());
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      const qint64 pages = file.size() / 4096 - 1;
      ASSERT_GT(pages, 10);
      const qint64 from = 4096 * (1 + static_cast<qint64>(c.From * static_cast<double>(pages)));
      const qint64 to = 4096 * (1 + static_cast<qint64>(c.To * static_cast<double>(pages)));
      ASSERT_TRUE(file.seek(from));
      file.write(QByteArray(to - from, '\x5a'));
    }
    auto store = Open();
    store->Record(Results(kTestStart + 100'000, 10));
    store->Flush();
    const THistoryState state = store->State();
    EXPECT_TRUE(state.Recording) << state.Problem.toStdString();
    EXPECT_TRUE(state.Note.startsWith("The history file was damaged: it was renamed History.sqlite.bad-"))
        << state.Note.toStdString();
    EXPECT_EQ(QDir(Folder()).entryList({"History.sqlite.bad-*"}, QDir::Files).size(), 1);
    store.reset();
    EXPECT_EQ(Count(), 10) << "a fresh file";
  }
}

TEST_F(HistoryWriterTest, ClosingDuringTheCheckOfALargeFileEndsTheCheck) {
  {
    auto store = Open();
    store->Record(Results(kTestStart, 100'000, 50));
  }
  // The check reads every page; on a slow disk it takes far longer than the close may wait.
  fVfs.SlowReads(20ms);
  auto store = Open();
  store->Record(Results(kTestStart + 100'000, 10));
  std::this_thread::sleep_for(200ms);  // the check is under way
  store.reset();
  fVfs.SlowReads(0ms);
  const auto announced = Announced();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].Problem,
            "History is not recorded: the file was still being checked at the close; 10 results were given up.");
  EXPECT_EQ(Count(), 100'000);
  EXPECT_TRUE(QDir(Folder()).entryList({"History.sqlite.bad-*"}, QDir::Files).isEmpty());
}

TEST_F(HistoryWriterTest, TheWalStaysSmallWhileRecording) {
  auto store = Open();
  qint64 largest = 0;
  for (int batch = 0; batch < 150; ++batch) {
    store->Record(Results(kTestStart + batch * 1000, 2000, 200));
    store->Flush();
    largest = std::max(largest, QFileInfo(Path() + "-wal").size());
  }
  EXPECT_EQ(Count(), 150 * 2000);
  EXPECT_LT(largest, 1024 * 1024) << "the WAL is checkpointed and cut back, so that it cannot fill a small disk";
}

}  // namespace
