// Files the store must not trust at open or later: each ends in a state that says why, and in
// none does a caller wait or see an exception.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <mutex>
#include <string>

#include "HistoryTesting.h"
#include "uHistoryReader.h"
#include "uHistorySchema.h"
#include "uHistoryStore.h"

namespace {

// Puts a file the store cannot simply use at the history's path, opens a real THistoryStore on it,
// and judges the outcome by the store's state, the states it announced and the files left in the
// folder. Open wires the store's callback to fAnnounced, which fMutex guards because the callback
// may run on another thread than the test. ExpectRecords and ExpectStopped check the two possible
// outcomes, recording or not. ExpectStopped wants exactly one announcement in total, so a test
// that opened another store before clears the list first.
class HistoryBadFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(fDir.isValid());
    // QFile does not create missing folders, so Write needs this one made beforehand.
    ASSERT_TRUE(QDir().mkpath(Folder()));
  }
  QString Folder() const { return fDir.filePath(QStringLiteral("Ostavel")); }
  QString Path() const { return Folder() + QStringLiteral("/History.sqlite"); }
  void Write(const QString& APath, const QByteArray& ABytes) {
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ABytes);
  }
  QByteArray Read(const QString& APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // The pattern also matches companions renamed along with the main file, such as a -wal.
  QStringList SetAside() const { return QDir(Folder()).entryList({"History.sqlite.bad-*"}, QDir::Files, QDir::Name); }
  std::unique_ptr<THistoryStore> Open() {
    // The callback uses the fixture, so a store must be destroyed before it; the tests hold theirs
    // in locals, which go first.
    return std::make_unique<THistoryStore>(Path(), fClock.Clock(), THistoryRetention{}, [this](const THistoryState& s) {
      std::lock_guard lock(fMutex);
      fAnnounced.push_back(s);
    });
  }
  std::vector<THistoryState> Announced() {
    std::lock_guard lock(fMutex);
    return fAnnounced;
  }
  // Records one result and reads it back: the file works.
  void ExpectRecords(THistoryStore& AStore) {
    // Each call takes its own millisecond, 1000, 1001 and so on after kTestStart, so a row left by
    // an earlier call cannot pass for this one.
    const THistoryTime at = kTestStart + 1000 + fRecorded++;
    AStore.Record({Answer(at, "10.0.0.9", 42)});
    AStore.Flush();
    EXPECT_EQ(THistoryReader(Path()).Series("10.0.0.9", at, at + 1, THistoryTier::Raw).size(), 1u);
  }
  // Not recording: Record returns at once and drops, Flush does not wait.
  void ExpectStopped(THistoryStore& AStore, const QString& AProblem) {
    AStore.Flush();
    const THistoryState state = AStore.State();
    EXPECT_FALSE(state.Recording);
    EXPECT_EQ(state.Problem, AProblem);
    // Results and events offered now must not add a second announcement, which is why the count is
    // taken after them.
    AStore.Record({Answer(kTestStart, "dropped", 1)});
    AStore.RecordEvent({kTestStart, "dropped", "", "unknown", "down", 0});
    AStore.Flush();
    const auto announced = Announced();
    ASSERT_EQ(announced.size(), 1u) << "said once";
    EXPECT_EQ(announced[0].Problem, AProblem);
  }

  QTemporaryDir fDir;
  TSimClock fClock;
  std::mutex fMutex;
  std::vector<THistoryState> fAnnounced;
  THistoryTime fRecorded = 0;
};

