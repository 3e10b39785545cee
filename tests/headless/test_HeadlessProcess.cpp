// The program as `ostavel --headless` on loopback: it starts, scrapes show the devices, SIGHUP
// takes a good file (kept devices keep their counters and verdicts, removed ones vanish) and
// refuses a broken one (left in place, the old list kept), SIGTERM ends it within a second
// with the history committed. And the command line's exit codes as the program gives them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <csignal>
#include <functional>
#include <string>

#include <sys/stat.h>

#include "HeadlessProcess.h"
#include "HttpClient.h"
#include "MetricsText.h"

namespace {

using TSamples = std::map<std::string, double>;

const std::string kLoop = R"({host="loop",ip="127.0.0.1"})";
const std::string kGone = R"({host="gone",ip="127.0.0.2"})";
const std::string kNew = R"({host="new",ip="127.0.0.3"})";

// Puts the given Ping elements into a complete settings file. The short timeout and interval keep
// the waits in the tests short. Running is false here, yet the tests expect scans: a monitor
// started with --headless scans regardless of it.
QByteArray SettingsWith(const QString& APings) {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings><Misc><PingTimeout>300</PingTimeout>"
             "<ScanInterval>1</ScanInterval><Running>false</Running></Misc><PingList>%1</PingList>"
             "<Options><SimultaneousPings>8</SimultaneousPings></Options></Settings>\n")
      .arg(APings)
      .toUtf8();
}

// A failed ASSERT leaves only this helper, not the test that called it. The file is closed on
// return, so its content is complete before a caller sends SIGHUP.
void WriteFile(const QString& APath, const QByteArray& AData) {
  QFile file(APath);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(AData), AData.size());
}

