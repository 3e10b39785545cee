/*
 * Turns the arguments into one TCommandLine in a single pass from left to right. The program's own
 * options are stored, Qt's are recognised only to be stepped over, and the first argument that
 * fits neither ends the pass with Mode Error. Rules that concern several options are checked after
 * the loop, so their order does not matter. Nothing is printed here: the caller acts on the mode.
 */
#include "uCommandLine.h"

#include <array>
#include <string_view>

namespace {

// Qt's own options that take a value, in QGuiApplication, QApplication and QCoreApplication.
constexpr std::array<std::u16string_view, 14> QtValueOptions{
    u"platform", u"platformpluginpath", u"platformtheme", u"plugin", u"qmljsdebugger",
    u"qwindowgeometry", u"geometry", u"qwindowicon", u"qwindowtitle", u"title",
    u"display", u"style", u"stylesheet", u"session"};
// And those that stand alone.
constexpr std::array<std::u16string_view, 6> QtFlagOptions{u"reverse", u"widgetcount", u"nograb", u"dograb",
                                                           u"sync", u"testability"};

// Compares whole names and minds the case, so "-Style" is not found.
template <std::size_t N>
bool IsOneOf(const QString& AName, const std::array<std::u16string_view, N>& ANames) {
  for (std::u16string_view name : ANames)
    if (QStringView(AName) == QStringView(name.data(), static_cast<qsizetype>(name.size()))) return true;
  return false;
}

// "-platform" and "--platform" alike (Qt takes both); "-platform=x" is not Qt's syntax.
QString QtOptionName(const QString& AArgument) {
  // A word without a dash gives an empty name, which is in neither list, so ParseCommandLine
  // reports it as unknown.
  if (!AArgument.startsWith(u'-')) return {};
  return AArgument.mid(AArgument.startsWith(QStringLiteral("--")) ? 2 : 1);
}

TCommandLine Failure(const QString& AReason) {
  TCommandLine line;
  line.Mode = TRunMode::Error;
  line.Error = AReason;
  return line;
}

}  // namespace

TCommandLine ParseCommandLine(const QStringList& AArguments) {
  TCommandLine line;
  bool headless = false;
  bool settingsGiven = false;
  bool listenGiven = false;
  for (qsizetype i = 0; i < AArguments.size(); ++i) {
    const QString& argument = AArguments[i];
    const bool hasNext = i + 1 < AArguments.size();
    // Returns at once, so what follows is not checked: "--help --bogus" shows the help, while
    // "--bogus --help" is an error. Right after "--settings", though, "--help" is taken as the
    // file's name.
    if (argument == u"--help" || argument == u"-h") return TCommandLine{TRunMode::Help, {}, {}, {}};
    if (argument == u"--version") return TCommandLine{TRunMode::Version, {}, {}, {}};
    if (argument == u"--headless") {
      headless = true;
    } else if (argument == u"--settings" || argument.startsWith(QStringLiteral("--settings="))) {
      const bool inline_ = argument.contains(u'=');
      if (!inline_ && !hasNext) return Failure(QStringLiteral("--settings needs a file"));
      // Section 1 runs from the first "=" to the end, so "--settings=a=b" names the file "a=b".
      // The separate form moves i on, which the hasNext check above keeps inside the list.
      line.SettingsFile = inline_ ? argument.section(u'=', 1) : AArguments[++i];
      // "--settings=" must fail here, because an empty SettingsFile means the window's file to the
      // rest of the program.
      if (line.SettingsFile.isEmpty()) return Failure(QStringLiteral("--settings needs a file"));
      settingsGiven = true;
    } else if (argument == u"--listen" || argument.startsWith(QStringLiteral("--listen="))) {
      const bool inline_ = argument.contains(u'=');
      if (!inline_ && !hasNext) return Failure(QStringLiteral("--listen needs ADDRESS:PORT"));
      QString error;
      // Given twice, the last address wins, but each one has to parse.
      const auto address = ParseListenAddress(inline_ ? argument.section(u'=', 1) : AArguments[++i], error);
      if (!address) return Failure(QStringLiteral("--listen: %1").arg(error));
      line.Listen = *address;
      listenGiven = true;
    } else if (IsOneOf(QtOptionName(argument), QtValueOptions)) {
      // The value is skipped unread, or "fusion" in "-style fusion" would come round as an unknown
      // argument.
      if (!hasNext) return Failure(QStringLiteral("%1 needs a value").arg(argument));
      ++i;  // Qt reads it
    } else if (IsOneOf(QtOptionName(argument), QtFlagOptions)) {
      // Qt reads it
    } else {
      return Failure(QStringLiteral("unknown argument '%1'").arg(argument));
    }
  }
  // After the loop, so that "--settings FILE --headless" is as good as the other order.
  if (!headless && (settingsGiven || listenGiven))
    return Failure(QStringLiteral("--settings and --listen go with --headless"));
  line.Mode = headless ? TRunMode::Headless : TRunMode::Window;
  return line;
}

// The first arg() fills all three %1 places with the program's name, the second fills %2 with the
// port.
QString UsageText(const QString& AProgram) {
  return QStringLiteral(
             "Usage: %1 [Qt options]\n"
             "       %1 --headless [--settings FILE] [--listen ADDRESS:PORT]\n"
             "       %1 --help | --version\n"
             "\n"
             "Without options the window starts.\n"
             "  --headless          scan without a window and serve Prometheus metrics\n"
             "  --settings FILE     the settings file to read (default: the window's);\n"
             "                      never written; SIGHUP reads it again\n"
             "  --listen ADDR:PORT  where /metrics is served (default 127.0.0.1:%2);\n"
             "                      an IPv4 address or a bracketed IPv6 one: [::1]:PORT;\n"
             "                      [::]:PORT serves IPv4 clients too\n"
             "  --help              this text\n"
             "  --version           the version\n")
      .arg(AProgram)
      .arg(DefaultMetricsPort);
}

// Both macros must be string literals: the compiler joins them with the neighbouring ones into
// one.
QString VersionText() { return QStringLiteral(OSTAVEL_PRODUCT " " OSTAVEL_VERSION "\n"); }
