// What the headless monitor writes of outside texts: nothing in a name or an error text can
// end a line, add a tab-separated field or reach the terminal as a control.
#include <gtest/gtest.h>

#include <QString>

#include "uLogLine.h"

namespace {

// Feeds texts with control characters to LogEscaped and LogJoined and compares the results as
// UTF-8. LogEscaped writes a line break as a visible escape, while LogJoined turns it into a space
// and escapes the other controls.
struct TEscapeCase {
  const char* Title;
  QString Text;
  const char* Written;
};

TEST(LogLine, EscapesEveryControlAndTheBackslash) {
  const TEscapeCase cases[] = {
      {"plain", QStringLiteral("Gateway 10.0.0.1"), "Gateway 10.0.0.1"},
      {"line feed", QStringLiteral("a\nb"), "a\\nb"},
      {"carriage return", QStringLiteral("a\rb"), "a\\rb"},
      {"tab, the field separator", QStringLiteral("a\tb"), "a\\tb"},
      {"escape sequence", QStringLiteral("\x1b[31mred"), "\\x1b[31mred"},
      {"nul and bell", QString(QChar(0)) + QStringLiteral("\a"), "\\x00\\x07"},
      {"unit separator", QStringLiteral("\x1f"), "\\x1f"},
      {"delete", QStringLiteral("\x7f"), "\\x7f"},
      {"backslash, so that an escape is never ambiguous", QStringLiteral("a\\nb"), "a\\\\nb"},
      {"next line (C1)", QString(QChar(0x85)), "\\u0085"},
      {"control sequence introducer (C1)", QString(QChar(0x9b)), "\\u009b"},
      {"line separator", QString(QChar(0x2028)), "\\u2028"},
      {"paragraph separator", QString(QChar(0x2029)), "\\u2029"},
      {"other letters stay", QString::fromUtf8("Caf\u00e9 \u4e2d \u00a0"), "Caf\u00e9 \u4e2d \u00a0"},
  };
  for (const TEscapeCase& c : cases) EXPECT_EQ(LogEscaped(c.Text).toStdString(), c.Written) << c.Title;
}

TEST(LogLine, JoinsTheLinesOfATextAndEscapesWhatIsLeft) {
  // The break and the indent after "Line: 5" shrink to one space, and trailing breaks leave none.
  // The literal is split after \x1b because the b that follows would be read as a further hex
  // digit.
  const TEscapeCase cases[] = {
      {"a parse error and its place", QStringLiteral("Premature end of document.\nLine: 5\n    <PingTimeout>20"),
       "Premature end of document. Line: 5 <PingTimeout>20"},
      {"line ends of every kind, empty lines dropped", QStringLiteral("one\r\n\r\ntwo\rthree\n\n"), "one two three"},
      {"one line stays", QStringLiteral("History is not recorded"), "History is not recorded"},
      {"tabs inside a line", QStringLiteral("a\tb\nc"), "a\\tb c"},
      {"controls inside a line", QStringLiteral("a\x1b" "b\nc"), "a\\x1bb c"},
  };
  for (const TEscapeCase& c : cases) EXPECT_EQ(LogJoined(c.Text).toStdString(), c.Written) << c.Title;
}

}  // namespace