TEST_F(HistoryBadFileTest, FilesThatAreNotOurHistoryAreRenamedAsideAndAFreshOneStarted) {
  struct TCase {
    const char* Name;
    std::function<void(HistoryBadFileTest&)> Make;
    const char* Note;
  };
  const std::vector<TCase> cases = {
      {"garbage", [](HistoryBadFileTest& t) { t.Write(t.Path(), QByteArray(5000, 'x')); }, "was damaged"},
      {"garbage with a wal",
       [](HistoryBadFileTest& t) {
         t.Write(t.Path(), QByteArray("not a database at all"));
         t.Write(t.Path() + "-wal", QByteArray(100, 'w'));
       },
       "was damaged"},
      {"SQLite header, garbage after",
       [](HistoryBadFileTest& t) { t.Write(t.Path(), QByteArray("SQLite format 3", 16) + QByteArray(4080, '\xff')); },
       "was damaged"},
      {"another program's database",
       [](HistoryBadFileTest& t) { SqlExecute(t.Path(), "CREATE TABLE songs(title TEXT); INSERT INTO songs VALUES('x')"); },
       "was not Ostavel's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Files set aside in the previous case would otherwise be found by SetAside in this one.
    for (const QString& name : QDir(Folder()).entryList(QDir::Files)) QFile::remove(Folder() + "/" + name);
    fAnnounced.clear();
    c.Make(*this);
    // Must be read before Open, which renames the file.
    const QByteArray before = Read(Path());
    auto store = Open();
    ExpectRecords(*store);
    const THistoryState state = store->State();
    EXPECT_TRUE(state.Recording);
    EXPECT_TRUE(state.Problem.isEmpty());
    const QStringList aside = SetAside();
    ASSERT_FALSE(aside.isEmpty());
    // The anchored end leaves out the -wal companion; without a match value(0) is empty and the
    // next check fails.
    const QString main = aside.filter(QRegularExpression(R"(^History\.sqlite\.bad-\d{8}-\d{6}$)")).value(0);
    ASSERT_FALSE(main.isEmpty()) << aside.join(' ').toStdString();
    EXPECT_EQ(Read(Folder() + "/" + main), before) << "kept as it was";
    EXPECT_TRUE(state.Note.contains(main)) << state.Note.toStdString();
    EXPECT_TRUE(state.Note.contains(c.Note)) << state.Note.toStdString();
    if (QString(c.Name).contains("wal")) {
      // SQLite finds a write-ahead log by the main file's name plus -wal, so both must carry the
      // same new name to stay together.
      EXPECT_TRUE(aside.contains(main + "-wal"));
    }
    const auto announced = Announced();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].Note, state.Note);
    store.reset();
    // One row, the one from ExpectRecords: the fresh file took over nothing.
    EXPECT_EQ(SqlInteger(Path(), "SELECT count(*) FROM results"), 1);
  }
}

TEST_F(HistoryBadFileTest, ANewerSchemaIsLeftAloneAndNotRecorded) {
  // The temporary store is destroyed at the end of this statement, so the file is closed before
  // its version is changed.
  Open()->Record({Answer(kTestStart, "old", 1)});  // an ordinary file of ours
  const std::string newer = std::to_string(kHistorySchemaVersion + 1);
  SqlExecute(Path(), "PRAGMA user_version = " + newer);
  const QByteArray before = Read(Path());
  auto store = Open();
  ExpectStopped(*store, "History is not recorded: the file was written by a newer version of Ostavel.");
  store.reset();
  EXPECT_EQ(Read(Path()), before);
  EXPECT_TRUE(SetAside().isEmpty());
  EXPECT_EQ(SqlInteger(Path(), "PRAGMA user_version"), kHistorySchemaVersion + 1);
}

TEST_F(HistoryBadFileTest, ASecondStoreOnTheSameFileDoesNotRecord) {
  auto first = Open();
  ExpectRecords(*first);
  fAnnounced.clear();
  auto second = Open();
  ExpectStopped(*second, "History is not recorded: another Ostavel of this account is recording it.");
  EXPECT_TRUE(first->State().Recording);
  first->Record({Answer(kTestStart + 1, "10.0.0.9", 43)});
  first->Flush();
  // One row from ExpectRecords and the one just recorded; what ExpectStopped offered to the second
  // store is not there.
  EXPECT_EQ(SqlInteger(Path(), "SELECT count(*) FROM results"), 2);
  EXPECT_TRUE(SetAside().isEmpty());
  second.reset();
  first.reset();
  fAnnounced.clear();
  auto third = Open();  // the lock went with its holder
  ExpectRecords(*third);
  EXPECT_TRUE(Announced().empty());
}

TEST_F(HistoryBadFileTest, DamageFoundWhileWritingStopsRecording) {
  auto store = Open();
  std::vector<THistoryResult> many;
  for (int i = 0; i < 5000; ++i) many.push_back(Answer(kTestStart + i, QStringLiteral("t%1").arg(i % 50), i));
  store->Record(many);
  store->Flush();
  // Everything into the main file, then its pages after the first overwritten behind the
  // writer's back; a write on another connection makes the writer drop its cached pages.
  SqlExecute(Path(), "PRAGMA wal_checkpoint(TRUNCATE)");
  {
    QFile file(Path());
    // ReadWrite keeps the contents, where WriteOnly alone would truncate the file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The first 4096 bytes, with SQLite's header, stay intact, so the damage shows only when later
    // pages are read.
    ASSERT_TRUE(file.seek(4096));
    file.write(QByteArray(file.size() - 4096, '\x5a'));
  }
  try {
    // This connection may meet the damage itself and throw; that is ignored, as only the store's
    // reaction counts.
    SqlExecute(Path(), "PRAGMA user_version = 1; BEGIN IMMEDIATE; PRAGMA user_version = 1; COMMIT");
  } catch (const std::exception&) {
  }
  // The writer meets the damage in the next batch or in the aggregation after it.
  for (int i = 0; i < 20 && store->State().Recording; ++i) {
    // At most 20 rounds, so a store that never notices fails the check below instead of looping
    // forever.
    store->Record(many);
    store->Flush();
  }
  ExpectStopped(*store, "History is not recorded: the file is damaged.");
}

}  // namespace
