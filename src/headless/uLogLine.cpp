/*
 * Makes outside text fit for one field of one log line. LogEscaped goes through the UTF-16 units
 * once; LogJoined first folds several lines into one and then escapes the result.
 */
#include "uLogLine.h"

#include <QRegularExpression>

namespace {

QString Hex(char16_t AUnit, int ADigits) { return QStringLiteral("%1").arg(int(AUnit), ADigits, 16, QChar(u'0')); }

bool IsC1OrSeparator(char16_t AUnit) { return (AUnit >= 0x80 && AUnit <= 0x9F) || AUnit == 0x2028 || AUnit == 0x2029; }

}  // namespace

QString LogEscaped(const QString& AText) {
  QString result;
  result.reserve(AText.size());
  for (const QChar c : AText) {
    const char16_t unit = c.unicode();
    switch (unit) {
      // The backslash is escaped too, so that a typed "\n" stays distinct from a real line feed.
      case u'\\': result += QStringLiteral("\\\\"); continue;
      case u'\n': result += QStringLiteral("\\n"); continue;
      case u'\r': result += QStringLiteral("\\r"); continue;
      case u'\t': result += QStringLiteral("\\t"); continue;
      default: break;
    }
    if (unit < 0x20 || unit == 0x7F)
      result += QStringLiteral("\\x") + Hex(unit, 2);
    else if (IsC1OrSeparator(unit))
      result += QStringLiteral("\\u") + Hex(unit, 4);
    else
      result += c;
  }
  return result;
}

QString LogJoined(const QString& AText) {
  static const QRegularExpression LineBreak(QStringLiteral("\r\n|\n|\r"));
  QStringList lines;
  for (const QString& line : AText.split(LineBreak)) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) lines.append(trimmed);
  }
  // Escaped last: done before the split, line breaks would already be "\n" texts and nothing would
  // be joined.
  return LogEscaped(lines.join(u' '));
}
