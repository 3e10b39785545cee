// The settings file without a window: read defaults, the scan state, the device list,
// damaged files kept aside, and saves that fail without touching the previous file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <functional>
#include <random>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include "QStringPrinter.h"
#include "uSettings.h"
#include "uSettingsFile.h"

namespace {

// Drives the settings object through Load, LoadReadOnly and Save on paths inside a temporary
// folder that is new for each test. Most reading tests go through LoadFrom, which writes the given
// bytes, binds a new settings object to the shared scan state and loads it. A failed Load throws
// after the thing at the path has been renamed, so those tests check the message, the folder
// listing and the kept bytes together. The saving tests make a write fail or be killed part-way
// and then check that a whole file is left, with no temporary file beside it.
const char* const Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

class SettingsFile : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fDir.isValid());
    // Just a path: no file exists until a test writes one, which the missing-file cases depend on.
    fPath = fDir.filePath("Settings.xml");
  }

  void Write(const QByteArray& AData) const { WriteTo(fPath, AData); }

  // Returns void because the ASSERT macros leave their function with a plain return. A failure
  // ends this helper, not the test that called it.
  static void WriteTo(const QString& APath, const QByteArray& AData) {
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(AData), AData.size());
  }

  // A missing file and an empty one both give an empty array; where the difference matters, tests
  // ask for existence as well.
  static QByteArray Read(const QString& APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Loads AData into a fresh settings object bound to fStatus.
  TSettings& LoadFrom(const QByteArray& AData) {
    Write(AData);
    // Stored in the member before Load runs, so a test can still look at the object after Load has
    // thrown. A second call replaces the object, which ends the life of any reference returned by
    // the first.
    fSettings = std::make_unique<TSettings>(&fStatus);
    fSettings->FileName = fPath;
    fSettings->Load();
    return *fSettings;
  }

  // Lists regular files and links to them. Kept folders, pipes and sockets need a wider filter.
  QStringList BadFiles() const { return QDir(fDir.path()).entryList({"Settings.xml.bad-*"}, QDir::Files); }

  static void AddDevice(TSettings& ASettings, const QString& AIP, const QString& AName) {
    auto item = std::make_unique<TPingItem>();
    item->IP = AIP;
    item->SetName(AName);
    ASettings.PingList.Add(std::move(item));
  }

  // Deletes the folder with its content when destroyed. As the first member it goes last, after
  // the settings object that refers to a path inside it.
  QTemporaryDir fDir;
  QString fPath;
  // Declared before the settings object that holds its address, so it is destroyed after it.
  TPingStatus fStatus = psStopped;
  std::unique_ptr<TSettings> fSettings;
};

}  // namespace

TEST_F(SettingsFile, WithoutAFileTheDefaultsStandAndTheScanStateIsUntouched) {
  // Paused is neither the fixture's starting value nor the one a load can set, so any write to the
  // state would be noticed.
  fStatus = psPaused;
  TSettings settings(&fStatus);
  settings.FileName = fPath;
  settings.Load();
  EXPECT_EQ(settings.PingTimeout(), 300);
  EXPECT_EQ(settings.ScanInterval(), 1);
  EXPECT_EQ(settings.PingList.Count(), 0);
  EXPECT_EQ(fStatus, psPaused);
  // Loading a missing file must not create one.
  EXPECT_FALSE(QFileInfo::exists(fPath));
}

// One row: the content of the document element and the two numbers expected after reading and
// clamping.
struct TMiscCase {
  const char* Name;
  const char* Body;  // what stands inside the document element
  std::int32_t PingTimeout;
  std::int32_t ScanInterval;
};

class MiscDefaults : public SettingsFile, public testing::WithParamInterface<TMiscCase> {};

TEST_P(MiscDefaults, ReadWithTheirDefaultsThenClamped) {
  TSettings& settings = LoadFrom(QByteArray(Declaration) + "<Settings>" + GetParam().Body + "</Settings>");
  EXPECT_EQ(settings.PingTimeout(), GetParam().PingTimeout);
  EXPECT_EQ(settings.ScanInterval(), GetParam().ScanInterval);
}

// Without a Misc element the timeout stays at the constructor's 300; with one, a missing or
// unreadable PingTimeout gives 1000. The clamps follow: 100 to 3000 for the timeout, 1 to 60 for
// the interval. $1F4 is 256 + 240 + 4 = 500, and 0x0A after a blank is 10. The lowest 32-bit
// number is readable and is clamped to 100, while 99999999999 does not fit and takes the default.
// Only the first Misc directly below the document element counts.
INSTANTIATE_TEST_SUITE_P(
    Table, MiscDefaults,
    testing::Values(
        TMiscCase{"NoMisc", "<PingList/>", 300, 1},
        TMiscCase{"EmptyMisc", "<Misc/>", 1000, 1},
        TMiscCase{"MiscWithoutPingTimeout", "<Misc><ScanInterval>5</ScanInterval></Misc>", 1000, 5},
        TMiscCase{"Values", "<Misc><PingTimeout>2500</PingTimeout><ScanInterval>30</ScanInterval></Misc>", 2500, 30},
        TMiscCase{"BelowRange", "<Misc><PingTimeout>50</PingTimeout><ScanInterval>0</ScanInterval></Misc>", 100, 1},
        TMiscCase{"AboveRange", "<Misc><PingTimeout>5000</PingTimeout><ScanInterval>600</ScanInterval></Misc>", 3000, 60},
        TMiscCase{"Letters", "<Misc><PingTimeout>abc</PingTimeout><ScanInterval>abc</ScanInterval></Misc>", 1000, 1},
        TMiscCase{"Empty", "<Misc><PingTimeout></PingTimeout><ScanInterval/></Misc>", 1000, 1},
        TMiscCase{"ChildElements", "<Misc><PingTimeout><V>200</V></PingTimeout><ScanInterval><V/></ScanInterval></Misc>", 1000, 1},
        TMiscCase{"Hexadecimal", "<Misc><PingTimeout>$1F4</PingTimeout><ScanInterval> 0x0A</ScanInterval></Misc>", 500, 10},
        TMiscCase{"Negative", "<Misc><PingTimeout>-2147483648</PingTimeout><ScanInterval>-1</ScanInterval></Misc>", 100, 1},
        TMiscCase{"TooBigForAnInteger", "<Misc><PingTimeout>99999999999</PingTimeout></Misc>", 1000, 1},
        TMiscCase{"FirstMiscOnly", "<Misc/><Misc><PingTimeout>200</PingTimeout></Misc>", 1000, 1},
        TMiscCase{"OtherSectionsAndComments",
                  "<!-- c --><Extra><Misc><PingTimeout>200</PingTimeout></Misc></Extra>"
                  "<Misc><!-- c --><PingTimeout>700</PingTimeout><Unknown/></Misc>",
                  700, 1}),
    [](const testing::TestParamInfo<TMiscCase>& info) { return std::string(info.param.Name); });