// An unreadable file gives the same empty array as an empty one; comparing with a text that is not
// empty catches both.
QByteArray ReadFile(const QString& APath) {
  QFile file(APath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the first column of the first row, or -1 when opening, preparing or stepping fails, so a
// missing database cannot pass for a count of zero.
std::int64_t CountRows(const QString& ADatabase, const char* ASql) {
  sqlite3* db = nullptr;
  std::int64_t count = -1;
  // Read-only also means that a missing file is an error; SQLite does not create an empty one in
  // its place.
  if (sqlite3_open_v2(ADatabase.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, ASql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int64(statement, 0);
    // Needed after a failed step as well, and harmless on a null statement. It must come before
    // the close, which SQLite refuses while a statement is open.
    sqlite3_finalize(statement);
  }
  // Called after a failed open too, since SQLite usually hands out a handle even then.
  sqlite3_close(db);
  return count;
}

// Tells a series that is absent from one whose value is 0.
bool Has(const TSamples& ASamples, const std::string& AKey) { return ASamples.count(AKey) != 0; }

// Gives each test a temporary home of its own, so settings and history do not pass from one test
// to another. Monitors within one test that get the same home share both.
class HeadlessProcess : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fHome.isValid());
    for (const char* folder : {"config", "data", "runtime", "etc"}) QDir(fHome.path()).mkpath(folder);
    // mkpath leaves the access rights to the umask; a runtime folder is by the XDG rules open to
    // its owner alone.
    QFile::setPermissions(fHome.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Just the path: each test writes the file, and some later put other things in its place.
    fSettings = fHome.filePath("etc/Settings.xml");
  }

  // Started on two answering loopback addresses, both up.
  void StartMonitor(THeadlessProcess& AProcess) {
    WriteFile(fSettings, SettingsWith(R"(<Ping IP="127.0.0.1" Name="loop"/><Ping IP="127.0.0.2" Name="gone"/>)"));
    // Port 0 lets the system pick a free one, so monitors running side by side do not collide;
    // Port() then tells which it was.
    ASSERT_TRUE(AProcess.Start({"--headless", "--settings", fSettings, "--listen", "127.0.0.1:0"}))
        << AProcess.Err().toStdString();
    // Waits for both devices, not just one, since the tests go on to count state changes and
    // expect the first verdict to be in.
    const bool up = AProcess.ScrapeUntil([](const TSamples& s) {
      return SampleOf(s, "ostavel_up" + kLoop) == 1.0 && SampleOf(s, "ostavel_up" + kGone) == 1.0;
    });
    // Where the account may not ping, the program says so on its error output, and that is no
    // failure of the test. GTEST_SKIP leaves only this function, so a caller has to ask
    // IsSkipped() and return by itself.
    if (!up && AProcess.Err().contains("ostavel: ")) GTEST_SKIP() << "cannot ping here: " << AProcess.Err().toStdString();
    ASSERT_TRUE(up) << AProcess.Err().toStdString();
  }

  // Deleted with the fixture, which is after the test's local monitors are gone, so no folder is
  // pulled from under a process.
  QTemporaryDir fHome;
  QString fSettings;
};

TEST_F(HeadlessProcess, ScansReloadsRefusesABrokenFileAndEndsFlushed) {
  THeadlessProcess monitor(fHome.path());
  ASSERT_NO_FATAL_FAILURE(StartMonitor(monitor));
  if (IsSkipped()) return;
  // Fields are parted by tabs: the time, the name, the address and the change. The time differs
  // from run to run, so the search starts at the tab after it.
  EXPECT_TRUE(monitor.Out().contains(QStringLiteral("\tloop\t127.0.0.1\tunknown → up\n"))) << monitor.Out().toStdString();

  // A good file: loop stays, gone goes, new comes.
  const double loopRequests = *SampleOf(monitor.Scrape(), "ostavel_requests_total" + kLoop);
  // loop keeps both its name and its address, so it is the same device to the monitor; gone is
  // absent and new is added.
  const QByteArray good = SettingsWith(R"(<Ping IP="127.0.0.1" Name="loop"/><Ping IP="127.0.0.3" Name="new"/>)");
  WriteFile(fSettings, good);
  monitor.Signal(SIGHUP);
  // new can be up only once the file was read and a scan has run, so this also waits for the
  // reload itself.
  ASSERT_TRUE(monitor.ScrapeUntil([](const TSamples& s) { return SampleOf(s, "ostavel_up" + kNew) == 1.0; }));
  const TSamples reloaded = monitor.Scrape();
  for (const auto& [key, value] : reloaded) EXPECT_EQ(key.find("\"gone\""), std::string::npos) << key;
  // Equal is enough, as no request need have gone out between the two scrapes; a lower figure
  // would mean that the counter began again.
  EXPECT_GE(*SampleOf(reloaded, "ostavel_requests_total" + kLoop), loopRequests);
  // The one change is unknown to up from the start. A reload that forgot the verdict would make it
  // two.
  EXPECT_EQ(SampleOf(reloaded, "ostavel_state_changes_total" + kLoop), 1.0);  // the verdict went on
  // The same seen from the output: no second line for loop.
  EXPECT_EQ(monitor.Out().count(QStringLiteral("\tloop\t127.0.0.1\t")), 1) << monitor.Out().toStdString();
  // Reading the settings must not write them back.
  EXPECT_EQ(ReadFile(fSettings).toStdString(), good.toStdString());

  // A broken file stays where it is, as it is; the list goes on.
  const QByteArray broken("<Settings><PingList><Ping IP=");
  WriteFile(fSettings, broken);
  monitor.Signal(SIGHUP);
  EXPECT_TRUE(monitor.WaitErr(QStringLiteral("cannot load"))) << monitor.Err().toStdString();
  EXPECT_EQ(ReadFile(fSettings).toStdString(), broken.toStdString());
  // No backup or renamed copy may appear beside the file either.
  EXPECT_EQ(QDir(fHome.filePath("etc")).entryList(QDir::Files).join(u',').toStdString(), "Settings.xml");
  // Taken after the refusal was reported, so any rise above it comes from a scan made with the old
  // list.
  const double before = *SampleOf(monitor.Scrape(), "ostavel_requests_total" + kNew);
  EXPECT_TRUE(monitor.ScrapeUntil([before](const TSamples& s) {
    return SampleOf(s, "ostavel_requests_total" + kNew) > before && Has(s, "ostavel_up" + kLoop);
  })) << "the old list is no longer scanned";

  // SIGTERM: ended within a second, everything recorded.
  monitor.Signal(SIGTERM);
  // Waits at most 1000 ms. It has to end the test on a timeout, since the exit code and the
  // history are final only once the process is gone.
  ASSERT_TRUE(monitor.WaitEnded(1000)) << "still running a second after SIGTERM";
  EXPECT_EQ(monitor.ExitCode(), 0);
  const QString history = fHome.filePath("data/Kelvaro/Ostavel/History.sqlite");
  // Each of the three devices needed a result to come up, so more than three rows show that
  // repeated scans were recorded too.
  EXPECT_GT(CountRows(history, "SELECT count(*) FROM results"), 3);
  // Exactly three: gone keeps its event though it left the list, and loop did not get a second one
  // from the reload.
  EXPECT_EQ(CountRows(history, "SELECT count(*) FROM events WHERE new_state = 'up'"), 3);  // loop, gone, new
}

// Both monitors use the same home and so the same history. The first is up before the second
// starts, which settles which of them records.
TEST_F(HeadlessProcess, TheSecondMonitorOfAnAccountDoesNotRecordAndSaysSo) {
  THeadlessProcess first(fHome.path());
  ASSERT_NO_FATAL_FAILURE(StartMonitor(first));
  if (IsSkipped()) return;
  THeadlessProcess second(fHome.path());
  ASSERT_TRUE(second.Start({"--headless", "--settings", fSettings, "--listen", "127.0.0.1:0"}));
  EXPECT_TRUE(second.WaitErr(QStringLiteral("History is not recorded"))) << second.Err().toStdString();
  // The arrival of the second must not take the recording from the first.
  EXPECT_FALSE(first.Err().contains(QStringLiteral("History is not recorded"))) << first.Err().toStdString();
  // It scans and serves all the same.
  EXPECT_TRUE(second.ScrapeUntil([](const TSamples& s) { return SampleOf(s, "ostavel_up" + kLoop) == 1.0; }));
}

// One run of the program. OutHas and ErrHas are searched for in the two outputs; an empty one is
// found in any output and so means that this stream is not checked.
struct TExitCase {
  const char* Title;
  QStringList Arguments;
  // 0 when the asked-for text was printed, 2 when the command line cannot be taken, 1 when the
  // command line is good but the start fails, as with a refused settings file.
  int ExitCode;
  const char* OutHas;
  const char* ErrHas;
};

TEST_F(HeadlessProcess, ExitCodesOfTheCommandLine) {
  // Not created here, and absent from the listing at the end, so the program must not create it
  // either.
  const QString missing = fHome.filePath("etc/none.xml");
  const QString bad = fHome.filePath("etc/bad.xml");
  const QString folder = fHome.filePath("etc/folder.xml");
  const QString pipe = fHome.filePath("etc/pipe.xml");
  const QString zero = fHome.filePath("etc/zero.xml");
  const QString foreign = fHome.filePath("etc/foreign.xml");
  const QString large = fHome.filePath("etc/large.xml");
  WriteFile(bad, "<Settings><Misc>");
  ASSERT_TRUE(QDir().mkpath(folder));
  // Opening a pipe for reading blocks until someone writes, and nobody does here. A program that
  // opened it before looking at its type would hang instead of giving the reason.
  ASSERT_EQ(mkfifo(QFile::encodeName(pipe), 0600), 0);
  // A link to a device that can be read without end. The expected reason speaks of a device, so
  // the link has to be followed before the type is judged.
  ASSERT_TRUE(QFile::link("/dev/zero", zero));
  // Well-formed XML with a usable PingList inside, so only the name of the document element gives
  // it away.
  WriteFile(foreign, "<html><PingList><Ping IP=\"127.0.0.1\" Name=\"loop\"/></PingList></html>");
  {
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 100 MiB against the bound of 8 MB in the message, without writing the data to the disk.
    ASSERT_TRUE(file.resize(100 * 1024 * 1024));  // sparse
  }
  const auto headless = [](const QString& APath) {
    return QStringList{"--headless", "--settings", APath, "--listen", "127.0.0.1:0"};
  };
  // The whole line for the settings file: its true reason, on one line.
  const auto refused = [](const QString& APath, const char* AReason) {
    return (QStringLiteral("ostavel: cannot load ") + APath + ": " + AReason + "\n").toStdString();
  };
  // The table below keeps bare pointers into these strings, so they have to be named variables
  // that live until the loop ends; with temporaries the pointers would dangle.
  const std::string noSuchFile = refused(missing, "No such file.");
  // The reason goes on to quote the faulty text after the line number, so it has to match the
  // content of bad.xml written above.
  const std::string broken = refused(bad, "Premature end of document. Line: 1 <Settings><Misc>.");
  const std::string isFolder = refused(folder, "The settings file is a folder, not a regular file.");
  const std::string isPipe = refused(pipe, "The settings file is a named pipe, not a regular file.");
  const std::string isDevice = refused(zero, "The settings file is a device, not a regular file.");
  const std::string isForeign =
      refused(foreign, "This is not an Ostavel settings file: its document element is html, not Settings.");
  const std::string isLarge = refused(large, "The file is larger than 8 MB, more than any settings file needs.");
  const TExitCase cases[] = {
      {"help", {"--help"}, 0, "--headless", ""},
      {"version", {"--version"}, 0, "Ostavel 2.", ""},
      {"unknown", {"--bogus"}, 2, "", "Usage:"},
      {"headless, no such file", headless(missing), 1, "", noSuchFile.c_str()},
      {"headless, broken file", headless(bad), 1, "", broken.c_str()},
      {"headless, a folder", headless(folder), 1, "", isFolder.c_str()},
      {"headless, a named pipe", headless(pipe), 1, "", isPipe.c_str()},
      {"headless, a device", headless(zero), 1, "", isDevice.c_str()},
      {"headless, another program's file", headless(foreign), 1, "", isForeign.c_str()},
      {"headless, too large", headless(large), 1, "", isLarge.c_str()},
      {"headless, bad listen", {"--headless", "--listen", "127.0.0.1:99999"}, 2, "", "--listen"},
      {"headless, IPv6 listen unbracketed", {"--headless", "--listen", "::1:9100"}, 2, "", "as in [::1]:9100"},
      {"headless, IPv6 listen without a port", {"--headless", "--listen", "[::1]"}, 2, "", "write [::1]:PORT"},
  };
  // A fresh process for each row, all with the same home. The checks do not stop the loop, so one
  // run shows every row that fails, named by its title.
  for (const TExitCase& c : cases) {
    THeadlessProcess process(fHome.path());
    EXPECT_EQ(process.Run(c.Arguments), c.ExitCode) << c.Title << ": " << process.Err().toStdString();
    EXPECT_TRUE(process.Out().contains(QString::fromUtf8(c.OutHas))) << c.Title;
    EXPECT_TRUE(process.Err().contains(QString::fromUtf8(c.ErrHas))) << c.Title << ": " << process.Err().toStdString();
  }
  // Every refused file was left where it was, as it was.
  EXPECT_EQ(ReadFile(bad), QByteArray("<Settings><Misc>"));
  // A named pipe is listed only with QDir::System, and Hidden would show any dotted leftover. The
  // default sorting by name makes the joined text the same on each run.
  EXPECT_EQ(QDir(fHome.filePath("etc")).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).join(u',').toStdString(),
            "bad.xml,folder.xml,foreign.xml,large.xml,pipe.xml,zero.xml");
}

