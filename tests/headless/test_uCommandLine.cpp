// The command line decides between the window, the headless monitor and the short answers;
// Qt's own options pass, anything unknown is an error (exit 2 with the usage).
#include <gtest/gtest.h>

#include <QStringList>

#include "uCommandLine.h"
#include "uListenAddress.h"

namespace {

// Runs a table of argument lists through ParseCommandLine and checks the mode, settings file and
// listen address that come back, one generated test per row. Two plain tests then check which of
// two conflicting arguments wins and what the usage and version texts contain. The lists hold no
// program name, only the arguments after it.
struct TLineCase {
  const char* Title;
  QStringList Arguments;
  TRunMode Mode;
  // Empty where no file was given; QString compares null and empty as equal, so the parser may
  // leave either.
  QString SettingsFile;
  QString Listen;  // as ToString writes it
};

class CommandLine : public testing::TestWithParam<TLineCase> {};

TEST_P(CommandLine, ModeAndValues) {
  const TLineCase& c = GetParam();
  const TCommandLine line = ParseCommandLine(c.Arguments);
  EXPECT_EQ(line.Mode, c.Mode) << c.Title << ": " << line.Error.toStdString();
  // The wording of the error is left open. The return matters: error rows carry an empty Listen,
  // which need not match what the parser left there.
  if (c.Mode == TRunMode::Error) {
    EXPECT_FALSE(line.Error.isEmpty()) << c.Title;
    return;
  }
  EXPECT_EQ(line.SettingsFile, c.SettingsFile) << c.Title;
  EXPECT_EQ(line.Listen.ToString(), c.Listen) << c.Title;
}

// Rows without --listen expect this address in window, help and version mode too, so Listen has to
// be filled even when nothing asked for it.
const QString kDefault = QStringLiteral("127.0.0.1:29427");

// Port 0 passes and 65536, one past the 16-bit limit, does not; +80 is refused though a plain
// number conversion would take the sign. Tests are named by position, as titles hold spaces and
// dashes that GoogleTest forbids in names: case3 is "headless alone", and a row inserted above it
// renumbers it.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    testing::Values(
        TLineCase{"nothing: the window", {}, TRunMode::Window, {}, kDefault},
        TLineCase{"Qt's options reach Qt", {"-platform", "offscreen", "-style", "fusion", "-reverse"},
                  TRunMode::Window, {}, kDefault},
        TLineCase{"Qt's options with two dashes", {"--platform", "offscreen"}, TRunMode::Window, {}, kDefault},
        TLineCase{"headless alone", {"--headless"}, TRunMode::Headless, {}, kDefault},
        TLineCase{"headless with both", {"--headless", "--settings", "/etc/x.xml", "--listen", "0.0.0.0:9"},
                  TRunMode::Headless, "/etc/x.xml", "0.0.0.0:9"},
        TLineCase{"options before --headless, = forms", {"--listen=[::1]:0", "--settings=a b.xml", "--headless"},
                  TRunMode::Headless, "a b.xml", "[::1]:0"},
        TLineCase{"a Qt option among ours", {"--headless", "-platform", "offscreen"}, TRunMode::Headless, {},
                  kDefault},
        TLineCase{"help", {"--help"}, TRunMode::Help, {}, kDefault},
        TLineCase{"-h", {"-h"}, TRunMode::Help, {}, kDefault},
        TLineCase{"version", {"--version"}, TRunMode::Version, {}, kDefault},
        TLineCase{"unknown option", {"--bogus"}, TRunMode::Error, {}, {}},
        TLineCase{"unknown single dash", {"-x"}, TRunMode::Error, {}, {}},
        TLineCase{"stray word", {"file.xml"}, TRunMode::Error, {}, {}},
        TLineCase{"Qt option without its value", {"-platform"}, TRunMode::Error, {}, {}},
        TLineCase{"--settings without a file", {"--headless", "--settings"}, TRunMode::Error, {}, {}},
        TLineCase{"--settings= empty", {"--headless", "--settings="}, TRunMode::Error, {}, {}},
        TLineCase{"--listen without headless", {"--listen", "127.0.0.1:1"}, TRunMode::Error, {}, {}},
        TLineCase{"--settings without headless", {"--settings", "x"}, TRunMode::Error, {}, {}},
        TLineCase{"--listen with a name", {"--headless", "--listen", "localhost:1"}, TRunMode::Error, {}, {}},
        TLineCase{"--listen without a port", {"--headless", "--listen", "127.0.0.1"}, TRunMode::Error, {}, {}},
        TLineCase{"--listen port too large", {"--headless", "--listen", "127.0.0.1:65536"}, TRunMode::Error, {},
                  {}},
        TLineCase{"--listen IPv6 unbracketed", {"--headless", "--listen", "::1:80"}, TRunMode::Error, {}, {}},
        TLineCase{"--listen port not a number", {"--headless", "--listen", "127.0.0.1:+80"}, TRunMode::Error,
                  {}, {}}),
    [](const testing::TestParamInfo<TLineCase>& AInfo) { return "case" + std::to_string(AInfo.index); });

// Help before an unknown argument still answers; an unknown one before help is the error.
TEST(CommandLineOrder, FirstDecisiveArgumentWins) {
  EXPECT_EQ(ParseCommandLine({"--help", "--bogus"}).Mode, TRunMode::Help);
  EXPECT_EQ(ParseCommandLine({"--bogus", "--help"}).Mode, TRunMode::Error);
}

// 29427 is the port in kDefault, so a changed default needs the usage text and both tests changed
// together.
TEST(CommandLineTexts, UsageNamesEveryOptionAndThePort) {
  const QString usage = UsageText("ostavel");
  for (const char* word : {"--headless", "--settings", "--listen", "--help", "--version", "29427"})
    EXPECT_TRUE(usage.contains(QString::fromLatin1(word))) << word;
  // The trailing space lets any version number follow.
  EXPECT_TRUE(VersionText().startsWith("Ostavel ")) << VersionText().toStdString();
}

}  // namespace