// Runs says whether the content must switch the scan on; if false, the status from before the load
// must still stand.
struct TRunningCase {
  const char* Misc;
  bool Runs;
};

class RunningFlag : public SettingsFile, public testing::WithParamInterface<TRunningCase> {};

TEST_P(RunningFlag, OnlyEverSetsTheScanStateToRunning) {
  // Two starting values are needed: with psStopped alone, a load that reset the status to stopped
  // would look the same as one that left it alone.
  for (const TPingStatus before : {psStopped, psPaused}) {
    fStatus = before;
    LoadFrom(QByteArray(Declaration) + "<Settings><Misc>" + GetParam().Misc + "</Misc></Settings>");
    EXPECT_EQ(fStatus, GetParam().Runs ? psRunning : before) << GetParam().Misc;
  }
}

// -1, 1 and the word TRUE start the scan. 0, false, an empty element, an unknown word and a
// missing element leave the status as it was, so a paused scan is not turned into a stopped one.
INSTANTIATE_TEST_SUITE_P(Table, RunningFlag,
                         testing::Values(TRunningCase{"<Running>-1</Running>", true},
                                         TRunningCase{"<Running>1</Running>", true},
                                         TRunningCase{"<Running>TRUE</Running>", true},
                                         TRunningCase{"<Running>0</Running>", false},
                                         TRunningCase{"<Running>false</Running>", false},
                                         TRunningCase{"<Running></Running>", false},
                                         TRunningCase{"<Running>yes</Running>", false},
                                         TRunningCase{"", false}));

TEST_F(SettingsFile, WithoutABoundScanStateRunningIsIgnoredOnReadAndWrittenFalse) {
  Write(QByteArray(Declaration) + "<Settings><Misc><Running>-1</Running></Misc></Settings>");
  // Made without a status pointer, so the -1 in the file has nowhere to go, and the save has no
  // scan to report as running.
  TSettings settings;
  settings.FileName = fPath;
  settings.Load();
  settings.Save();
  EXPECT_TRUE(Read(fPath).contains("<Running>0</Running>"));
}

TEST_F(SettingsFile, SaveWritesRunningOnlyForARunningScan) {
  // The file has just two values for three states: paused is written like stopped, so a pause does
  // not survive a restart.
  for (const auto& [status, text] : {std::pair{psRunning, "<Running>-1</Running>"}, std::pair{psPaused, "<Running>0</Running>"},
                                     std::pair{psStopped, "<Running>0</Running>"}}) {
    fStatus = status;
    TSettings settings(&fStatus);
    settings.FileName = fPath;
    settings.Save();
    EXPECT_TRUE(Read(fPath).contains(text)) << int(status);
  }
}

TEST_F(SettingsFile, OursIsTheSettingsDocumentElement) {
  TSettings& settings = LoadFrom(QByteArray(Declaration) +
                                 "<Settings><Misc><ScanInterval>9</ScanInterval></Misc>"
                                 "<PingList><Ping IP=\"10.0.0.1\" Name=\"A\"/></PingList></Settings>");
  EXPECT_EQ(settings.ScanInterval(), 9);
  EXPECT_EQ(settings.PingList.Count(), 1);
  // An accepted file is left in place; nothing is renamed.
  EXPECT_TRUE(BadFiles().isEmpty());
}

TEST_F(SettingsFile, PingListKeepsOnlyPingElementsInDocumentOrderAppendedToTheList) {
  // The entries to be skipped are an element with another name, a processing instruction called
  // Ping, a lower-case ping, a Ping nested in another Ping, and a second PingList.
  Write(QByteArray(Declaration) +
        "<Settings>\n  <PingList>\n    <!-- the gateway -->\n    <Ping IP=\"192.168.10.1\" Name=\"Gateway\"/>\n"
        "    <Device IP=\"10.9.9.9\" Name=\"Not a ping\"/>\n    <?Ping IP=\"10.8.8.8\"?>\n    <ping IP=\"10.7.7.7\"/>\n"
        "    <Ping IP=\"192.168.10.42\" Name=\"  Label printer\t\"><Ping IP=\"10.6.6.6\"/></Ping>\n"
        "    <Ping/>\n  </PingList>\n  <PingList><Ping IP=\"10.5.5.5\"/></PingList>\n</Settings>\n");
  TSettings settings(&fStatus);
  // Loading appends and does not clear the list, so this device has to stay in front.
  AddDevice(settings, "10.0.0.99", "Already there");
  settings.FileName = fPath;
  settings.Load();
  // One device from before plus three from the file: the gateway, the printer and the Ping without
  // attributes.
  ASSERT_EQ(settings.PingList.Count(), 4);
  EXPECT_EQ(settings.PingList.GetItem(0)->IP, "10.0.0.99");
  EXPECT_EQ(settings.PingList.GetItem(1)->IP, "192.168.10.1");
  EXPECT_EQ(settings.PingList.GetItem(1)->Name(), "Gateway");
  EXPECT_EQ(settings.PingList.GetItem(2)->IP, "192.168.10.42");
  // Blanks and tabs around the name are trimmed, so the stored text differs from the attribute.
  EXPECT_EQ(settings.PingList.GetItem(2)->Name(), "Label printer");
  // A Ping without attributes still makes an item, with both texts empty.
  EXPECT_EQ(settings.PingList.GetItem(3)->IP, "");
  EXPECT_EQ(settings.PingList.GetItem(3)->Name(), "");
}