// SIGHUP to a file that is not Ostavel's or no file at all: refused with the reason, the list
// and its series go on, the file stays as it is.
TEST_F(HeadlessProcess, ASighupToAFileItCannotTakeKeepsTheListAndItsSeries) {
  THeadlessProcess monitor(fHome.path());
  ASSERT_NO_FATAL_FAILURE(StartMonitor(monitor));
  if (IsSkipped()) return;
  // Make puts the thing to be refused at the settings path; Reason is the text expected after the
  // path in the error line.
  struct TCase {
    const char* Title;
    std::function<void()> Make;
    const char* Reason;
  };
  const QByteArray foreign = "<?xml version=\"1.0\"?>\n<Einstellungen><PingList><Ping IP=\"127.0.0.3\" Name=\"new\"/>"
                             "</PingList></Einstellungen>\n";
  const TCase cases[] = {
      {"another program's file", [&] { WriteFile(fSettings, foreign); },
       "This is not an Ostavel settings file: its document element is Einstellungen, not Settings."},
      {"a named pipe", [&] { ASSERT_EQ(mkfifo(QFile::encodeName(fSettings), 0600), 0); },
       "The settings file is a named pipe, not a regular file."},
      {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(fSettings)); }, "The settings file is a folder, not a regular file."},
  };
  for (const TCase& c : cases) {
    // Two calls because the path may hold a file, a pipe or a folder: the first removes files and
    // pipes but not a folder, the second clears a folder.
    QFile::remove(fSettings);
    QDir(fSettings).removeRecursively();
    c.Make();
    monitor.Signal(SIGHUP);
    // Each row has a different reason, so a line left over from an earlier row cannot satisfy this
    // wait.
    EXPECT_TRUE(monitor.WaitErr(QStringLiteral("ostavel: cannot load ") + fSettings + ": " + c.Reason + "\n"))
        << c.Title << ": " << monitor.Err().toStdString();
    const double before = *SampleOf(monitor.Scrape(), "ostavel_requests_total" + kLoop);
    // Three signs in one scrape: loop's counter has risen since the refusal, gone is still up, and
    // new has not appeared.
    EXPECT_TRUE(monitor.ScrapeUntil([before](const TSamples& s) {
      return SampleOf(s, "ostavel_requests_total" + kLoop) > before && SampleOf(s, "ostavel_up" + kGone) == 1.0 &&
             !Has(s, "ostavel_up" + kNew);
    })) << c.Title << ": the list was not kept";
  }
  // Checked once after all rows, as the error text gathers over the whole run.
  EXPECT_FALSE(monitor.Err().contains(QStringLiteral("settings read again"))) << monitor.Err().toStdString();
}

