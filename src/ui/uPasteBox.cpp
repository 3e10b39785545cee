#include "uPasteBox.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "uAddressLines.h"

TPasteBox::TPasteBox(QWidget* AParent) : QPlainTextEdit(AParent) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setTabChangesFocus(true);  // a list has no use for tabs; Tab goes on to Preview
}

void TPasteBox::insertFromMimeData(const QMimeData* ASource) {
  if (!ASource->hasText()) return QPlainTextEdit::insertFromMimeData(ASource);
  const QString text = ASource->text();
  const QTextCursor cursor = textCursor();
  const qsizetype kept = document()->characterCount() - 1 - (cursor.selectionEnd() - cursor.selectionStart());
  const qsizetype length = kept + text.size();
  if (length <= MaxPasteLength) return QPlainTextEdit::insertFromMimeData(ASource);
  // The line of the pasted text on which the bound is passed, counted in the whole text.
  const qsizetype room = std::max<qsizetype>(0, MaxPasteLength - kept);
  const auto line = document()->findBlock(cursor.selectionStart()).blockNumber() + 1 + text.left(room).count(u'\n');
  emit PasteRefused(PasteLengthRefusal(length, static_cast<std::int32_t>(line)));
}