TEST_F(SettingsFile, NamesAndAddressesWithMarkupAndCrLfComeBackUnchanged) {
  TSettings settings;
  settings.FileName = fPath;
  // An XML parser turns a raw line break inside an attribute into a blank, so breaks need an
  // encoding of their own to survive.
  AddDevice(settings, "10.0.0.1", "Printer\r\nsecond floor");
  // Markup stands in the address as well as in the name. The name adds characters outside ASCII, a
  // lone LF and a lone CR, which must come back as themselves and not as a CR LF pair.
  AddDevice(settings, "host&<name>\"'", QString::fromUtf8("Caf\u00e9 \u4e2d \"quoted\" & <b>\nlone LF\rlone CR"));
  settings.Save();
  const QByteArray bytes = Read(fPath);
  // The CR LF pair is written as the five characters &#xD; and the ampersand is then escaped like
  // any other. An XML parser therefore hands back the marker as plain text, and the settings
  // reader turns it into CR LF.
  EXPECT_TRUE(bytes.contains("Name=\"Printer&amp;#xD;second floor\"")) << bytes.toStdString();
  TSettings back;
  back.FileName = fPath;
  back.Load();
  ASSERT_EQ(back.PingList.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back.PingList.GetItem(i)->IP, settings.PingList.GetItem(i)->IP);
    EXPECT_EQ(back.PingList.GetItem(i)->Name(), settings.PingList.GetItem(i)->Name());
  }
}

TEST_F(SettingsFile, LayoutWithoutAWindowAndSavingTwiceGivesTheSameBytes) {
  fStatus = psRunning;
  TSettings settings(&fStatus);
  settings.FileName = fPath;
  settings.SetPingTimeout(250);
  settings.SetScanInterval(5);
  AddDevice(settings, "192.168.10.1", "Gateway");
  settings.Save();
  const QByteArray first = Read(fPath);
  // Fixes the layout: two blanks per level, an empty Windows element when no window is bound, and
  // no Options element while the options are at their defaults.
  EXPECT_EQ(first.toStdString(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Settings>\n"
            "  <Windows/>\n"
            "  <Misc>\n"
            "    <PingTimeout>250</PingTimeout>\n"
            "    <ScanInterval>5</ScanInterval>\n"
            "    <Running>-1</Running>\n"
            "  </Misc>\n"
            "  <PingList>\n"
            "    <Ping IP=\"192.168.10.1\" Name=\"Gateway\"/>\n"
            "  </PingList>\n"
            "</Settings>\n");
  settings.Save();
  // Equal bytes mean that saving neither changes the settings object nor writes anything that
  // varies from one save to the next.
  EXPECT_EQ(Read(fPath), first);
  settings.PingList.Delete(0);
  settings.Save();
  // An empty list still writes its element.
  EXPECT_TRUE(Read(fPath).contains("\n  <PingList/>\n"));
}

TEST_F(SettingsFile, SaveWithoutAFileNameDoesNothing) {
  TSettings settings;
  // An empty FileName means there is nowhere to save to, and that is not an error.
  EXPECT_NO_THROW(settings.Save());
  EXPECT_TRUE(QDir(fDir.path()).isEmpty());
}

// One row: the damaged bytes and the expected message. The test adds the second part of the
// message, since the kept file's name is not known beforehand.
struct TDamagedCase {
  const char* Name;
  QByteArray Data;
  const char* Message;  // the whole message up to the sentence about where the file went
};

class DamagedFile : public SettingsFile, public testing::WithParamInterface<TDamagedCase> {};

TEST_P(DamagedFile, IsKeptAsideAndNamedInTheMessageWhileTheDefaultsStand) {
  fStatus = psStopped;
  // Stays empty if nothing is thrown, which the comparison with the full message then reports.
  std::string message;
  try {
    LoadFrom(GetParam().Data);
  } catch (const ESettingsError& error) {
    message = error.what();
  }
  const QStringList bad = BadFiles();
  ASSERT_EQ(bad.size(), 1) << message;
  const QString keptAs = fDir.filePath(bad.front());
  // The message ends with the full path of the kept file, so that the user can find it. The name
  // is taken from the folder listing because it is made up during the load.
  EXPECT_EQ(message, std::string(GetParam().Message) + "\nThe file was kept as " + keptAs.toStdString() + ".");
  EXPECT_EQ(Read(keptAs), GetParam().Data);
  EXPECT_FALSE(QFileInfo::exists(fPath));
  // 300 is the constructor's value; 1000 would mean that a part of Misc had been applied.
  EXPECT_EQ(fSettings->PingTimeout(), 300);
  EXPECT_EQ(fSettings->PingList.Count(), 0);
  // The truncated case has a complete Running of -1 before the break. The status staying stopped
  // shows that nothing is applied until the whole document has parsed.
  EXPECT_EQ(fStatus, psStopped);

  // The next save writes a fresh file and leaves the damaged one where it is.
  fSettings->Save();
  EXPECT_TRUE(Read(fPath).startsWith(Declaration));
  EXPECT_EQ(Read(keptAs), GetParam().Data);
}

// The message gives the reason, the line number and the text of that line up to the error, cut to
// 40 characters in the doctype case. A full stop is added unless the text already ends in one, as
// the row with the stray full stop shows. An empty file counts as damaged, not as missing. The
// entity case is refused at its doctype, so no entity is expanded.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedFile,
    testing::Values(
        TDamagedCase{"Truncated",
                     QByteArray(Declaration) + "<Settings>\n  <Misc>\n    <Running>-1</Running>\n    <PingTimeout>20",
                     "Premature end of document.\nLine: 5\n    <PingTimeout>20."},
        TDamagedCase{"MismatchedTag", QByteArray(Declaration) + "<Settings>\n  <Misc></Msic>\n</Settings>\n",
                     "Opening and ending tag mismatch.\nLine: 3\n  <Misc></Msic>."},
        TDamagedCase{"EndsWithFullStop", "<Settings>\n<Ping Name=\"x.\" .\n",
                     "Expected '>' or '/', but got '.'.\nLine: 2\n<Ping Name=\"x.\" ."},
        TDamagedCase{"Empty", "", "Premature end of document.\nLine: 1\n."},
        TDamagedCase{"EntityBomb",
                     "<?xml version=\"1.0\"?>\n<!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>\n"
                     "<s>&b;</s>\n",
                     "A document type declaration is not accepted.\nLine: 2\n<!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!E."}),
    [](const testing::TestParamInfo<TDamagedCase>& info) { return std::string(info.param.Name); });

TEST_F(SettingsFile, AHundredMegabyteFileIsRefusedWithoutReadingIt) {
  {
    QFile file(fPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.write("<Settings>"));
    // The file begins like a settings file and goes on with zeros, so a parse error in the message
    // instead of the size would mean that it had been read.
    ASSERT_TRUE(file.resize(100 * 1024 * 1024));  // a sparse file: no disk space needed
  }
  TSettings settings;
  settings.FileName = fPath;
  try {
    settings.Load();
    FAIL() << "loaded";
  } catch (const ESettingsError& error) {
    // rfind with position 0 can match at the start only, so this is a prefix test; the kept file's
    // name after it varies.
    EXPECT_EQ(std::string(error.what()).rfind("The file is larger than 8 MB, more than any settings file needs.\n"
                                              "The file was kept as ",
                                              0),
              0u)
        << error.what();
  }
  ASSERT_EQ(BadFiles().size(), 1);
  // The whole file is still there under its new name: it was moved, not shortened.
  EXPECT_EQ(QFileInfo(fDir.filePath(BadFiles().front())).size(), 100 * 1024 * 1024);
}