// A name that holds line feeds and tabs, written as a forged state change: one line all the same.
TEST_F(HeadlessProcess, AStateChangeIsOneLineWhateverTheNameHolds) {
  // The breaks and tabs are written as character references because XML turns literal ones in an
  // attribute into spaces. So the name really holds LF, tabs, CR, U+0085 and U+2028 when the
  // monitor prints it.
  WriteFile(fSettings, SettingsWith(QStringLiteral("<Ping IP=\"127.0.0.1\" Name=\"loop&#10;2000-01-01T00:00:00.000Z&#9;"
                                                   "forged&#9;127.0.0.9&#9;unknown → down&#13;&#x85;&#x2028;\"/>")));
  THeadlessProcess monitor(fHome.path());
  ASSERT_TRUE(monitor.Start({"--headless", "--settings", fSettings, "--listen", "127.0.0.1:0"}))
      << monitor.Err().toStdString();
  bool told = false;
  // The loop reads the output instead of scraping, since the printed line is what is tested.
  for (int i = 0; i < 100 && !told; ++i) {  // bounded: 10 s
    told = monitor.Out().contains(QStringLiteral("unknown → up"));
    if (!told) QThread::msleep(100);
  }
  // No verdict and a message from the program: pinging is not possible here, so the test is
  // skipped, as in StartMonitor.
  if (!told && monitor.Err().contains("ostavel: ")) GTEST_SKIP() << "cannot ping here: " << monitor.Err().toStdString();
  ASSERT_TRUE(told) << monitor.Err().toStdString();
  const QStringList lines = monitor.Out().split(u'\n', Qt::SkipEmptyParts);
  // Must hold before the first line is taken. Had a break in the name come through, there would be
  // more than one line.
  ASSERT_EQ(lines.size(), 1) << monitor.Out().toStdString();
  // The part from field 1 on leaves out the time. The doubled backslashes stand for escapes as
  // printed text, so the real tabs that remain are just those between name, address and change.
  EXPECT_EQ(lines.front().section(u'\t', 1).toStdString(),
            "loop\\n2000-01-01T00:00:00.000Z\\tforged\\t127.0.0.9\\tunknown → down\\r\\u0085\\u2028\t127.0.0.1\tunknown → up");
}