// Well-formed files of another program, or of no program: an empty list must not replace them.
struct TForeignCase {
  const char* Name;
  QByteArray Data;
  const char* Message;
};

class ForeignFile : public SettingsFile, public testing::WithParamInterface<TForeignCase> {};

TEST_P(ForeignFile, IsRefusedAsSuchAndKeptAsideByTheWindowOnly) {
  Write(GetParam().Data);
  TSettings reader;
  reader.FileName = fPath;
  try {
    // Has to come before the normal load, which moves the file away.
    reader.LoadReadOnly();
    // Records the failure without leaving the test, so the second half still runs.
    ADD_FAILURE() << "loaded read-only";
  } catch (const ESettingsError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().Message);
  }
  // The read-only load leaves the file where it was, with the same bytes.
  EXPECT_EQ(Read(fPath), GetParam().Data);
  EXPECT_EQ(reader.PingList.Count(), 0);

  std::string message;
  try {
    // Writes the same bytes again and loads them the normal way: the reason is the same, but now
    // the file is moved and its new name is added to the message.
    LoadFrom(GetParam().Data);
    ADD_FAILURE() << "loaded";
  } catch (const ESettingsError& error) {
    message = error.what();
  }
  ASSERT_EQ(BadFiles().size(), 1) << message;
  const QString keptAs = fDir.filePath(BadFiles().front());
  EXPECT_EQ(message, std::string(GetParam().Message) + "\nThe file was kept as " + keptAs.toStdString() + ".");
  EXPECT_EQ(Read(keptAs), GetParam().Data);
  EXPECT_EQ(fSettings->PingList.Count(), 0);
}

// The document element has to be exactly Settings, letter case included. Two rows contain a valid
// PingList that must not be picked up, because saving afterwards would replace another program's
// file. A long name is cut and ended with an ellipsis, so that a foreign file cannot make the
// message arbitrarily long.
INSTANTIATE_TEST_SUITE_P(
    Table, ForeignFile,
    testing::Values(
        TForeignCase{"AnotherLanguage",
                     QByteArray(Declaration) + "<Einstellungen><PingList><Ping IP=\"10.0.0.1\"/></PingList></Einstellungen>",
                     "This is not an Ostavel settings file: its document element is Einstellungen, not Settings."},
        TForeignCase{"LetterCase", "<settings><PingList><Ping IP=\"10.0.0.1\"/></PingList></settings>",
                     "This is not an Ostavel settings file: its document element is settings, not Settings."},
        TForeignCase{"WebPage", "<html><body>Settings</body></html>",
                     "This is not an Ostavel settings file: its document element is html, not Settings."},
        TForeignCase{"LongName", "<" + QByteArray(300, 'n') + "/>",
                     "This is not an Ostavel settings file: its document element is nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\u2026, "
                     "not Settings."}),
    [](const testing::TestParamInfo<TForeignCase>& info) { return std::string(info.param.Name); });

// What is at the path but no file: refused at once without waiting on it; the window keeps it
// aside (renamed, nothing removed), the headless reader leaves it be.
struct TNotAFileCase {
  // Used as the test's name, hence letters only.
  const char* Name;
  // Makes the thing at the path; returns a descriptor to hold until the end, or -1.
  std::function<int(const QString&)> Make;
  const char* Message;
};

class NotAFile : public SettingsFile, public testing::WithParamInterface<TNotAFileCase> {};