// Scraped over IPv6 loopback, as a Prometheus on another host of an IPv6 network would.
TEST_F(HeadlessProcess, ServesMetricsOverIPv6) {
  WriteFile(fSettings, SettingsWith(R"(<Ping IP="::1" Name="loop6"/>)"));
  THeadlessProcess monitor(fHome.path());
  ASSERT_TRUE(monitor.Start({"--headless", "--settings", fSettings, "--listen", "[::1]:0"}))
      << monitor.Err().toStdString();
  // The port was chosen by the system, so the expected URL is built from Port(). The address stays
  // in brackets, without which its colons would run into the port.
  EXPECT_TRUE(monitor.Err().contains(QStringLiteral("http://[::1]:%1/metrics").arg(monitor.Port())))
      << monitor.Err().toStdString();
  // The series is looked for by name and labels only, whatever its value, so no answer from ::1 is
  // needed.
  const std::string series = R"(ostavel_requests_total{host="loop6",ip="::1"})";
  THttpReply reply;
  // The first turn asks at once, each later one after 100 ms. The reply is kept, so the checks
  // below judge the last one received.
  for (int i = 0; i < 50 && reply.Body.find(series) == std::string::npos; ++i) {  // bounded: 5 s
    if (i > 0) QThread::msleep(100);
    reply = GetFrom("::1", monitor.Port(), "/metrics");
  }
  EXPECT_EQ(reply.Status, 200);
  EXPECT_NE(reply.Body.find(series), std::string::npos) << reply.Body;
}

TEST_F(HeadlessProcess, APortInUseEndsTheStartWithTheReason) {
  THeadlessProcess first(fHome.path());
  ASSERT_NO_FATAL_FAILURE(StartMonitor(first));
  if (IsSkipped()) return;
  THeadlessProcess second(fHome.path());
  // The port the system gave to the first monitor, now asked for by number, so the clash is
  // certain as long as the first one runs.
  const QString taken = QStringLiteral("127.0.0.1:%1").arg(first.Port());
  // 1 and not 2: the command line is well formed, and only the start fails.
  EXPECT_EQ(second.Run({"--headless", "--settings", fSettings, "--listen", taken}), 1);
  EXPECT_TRUE(second.Err().contains(taken + QStringLiteral(" is in use"))) << second.Err().toStdString();
}

}  // namespace