TEST_P(NotAFile, IsRefusedWithItsKindAndNeverWaitedOn) {
  // The descriptor has to stay open during both loads: closing it would end the pipe's writer and
  // drop the bytes waiting in the pipe.
  const int held = GetParam().Make(fPath);
  // A guard that closes the descriptor on every way out, including a failed ASSERT. It points at
  // the local variable, which is declared first and so outlives it; -1 means there is nothing to
  // close.
  const std::unique_ptr<const int, void (*)(const int*)> closeHeld(&held, [](const int* AFd) {
    if (*AFd >= 0) close(*AFd);
  });
  TSettings reader;
  reader.FileName = fPath;
  try {
    reader.LoadReadOnly();
    ADD_FAILURE() << "loaded read-only";
  } catch (const ESettingsError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().Message);
  }
  // Folders, pipes and sockets included.
  const auto everything = [this] {
    // Pipes and sockets are listed only with the System flag; without it a renamed one would be
    // missed.
    return QDir(fDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  };
  // The refusal left a single entry under its old name: nothing was renamed and nothing was added.
  EXPECT_EQ(everything(), QStringList{"Settings.xml"});

  TSettings settings;
  settings.FileName = fPath;
  try {
    settings.Load();
    ADD_FAILURE() << "loaded";
  } catch (const ESettingsError& error) {
    EXPECT_EQ(std::string(error.what()).rfind(std::string(GetParam().Message) + "\nThe file was kept as ", 0), 0u)
        << error.what();
  }
  const QStringList kept = everything();
  // The old name is gone and one new name has taken its place, so the thing was renamed and not
  // copied or deleted.
  ASSERT_EQ(kept.size(), 1);
  EXPECT_TRUE(kept.front().startsWith("Settings.xml.bad-")) << kept.front().toStdString();
  // Save refuses a path that holds no regular file, so its success also shows that the path was
  // vacated.
  settings.Save();  // the path is free for a fresh file
  EXPECT_TRUE(Read(fPath).startsWith(Declaration));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NotAFile,
    testing::Values(
        TNotAFileCase{"NamedPipe",
                      [](const QString& APath) {
                        // Nobody writes to this pipe. A plain blocking open for reading would
                        // already wait here, before a single byte is read.
                        EXPECT_EQ(mkfifo(QFile::encodeName(APath), 0600), 0);
                        return -1;
                      },
                      "The settings file is a named pipe, not a regular file."},
        TNotAFileCase{"NamedPipeWithAWriter",
                      [](const QString& APath) {
                        // A writer that never finishes: whoever reads the pipe to its end waits for ever.
                        EXPECT_EQ(mkfifo(QFile::encodeName(APath), 0600), 0);
                        // Opening for reading and writing at once lets Linux open a pipe without
                        // waiting for another side.
                        const int writer = open(QFile::encodeName(APath), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                        // Ten bytes, the length of the text. With data waiting, a reader would get
                        // a believable beginning and then hang.
                        EXPECT_EQ(write(writer, "<Settings>", 10), 10);
                        return writer;
                      },
                      "The settings file is a named pipe, not a regular file."},
        TNotAFileCase{"Folder",
                      [](const QString& APath) {
                        EXPECT_TRUE(QDir().mkpath(APath));
                        return -1;
                      },
                      "The settings file is a folder, not a regular file."},
        TNotAFileCase{"LinkToAnEndlessDevice",
                      [](const QString& APath) {
                        // The kind is judged after following the link, hence device in the
                        // message. Reading it would not come to an end, and a device reports no
                        // useful size, so a size limit is no substitute for this check.
                        EXPECT_TRUE(QFile::link("/dev/zero", APath));
                        return -1;
                      },
                      "The settings file is a device, not a regular file."},
        TNotAFileCase{"Socket",
                      [](const QString& APath) {
                        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                        // Zeroed so that the path stays terminated; the copy below leaves at least
                        // the last byte untouched.
                        sockaddr_un address{};
                        address.sun_family = AF_UNIX;
                        const QByteArray name = QFile::encodeName(APath);
                        // A socket path has room for a short name only, so a deep temporary folder
                        // is reported here and not as a strange failure of bind.
                        EXPECT_LT(size_t(name.size()), sizeof address.sun_path);
                        std::memcpy(address.sun_path, name.constData(), std::min(size_t(name.size()), sizeof address.sun_path - 1));
                        // bind creates the socket's entry at the path; nothing has to listen on
                        // it.
                        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                        return fd;
                      },
                      "The settings file is a socket, not a regular file."}),
    [](const testing::TestParamInfo<TNotAFileCase>& info) { return std::string(info.param.Name); });

TEST_F(SettingsFile, ALinkToARegularFileIsReadAndSavedThroughAndStaysALink) {
  // The target lies in another folder, so writing beside the link and writing beside the target
  // can be told apart.
  const QString real = fDir.filePath("dotfiles/Ostavel.xml");
  ASSERT_TRUE(QDir().mkpath(fDir.filePath("dotfiles")));
  WriteTo(real, QByteArray(Declaration) + "<Settings><PingList><Ping IP=\"10.0.0.1\" Name=\"A\"/></PingList></Settings>");
  // Group read is added so that the permissions differ from the plain owner-only ones a temporary
  // file may have.
  ASSERT_TRUE(QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
  ASSERT_TRUE(QFile::link(real, fPath));
  TSettings settings;
  settings.FileName = fPath;
  settings.Load();
  ASSERT_EQ(settings.PingList.Count(), 1);
  AddDevice(settings, "10.0.0.2", "B");
  settings.Save();
  // Renaming a new file onto the link's own path would have replaced the link and left the target
  // with the old content.
  EXPECT_TRUE(QFileInfo(fPath).isSymLink());
  EXPECT_TRUE(Read(real).contains("Name=\"B\""));
  // Qt reports the owner's rights a second time as those of the current user, so the expected set
  // holds more flags than were set above. A save that puts a new file in place has to carry the
  // old permissions over.
  EXPECT_EQ(QFile::permissions(real), QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::WriteOwner |
                                          QFileDevice::WriteUser | QFileDevice::ReadGroup);
  // The subfolder is not counted, as only files are listed. The link is the single entry, so no
  // temporary file was left beside it.
  EXPECT_EQ(QDir(fDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"Settings.xml"});
}

TEST_F(SettingsFile, TwoFailuresInOneSecondKeepBothFiles) {
  // Both rounds normally fall within the same second, so a kept name made from the time alone
  // would let the second file overwrite the first.
  for (int i = 0; i < 2; ++i) {
    Write("<broken");
    TSettings settings;
    settings.FileName = fPath;
    EXPECT_THROW(settings.Load(), ESettingsError);
  }
  EXPECT_EQ(BadFiles().size(), 2);
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsReportedWithTheSystemsReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file; the permission cannot be taken away";
  Write("<Settings/>");
  // Leaves the owner write access only, so opening the file for reading fails.
  ASSERT_TRUE(QFile::setPermissions(fPath, QFileDevice::WriteOwner));
  TSettings settings;
  settings.FileName = fPath;
  try {
    settings.Load();
    FAIL() << "loaded";
  } catch (const ESettingsError& error) {
    EXPECT_NE(std::string(error.what()).find("Permission denied"), std::string::npos) << error.what();
  }
  // Renaming needs rights on the folder, not on the file, so even an unreadable file can be kept
  // aside.
  EXPECT_EQ(BadFiles().size(), 1);
}

// --- atomic saves ----------------------------------------------------------------------

class AtomicSave : public SettingsFile {
 protected:
  // Short and valid, so it is easily told from the much larger file that the failing saves try to
  // write.
  static constexpr const char* Previous = "<Settings><PingList><Ping IP=\"10.0.0.1\" Name=\"Old\"/></PingList></Settings>\n";

  // A settings object whose file is far larger than the previous one.
  std::unique_ptr<TSettings> Large(const QString& APath) {
    auto settings = std::make_unique<TSettings>();
    settings->FileName = APath;
    for (int i = 0; i < 2000; ++i) AddDevice(*settings, "10.1." + QString::number(i / 256) + "." + QString::number(i % 256), "Device " + QString::number(i));
    return settings;
  }

  // Save must fail, with the reason in the message, and leave APath and its folder as they were.
  void ExpectFailedSaveKeeps(TSettings& ASettings, const QString& APath, const char* AReason) {
    // Taken before the save and with hidden files, so that a temporary file left behind shows up
    // as a difference.
    const QStringList before = QDir(QFileInfo(APath).path()).entryList(QDir::Files | QDir::Hidden);
    try {
      ASettings.Save();
      FAIL() << "saved";
    } catch (const ESettingsError& error) {
      // The message is compared as a whole: the path first, then the system's own reason without a
      // full stop.
      EXPECT_EQ(std::string(error.what()),
                "Cannot save " + APath.toStdString() + ": " + AReason) << error.what();
    }
    EXPECT_EQ(Read(APath), QByteArray(Previous));
    EXPECT_EQ(QDir(QFileInfo(APath).path()).entryList(QDir::Files | QDir::Hidden), before);
  }
};

TEST_F(AtomicSave, AFileSizeLimitMidWriteLeavesThePreviousFile) {
  Write(Previous);
  auto settings = Large(fPath);
  rlimit saved{};
  // The limit applies to the whole process, so it is kept here and put back before any other test
  // writes a file.
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of a signal
  rlimit small = saved;
  // Only the soft limit is lowered. Without privileges a lowered hard limit could not be raised
  // again.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // A failure in the helper returns from the helper alone, so the two restoring lines below still
  // run.
  ExpectFailedSaveKeeps(*settings, fPath, "File too large");
  // The limit goes back before the signal handler, so there is no moment in which a write could
  // raise the signal with its default, fatal action.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
}

TEST_F(AtomicSave, AFullDiskLeavesThePreviousFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  // A mount namespace of our own, so that nothing outlives the test.
  if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << strerror(errno);
  // Makes the mounts private first; otherwise a shared root could pass the new mount on to the
  // system outside.
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
  const QString disk = fDir.filePath("disk");
  ASSERT_TRUE(QDir().mkpath(disk));
  // 64 KB holds the previous file with ease but not the new one of over 80,000 bytes.
  if (mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount tmpfs: " << strerror(errno);
  const QString path = disk + "/Settings.xml";
  WriteTo(path, Previous);
  {
    // Fill the disk to the last block.
    QFile filler(disk + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(1024, 'x');
    // Stops at the first write or flush that fails. The flush is needed because QFile buffers
    // small writes and would report success on a full disk. 128 blocks of 1 KB are twice the
    // disk's size, so the bound is not what ends the loop.
    for (int i = 0; i < 128 && filler.write(block) == block.size() && filler.flush(); ++i) {}
  }
  QFile::remove(disk + "/filler");  // leave room for a little, not for the new file
  {
    QFile filler(disk + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    // Leaves less than 16 KB, so the save can create its temporary file and begin writing, and
    // then runs out of space part-way.
    ASSERT_EQ(filler.write(QByteArray(48 * 1024, 'x')), 48 * 1024);
  }
  auto settings = Large(path);
  ExpectFailedSaveKeeps(*settings, path, "No space left on device");
  // Detaches the mount even if something still uses it, so that the temporary folder can be
  // removed afterwards.
  umount2(disk.toLocal8Bit().constData(), MNT_DETACH);
}

TEST_F(AtomicSave, AFolderThatCannotBeWrittenLeavesThePreviousFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder; covered by the full-disk case";
  const QString folder = fDir.filePath("locked");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = folder + "/Settings.xml";
  WriteTo(path, Previous);
  // Read and execute rights still allow listing the folder and reading the old file, but no new
  // entry can be created and none can be renamed.
  ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  auto settings = Large(path);
  ExpectFailedSaveKeeps(*settings, path, "Permission denied");
  // Without the write right the temporary folder could not be deleted at the end of the test.
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(AtomicSave, AMissingFolderIsReported) {
  TSettings settings;
  // Saving does not create the folder of its target; a path into a missing one is an error.
  settings.FileName = fDir.filePath("missing/Settings.xml");
  EXPECT_THROW(settings.Save(), ESettingsError);
}

// A save killed at any moment leaves the old file or the new one, whole; whatever else it left
// is gone after the next save.
TEST_F(AtomicSave, AKillAtAnyMomentLeavesAWholeFileAndTheNextSaveLeavesNothingElse) {
  auto settings = Large(fPath);
  settings->Save();
  // The bytes of both possible outcomes are recorded first. Their sizes differ widely, so a mixed
  // or shortened file matches neither.
  const QByteArray large = Read(fPath);
  TSettings small;
  small.FileName = fPath;
  AddDevice(small, "10.0.0.1", "Small");
  small.Save();
  const QByteArray smallBytes = Read(fPath);
  // A fixed seed gives the same pauses in every run; the exact moment of the kill still depends on
  // the system.
  std::mt19937 random(20);
  std::uniform_int_distribution<int> pause(0, 20000);  // microseconds into a run of saves
  constexpr int Kills = 30;
  for (int kill = 0; kill < Kills; ++kill) {
    // The child works on copies of both settings objects but on the same path.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Alternates between the large and the small content, so that successive saves really change
      // the file.
      for (int i = 0; i < 1000; ++i) {  // bounded: far beyond the pause
        try {
          (i % 2 == 0 ? static_cast<TSettings&>(*settings) : small).Save();
        } catch (...) {
          // Leaves without running destructors or exit handlers: the child's copy of the fixture
          // would otherwise delete the folder the parent is using. Code 2 tells the parent that a
          // save threw.
          _exit(2);
        }
      }
      _exit(0);
    }
    usleep(static_cast<useconds_t>(pause(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so nothing is writing when the file is read, and any
    // lock the child held has been released.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A killed child did not exit by itself, so its status passes this check; so does a child that
    // finished its saves first.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "a save failed";
    const QByteArray now = Read(fPath);
    ASSERT_TRUE(now == large || now == smallBytes) << "kill " << kill << ": " << now.size() << " bytes";
  }
  // The killed children may have left temporary files; this one undisturbed save has to clear
  // them.
  small.Save();
  EXPECT_EQ(Read(fPath), smallBytes);
  EXPECT_EQ(QDir(fDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"Settings.xml"});
}

// The file that a save killed between writing and renaming leaves: complete, and locked by
// nobody. A save in progress (its file locked) is left alone.
TEST_F(AtomicSave, TheNextSaveRemovesWhatAnInterruptedSaveLeftButNotASaveInProgress) {
  Write(Previous);
  // The prefix comes from the same function the settings code offers for its temporary names, so
  // both files count as remains of a save of this path.
  const QString left = SavingPrefix(fPath) + "kill9a";
  const QString busy = SavingPrefix(fPath) + "inprog";
  WriteTo(left, Previous);
  WriteTo(busy, "<Settings>");
  // A read-only descriptor is enough for flock. The lock belongs to this open file, so an attempt
  // through another descriptor finds it taken, even within one process.
  const int holder = open(QFile::encodeName(busy), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  TSettings settings;
  settings.FileName = fPath;
  AddDevice(settings, "10.0.0.2", "New");
  settings.Save();
  // Closing gives up the lock, which has to last until the save has decided what to remove.
  close(holder);
  EXPECT_TRUE(Read(fPath).contains("Name=\"New\""));
  // The complete but unlocked file is gone; the locked one stays although it is only a fragment.
  // The lock decides, not the content.
  EXPECT_EQ(QDir(fDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
            (QStringList{"Settings.xml", QFileInfo(busy).fileName()}));
}

TEST_F(AtomicSave, APathThatIsNoFileIsNeverReplaced) {
  ASSERT_EQ(mkfifo(QFile::encodeName(fPath), 0600), 0);
  TSettings settings;
  settings.FileName = fPath;
  try {
    settings.Save();
    FAIL() << "saved";
  } catch (const ESettingsError& error) {
    // The save checks the kind first: a rename would happily put a regular file in the place of a
    // pipe.
    EXPECT_EQ(std::string(error.what()), "Cannot save " + fPath.toStdString() + ": The settings file is a named pipe, not a regular file");
  }
  struct stat status {};
  // lstat looks at the entry itself and opens nothing, so it cannot wait on the pipe.
  ASSERT_EQ(lstat(QFile::encodeName(fPath), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(QDir(fDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"Settings.xml"});
}

// --- location --------------------------------------------------------------------------

TEST(SettingsLocation, IsTheConfigurationFolderThenCompanyAndProductCreatedWithItsParents) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // A null array means that the variable was not set, which is different from set but empty and is
  // restored differently.
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  // Neither part of this path exists yet, so the call has to create the parents as well.
  const QString config = home.filePath("deep/config");
  qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
  const QString folder = SettingsFolder();
  // Put back before the checks, so that a failing one cannot leave later tests with a folder that
  // is about to be deleted.
  if (saved.isNull()) qunsetenv("XDG_CONFIG_HOME"); else qputenv("XDG_CONFIG_HOME", saved);
  // The result ends with a slash, so a file name can be appended as it is.
  EXPECT_EQ(folder, config + "/Kelvaro/Ostavel/");
  EXPECT_TRUE(QFileInfo(folder).isDir());
}

// ---- Options: what came after the first release ----

namespace {

// An empty argument gives a file without an Options element, which is how the default case is
// made.
QByteArray WithOptions(const QByteArray& AOptions) {
  return QByteArray(Declaration) + "<Settings><Misc/><PingList/>" + AOptions + "</Settings>";
}

// Cuts from the element's indentation to the document's closing tag. Anything written after
// Options would be in the result, so an exact comparison also proves that it is the last child.
// Without the element the result is empty.
QByteArray OptionsElementOf(const QByteArray& AFile) {
  const qsizetype from = AFile.indexOf("  <Options");
  return from < 0 ? QByteArray() : AFile.mid(from, AFile.indexOf("</Settings>") - from);
}

}  // namespace

TEST_F(SettingsFile, OptionsHoldOnlyWhatDiffersFromTheDefaultsInTheirOrderAsTheLastChild) {
  TSettings settings(&fStatus);
  settings.FileName = fPath;
  // 0 differs from the default of 1000 and so has to be written, although it is the lowest allowed
  // value.
  settings.Options.SetRequestSpacing(0);
  settings.Save();
  EXPECT_EQ(OptionsElementOf(Read(fPath)).toStdString(),
            "  <Options>\n    <RequestSpacing>0</RequestSpacing>\n  </Options>\n");

  settings.Options.SetSimultaneousPings(64);
  settings.Save();
  const QByteArray file = Read(fPath);
  // The number of pings was set second but is written first: the order is fixed and does not
  // follow the calls.
  EXPECT_EQ(OptionsElementOf(file).toStdString(),
            "  <Options>\n    <SimultaneousPings>64</SimultaneousPings>\n    <RequestSpacing>0</RequestSpacing>\n"
            "  </Options>\n");
  EXPECT_TRUE(file.endsWith("  </Options>\n</Settings>\n"));

  TSettings& back = LoadFrom(file);
  EXPECT_EQ(back.Options.SimultaneousPings(), 64);
  EXPECT_EQ(back.Options.RequestSpacing(), 0);

  back.Options.SetDefaults();
  back.Save();
  // With every option back at its default the element itself disappears, not just its content.
  EXPECT_FALSE(Read(fPath).contains("Options"));
}

// One row: the text of the Options element, possibly none, and the two values expected after
// reading.
struct TOptionReadCase {
  const char* Options;
  std::int32_t SimultaneousPings;
  std::int32_t RequestSpacing;
};

class OptionValues : public SettingsFile, public testing::WithParamInterface<TOptionReadCase> {};

TEST_P(OptionValues, ReadAsMiscIsReadThenClamped) {
  const TSettings& settings = LoadFrom(WithOptions(GetParam().Options));
  EXPECT_EQ(settings.Options.SimultaneousPings(), GetParam().SimultaneousPings);
  EXPECT_EQ(settings.Options.RequestSpacing(), GetParam().RequestSpacing);
}

// Unlike the timeout in Misc, a missing element and an empty one give the same defaults, 1 and
// 1000. The ranges are 1 to 1024 and 0 to 1000000, so 5000 becomes 1024 and -5 becomes 0. $40 is 4
// * 16 = 64. Of two equal elements the first counts, and loose text inside Options is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionValues,
    testing::Values(TOptionReadCase{"", 1, 1000}, TOptionReadCase{"<Options/>", 1, 1000},
                    TOptionReadCase{"<Options><SimultaneousPings>256</SimultaneousPings></Options>", 256, 1000},
                    TOptionReadCase{"<Options><SimultaneousPings>0</SimultaneousPings></Options>", 1, 1000},
                    TOptionReadCase{"<Options><SimultaneousPings>5000</SimultaneousPings></Options>", 1024, 1000},
                    TOptionReadCase{"<Options><SimultaneousPings>$40</SimultaneousPings></Options>", 64, 1000},
                    TOptionReadCase{"<Options><SimultaneousPings>many</SimultaneousPings></Options>", 1, 1000},
                    TOptionReadCase{"<Options><SimultaneousPings><x/></SimultaneousPings></Options>", 1, 1000},
                    TOptionReadCase{"<Options><RequestSpacing>-5</RequestSpacing></Options>", 1, 0},
                    TOptionReadCase{"<Options><RequestSpacing>2000000</RequestSpacing></Options>", 1, 1000000},
                    TOptionReadCase{"<Options><RequestSpacing>7</RequestSpacing><RequestSpacing>9</RequestSpacing></Options>", 1, 7},
                    TOptionReadCase{"<Options>8</Options>", 1, 1000}));

TEST_F(SettingsFile, OptionsOfANewerVersionSurviveASaveAfterTheKnownOnes) {
  // The unknown Future element stands before the known one here and after it in the saved file:
  // known options come first, then the unknown ones in the order they were read, with attributes,
  // children and escaped text intact.
  LoadFrom(WithOptions("<Options><Future Level=\"2\"><Part>a&amp;b</Part></Future>"
                       "<SimultaneousPings>8</SimultaneousPings><Later>x</Later></Options>"));
  fSettings->Save();
  EXPECT_EQ(OptionsElementOf(Read(fPath)).toStdString(),
            "  <Options>\n"
            "    <SimultaneousPings>8</SimultaneousPings>\n"
            "    <Future Level=\"2\">\n"
            "      <Part>a&amp;b</Part>\n"
            "    </Future>\n"
            "    <Later>x</Later>\n"
            "  </Options>\n");

  // Kept even when every known option is at its default.
  fSettings->Options.SetSimultaneousPings(1);
  fSettings->Save();
  // Going back to the default drops the known option, but the element has to stay for the sake of
  // the unknown ones.
  EXPECT_TRUE(Read(fPath).contains("<Later>x</Later>"));
}

TEST_F(SettingsFile, HistoryOptionsFollowTheProbersInTheirOrderAndReadBackClamped) {
  TSettings settings(&fStatus);
  settings.FileName = fPath;
  TOptions& options = settings.Options;
  // The values set here differ from the defaults, because an option at its default would not
  // appear in the file at all.
  options.SetSimultaneousPings(4);
  options.SetInt(opDownAfter, 5);
  options.SetInt(opUpAfter, 2);
  options.SetBool(opRecordHistory, false);
  options.SetInt(opKeepRawHours, 48);
  options.SetInt(opKeepMinuteDays, 7);
  options.SetInt(opKeepHourYears, 1);
  options.SetColumns(QStringLiteral("Latency,History"));
  settings.Save();
  const QByteArray element = OptionsElementOf(Read(fPath));
  const char* const order[] = {"SimultaneousPings", "DownAfter", "UpAfter", "RecordHistory", "KeepRawHours",
                               "KeepMinuteDays", "KeepHourYears", "Columns"};
  qsizetype last = -1;
  for (const char* name : order) {
    // Searching for the whole opening tag keeps one name from matching inside another. A missing
    // tag gives -1, which is not greater than the last position, so the loop checks presence as
    // well as order.
    const qsizetype at = element.indexOf(QByteArray("<") + name + ">");
    EXPECT_GT(at, last) << name;
    last = at;
  }
  EXPECT_TRUE(element.contains("<Columns>Latency,History</Columns>"));

  // The file is read into memory before LoadFrom overwrites it with the same bytes.
  const TSettings& back = LoadFrom(Read(fPath));
  EXPECT_EQ(back.Options.DownAfter(), 5);
  EXPECT_EQ(back.Options.UpAfter(), 2);
  EXPECT_FALSE(back.Options.RecordHistory());
  EXPECT_EQ(back.Options.KeepRawHours(), 48);
  EXPECT_EQ(back.Options.KeepMinuteDays(), 7);
  EXPECT_EQ(back.Options.KeepHourYears(), 1);
  EXPECT_EQ(back.Options.Columns(), QStringLiteral("Latency,History"));

  // Loading again destroys the object behind the earlier reference, so that one must not be used
  // below this point.
  const TSettings& clamped = LoadFrom(WithOptions(
      "<Options><DownAfter>0</DownAfter><UpAfter>5000</UpAfter><KeepHourYears>1000</KeepHourYears></Options>"));
  EXPECT_EQ(clamped.Options.DownAfter(), 1);
  // Each value is pulled to the nearer end of its range: 0 up to 1, 5000 down to 1000, and 1000
  // years down to 100.
  EXPECT_EQ(clamped.Options.UpAfter(), 1000);
  EXPECT_EQ(clamped.Options.KeepHourYears(), 100);
  EXPECT_TRUE(clamped.Options.RecordHistory());
  // Back at the default of 24 and not the 48 from before: the load works on a new settings object.
  EXPECT_EQ(clamped.Options.KeepRawHours(), 24);
}

TEST_F(SettingsFile, AlertAndMetricsOptionsFollowTheHistorysInTheirOrderAndReadBackClamped) {
  TSettings settings(&fStatus);
  settings.FileName = fPath;
  TOptions& options = settings.Options;
  // The last of the history options, written so that the check below can show that the alert
  // options come after it.
  options.SetColumns(QStringLiteral("Loss"));
  options.SetBool(opNotify, true);
  options.SetBool(opTrayIcon, true);
  options.SetText(opAlertCommand, QStringLiteral("/usr/local/bin/page-me \"on call\""));
  options.SetInt(opFlapChanges, 8);
  options.SetInt(opSlowAboveMs, 250);
  options.SetText(opMetricsListen, QStringLiteral("127.0.0.1:29427"));
  settings.Save();
  const QByteArray element = OptionsElementOf(Read(fPath));
  const char* const order[] = {"Columns", "Notify", "TrayIcon", "AlertCommand", "FlapChanges", "SlowAboveMs",
                               "MetricsListen"};
  qsizetype last = -1;
  for (const char* name : order) {
    const qsizetype at = element.indexOf(QByteArray("<") + name + ">");
    EXPECT_GT(at, last) << name;
    last = at;
  }

  const TSettings& back = LoadFrom(Read(fPath));
  EXPECT_TRUE(back.Options.Notify());
  EXPECT_TRUE(back.Options.TrayIcon());
  // The quotation marks are part of the command and have to come back exactly, since they hold an
  // argument with a blank together.
  EXPECT_EQ(back.Options.AlertCommand(), QStringLiteral("/usr/local/bin/page-me \"on call\""));
  EXPECT_EQ(back.Options.FlapChanges(), 8);
  EXPECT_EQ(back.Options.SlowAboveMs(), 250);
  EXPECT_EQ(back.Options.MetricsListen(), QStringLiteral("127.0.0.1:29427"));

  const TSettings& clamped =
      LoadFrom(WithOptions("<Options><FlapChanges>0</FlapChanges><SlowAboveMs>999999</SlowAboveMs></Options>"));
  EXPECT_EQ(clamped.Options.FlapChanges(), 1);
  // 999999 is cut to the upper limit of 60000, while 0 flap changes was raised to 1.
  EXPECT_EQ(clamped.Options.SlowAboveMs(), 60000);
  // Notifications and the tray icon are off unless the file turns them on.
  EXPECT_FALSE(clamped.Options.Notify());
  EXPECT_FALSE(clamped.Options.TrayIcon());
}
