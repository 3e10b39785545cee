/*
 * Converts XML bytes into an owned tree of TXMLNode objects and back into UTF-8 bytes. Parse
 * checks the size, decodes the bytes to text, lets TPreScan reject costly constructs, and only
 * then feeds QXmlStreamReader, whose tokens are hung under a stack of open elements. Serialize
 * walks the tree through WriteNode and makes its own indentation, because Parse drops text that is
 * only whitespace. Names are checked when a node or attribute is added by hand, and characters
 * when they are written. Input that cannot be parsed raises EXMLParseError with its line and an
 * excerpt; misuse of a node raises EXMLError.
 */
#include "uXMLDocument.h"

#include <QStringConverter>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

constexpr qsizetype SrcTextLength = 40;

std::string ToStd(const QString& Text) { return Text.toStdString(); }

QString ParseMessage(const QString& AReason, std::int64_t ALine, const QString& ASrcText) {
  return AReason + u'\n' + QStringLiteral("Line: ") + QString::number(ALine) + u'\n' + ASrcText;
}

// --- names -----------------------------------------------------------------------------

bool IsNameStartChar(char32_t c) {
  // The gaps are deliberate parts of the XML name rule: 0xD7 and 0xF7 (the multiplication and
  // division signs) and 0x37E are no letters. Surrogates lie between 0xD7FF and 0xF900, so an
  // unpaired one fails here. The colon counts as a letter, so a prefixed name such as "a:b" is one
  // name.
  return c == U':' || (c >= U'A' && c <= U'Z') || c == U'_' || (c >= U'a' && c <= U'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  // Digits, "-" and "." may follow but not begin a name: "a-1" passes, "1a" does not.
  return IsNameStartChar(c) || c == U'-' || c == U'.' || (c >= U'0' && c <= U'9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// --- characters XML can carry ----------------------------------------------------------

bool IsXMLChar(char32_t c) {
  // Tab, line feed and carriage return are the only control characters below 0x20 let through.
  // Surrogates, 0xFFFE and 0xFFFF are left out as well.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Walks Text by code point; Visit(codePoint, firstUnit, unitCount) returns false to stop.
// An unpaired surrogate is reported as itself (never a valid XML character).
template <typename TVisit>
bool ForEachCodePoint(QStringView Text, TVisit Visit) {
  const qsizetype n = Text.size();
  for (qsizetype i = 0; i < n;) {
    const char16_t unit = Text[i].unicode();
    // The units D83D DE00 are visited once as U+1F600 with a count of 2. The test of i + 1 comes
    // first so that a high surrogate at the very end does not read past the text.
    if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(Text[i + 1].unicode())) {
      if (!Visit(QChar::surrogateToUcs4(unit, Text[i + 1].unicode()), i, 2)) return false;
      i += 2;
    } else {
      if (!Visit(char32_t(unit), i, 1)) return false;
      ++i;
    }
  }
  // Empty text also gives true, without a visit, so a caller for whom empty is wrong has to test
  // for it.
  return true;
}

// Text with every character that XML cannot carry replaced by U+FFFD, so that what is
// written can always be read back.
QString XMLSafe(const QString& Text) {
  // A first pass that only looks: text that needs no change is returned as the same shared string,
  // with nothing allocated.
  const bool clean = ForEachCodePoint(Text, [](char32_t c, qsizetype, qsizetype) { return IsXMLChar(c); });
  if (clean) return Text;
  QString result;
  result.reserve(Text.size());
  // Valid characters are copied as their original units, which keeps surrogate pairs whole; a lone
  // surrogate becomes one U+FFFD.
  ForEachCodePoint(Text, [&](char32_t c, qsizetype first, qsizetype count) {
    if (IsXMLChar(c))
      result.append(QStringView(Text).mid(first, count));
    else
      result.append(QChar::ReplacementCharacter);
    return true;
  });
  return result;
}

// --- writing ---------------------------------------------------------------------------

bool IsBlockNode(const TXMLNode& Node) {
  // Text, CDATA and entity references are left out because whitespace written next to them would
  // become part of the element's value.
  return Node.NodeType() == TXMLNodeType::Element || Node.NodeType() == TXMLNodeType::Comment ||
         Node.NodeType() == TXMLNodeType::ProcessingInstruction;
}

QString LineStart(int Depth) { return u'\n' + QString(Depth * 2, u' '); }

// Calls itself once per level of nesting. Attributes have to be written straight after the start
// tag, before any content closes it.
void WriteNode(QXmlStreamWriter& Writer, const TXMLNode& Node, int Depth) {
  switch (Node.NodeType()) {
    case TXMLNodeType::Element: {
      Writer.writeStartElement(Node.NodeName());
      for (const TXMLAttribute& attribute : Node.Attributes())
        Writer.writeAttribute(attribute.first, XMLSafe(attribute.second));
      // One inline child turns indentation off for the whole element: "a<b/>c" is written without
      // added whitespace, while an element holding only elements gets one child per line.
      bool allBlocks = true;
      for (std::int32_t i = 0; i < Node.ChildCount(); ++i) allBlocks = allBlocks && IsBlockNode(*Node.Child(i));
      // Indentation only where it cannot change a value: between elements, never in text.
      for (std::int32_t i = 0; i < Node.ChildCount(); ++i) {
        if (allBlocks) Writer.writeCharacters(LineStart(Depth + 1));
        WriteNode(Writer, *Node.Child(i), Depth + 1);
      }
      // Puts the end tag on its own line at the element's own depth. The count is tested because
      // allBlocks is also true for an element without children, which must stay empty.
      if (allBlocks && Node.ChildCount() > 0) Writer.writeCharacters(LineStart(Depth));
      Writer.writeEndElement();
      break;
    }
    case TXMLNodeType::Text:
      Writer.writeCharacters(XMLSafe(Node.NodeValue()));
      break;
    case TXMLNodeType::CData:
      Writer.writeCDATA(XMLSafe(Node.NodeValue()));
      break;
    case TXMLNodeType::Comment:
      Writer.writeComment(XMLSafe(Node.NodeValue()));
      break;
    case TXMLNodeType::ProcessingInstruction:
      Writer.writeProcessingInstruction(Node.NodeName(), XMLSafe(Node.NodeValue()));
      break;
    case TXMLNodeType::EntityReference:
      Writer.writeEntityReference(Node.NodeName());
      break;
  }
}

// --- reading ---------------------------------------------------------------------------

// The first 40 characters of line ALine (counted from 1) of AText.
QString SourceLine(QStringView AText, std::int64_t ALine) {
  qsizetype start = 0;
  for (std::int64_t line = 1; line < ALine; ++line) {
    const qsizetype lf = AText.indexOf(u'\n', start);
    if (lf < 0) return QString();
    start = lf + 1;
  }
  qsizetype end = AText.indexOf(u'\n', start);
  if (end < 0) end = AText.size();
  // Drops the carriage return of a CRLF ending; end > start keeps an empty first line from reading
  // index -1.
  if (end > start && AText[end - 1] == u'\r') --end;
  return AText.mid(start, std::min(end - start, SrcTextLength)).toString();
}

// ALine must have been counted in AText itself, or the excerpt shows another line. The line is
// searched for only here, so parsing that succeeds pays nothing for it.
[[noreturn]] void FailAt(const QString& AReason, std::int64_t ALine, QStringView AText) {
  throw EXMLParseError(AReason, ALine, SourceLine(AText, ALine));
}

// Offset of the first byte that is not part of well-formed UTF-8, or -1.
qsizetype FirstInvalidUtf8(QByteArrayView AData) {
  // Read as unsigned, since plain char may be signed and bytes from 0x80 up would then compare as
  // negative.
  const auto* bytes = reinterpret_cast<const unsigned char*>(AData.data());
  const qsizetype n = AData.size();
  for (qsizetype i = 0; i < n;) {
    const unsigned char b = bytes[i];
    qsizetype length = 0;
    // The smallest code point that needs a sequence of this length, used below to refuse overlong
    // forms.
    char32_t min = 0;
    char32_t c = 0;
    if (b < 0x80) { ++i; continue; }
    // The lead byte gives the length and the top bits. For E2 82 AC, c starts as 2, becomes 0x82
    // and then 0x20AC. A stray continuation byte, or a lead byte of 0xF8 or more, matches no
    // branch and is reported at once.
    if ((b & 0xE0) == 0xC0) { length = 2; min = 0x80; c = b & 0x1F; }
    else if ((b & 0xF0) == 0xE0) { length = 3; min = 0x800; c = b & 0x0F; }
    else if ((b & 0xF8) == 0xF0) { length = 4; min = 0x10000; c = b & 0x07; }
    else return i;
    // A sequence cut off by the end of the data is reported at its lead byte, before the loop
    // could read past the end.
    if (i + length > n) return i;
    for (qsizetype k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
      c = (c << 6) | (bytes[i + k] & 0x3F);
    }
    // C0 AF decodes to 0x2F, below the minimum 0x80 for two bytes, so it is refused as overlong.
    // Surrogates and values above 0x10FFFF are no characters in UTF-8 either.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return i;
    i += length;
  }
  return -1;
}

// The encoding named in the XML declaration, or an empty text.
QByteArray DeclaredEncoding(const QByteArray& AData) {
  // Searches raw bytes, so it can only find a declaration whose encoding writes these characters
  // as ASCII does.
  if (!AData.startsWith("<?xml")) return QByteArray();
  const qsizetype end = AData.indexOf("?>");
  // Without a closing "?>" the search stops after 200 bytes instead of running through the whole
  // file.
  const QByteArray declaration = AData.left(end < 0 ? std::min<qsizetype>(AData.size(), 200) : end);
  const qsizetype at = declaration.indexOf("encoding");
  if (at < 0) return QByteArray();
  // Skips the 8 letters of "encoding", then the equals sign and whitespace around it.
  qsizetype i = at + 8;
  while (i < declaration.size() && (declaration[i] == ' ' || declaration[i] == '=' || declaration[i] == '\t' ||
                                    declaration[i] == '\r' || declaration[i] == '\n'))
    ++i;
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return QByteArray();
  // The value ends at the same kind of quote that opened it; one that is never closed counts as no
  // declaration.
  const qsizetype close = declaration.indexOf(declaration[i], i + 1);
  return close < 0 ? QByteArray() : declaration.mid(i + 1, close - i - 1);
}

// The document as text: a byte-order mark decides the encoding, else the declaration,
// else UTF-8. Malformed bytes are a parse error, as they are for any XML parser.
QString DecodeDocument(const QByteArray& AData) {
  // Given the expected first character, Qt also recognises UTF-16 and UTF-32 without a byte-order
  // mark by how "<" is laid out. Whatever it finds overrides the declaration.
  std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(AData, u'<');
  QByteArray name;
  if (!encoding) {
    name = DeclaredEncoding(AData);
    if (name.isEmpty() || name.compare("UTF-8", Qt::CaseInsensitive) == 0) encoding = QStringConverter::Utf8;
  }
  if (encoding == QStringConverter::Utf8) {
    // Checked by hand before decoding because the offset of the bad byte yields its line; the
    // decoder's own error flag gives no position.
    const qsizetype bad = FirstInvalidUtf8(AData);
    if (bad >= 0) {
      const QString before = QString::fromUtf8(AData.left(bad));
      const std::int64_t line = before.count(u'\n') + 1;
      FailAt(QStringLiteral("Encountered incorrectly encoded content."), line, QString::fromUtf8(AData));
    }
  }
  // With no encoding set, name cannot be empty here, since an empty name has already selected
  // UTF-8.
  QStringDecoder decoder = encoding ? QStringDecoder(*encoding) : QStringDecoder(name.constData());
  if (!decoder.isValid())
    FailAt(QStringLiteral("The encoding %1 is not supported.").arg(QString::fromLatin1(name)), 1,
           QString::fromLatin1(AData.left(200)));
  // The conversion runs when the result is stored in the QString, so hasError means something only
  // after this line.
  QString text = decoder.decode(AData);
  if (decoder.hasError()) FailAt(QStringLiteral("Encountered incorrectly encoded content."), 1, text);
  // The parser accepts an XML declaration only at the very start, so a mark that is still there
  // has to go.
  if (text.startsWith(QChar::ByteOrderMark)) text.remove(0, 1);
  return text;
}

// Rejects, before the parser sees them, the constructs whose cost does not grow linearly
// with the file: a document type declaration and elements with very many attributes.
class TPreScan {
 public:
  // Keeps only a view and a reference, so the text and the limits must outlive the scan.
  TPreScan(QStringView AText, const TXMLParseLimits& ALimits) : fText(AText), fLimits(ALimits) {}

  // Each branch moves fPos forward and keeps fLine in step. The longer openings are tested before
  // the bare "<!", which would match them too. Malformed markup is passed over, as the reader
  // reports it later.
  void Run() {
    while (fPos < fText.size()) {
      const QChar c = fText[fPos];
      if (c == u'\n') ++fLine;
      if (c != u'<') { ++fPos; continue; }
      const QStringView rest = fText.mid(fPos);
      if (rest.startsWith(u"<!--")) SkipPast(u"-->", 4);
      else if (rest.startsWith(u"<![CDATA[")) SkipPast(u"]]>", 9);
      else if (rest.startsWith(u"<?")) SkipPast(u"?>", 2);
      else if (rest.startsWith(u"<!DOCTYPE")) FailAt(QStringLiteral("A document type declaration is not accepted."), fLine, fText);
      else if (rest.startsWith(u"<!")) fPos += 2;
      else ScanTag();
    }
  }

 private:
  void SkipPast(QStringView AEnd, qsizetype AStartLength) {
    // The search starts behind the opening so that the two cannot share characters: in "<!-->" the
    // dashes of the opening do not also close the comment. With no end found, the rest of the text
    // is skipped.
    const qsizetype end = fText.indexOf(AEnd, fPos + AStartLength);
    const qsizetype stop = end < 0 ? fText.size() : end + AEnd.size();
    fLine += fText.mid(fPos, stop - fPos).count(u'\n');
    fPos = stop;
  }

  void ScanTag() {
    // Kept because a tag can span lines; the error names the line where the element begins.
    const std::int64_t tagLine = fLine;
    std::int32_t attributes = 0;
    // The quote character that is open, or 0 outside a value. Inside one, "=", "<" and ">" are
    // plain text, so a="x=y>z" counts as one attribute.
    char16_t quote = 0;
    for (++fPos; fPos < fText.size(); ++fPos) {
      const char16_t c = fText[fPos].unicode();
      if (c == u'\n') ++fLine;
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == u'"' || c == u'\'') {
        quote = c;
      } else if (c == u'=') {
        // Counts equals signs outside quotes, one per attribute in a well-formed tag. Exactly
        // MaxAttributes pass; one more fails.
        if (++attributes > fLimits.MaxAttributes)
          FailAt(QStringLiteral("An element has more than %1 attributes.").arg(fLimits.MaxAttributes), tagLine, fText);
      } else if (c == u'>') {
        ++fPos;
        return;
      } else if (c == u'<') {
        // Stays on the "<" so that Run examines it as the start of new markup.
        return;
      }
    }
  }

  QStringView fText;
  const TXMLParseLimits& fLimits;
  qsizetype fPos = 0;
  std::int64_t fLine = 1;
};

// Element and attribute names repeat throughout a document; sharing one copy of each saves
// an allocation per name.
class TNameCache {
 public:
  QString Get(QStringView AName) {
    // A linear search, kept cheap by the cap of MaxNames. Once the cache is full, new names still
    // work but get a copy of their own.
    for (const QString& known : fNames)
      if (known == AName) return known;
    QString name = AName.toString();
    if (fNames.size() < MaxNames) fNames.push_back(name);
    return name;
  }

 private:
  static constexpr std::size_t MaxNames = 32;
  std::vector<QString> fNames;
};

// Only XML's four whitespace characters count, so a no-break space is content. Empty text gives
// true.
bool IsXMLWhitespace(QStringView AText) {
  return std::all_of(AText.begin(), AText.end(),
                     [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; });
}

}  // namespace

// --- errors ----------------------------------------------------------------------------

EXMLParseError::EXMLParseError(const QString& AReason, std::int64_t ALine, const QString& ASrcText)
    : EXMLError(ToStd(ParseMessage(AReason, ALine, ASrcText))), FReason(AReason), FLine(ALine), FSrcText(ASrcText) {}

// --- nodes -----------------------------------------------------------------------------

TXMLNode::TXMLNode(TXMLNodeType AType, QString AName, QString AText)
    : FNodeType(AType), FName(std::move(AName)), FText(std::move(AText)) {}

TXMLNode::~TXMLNode() = default;

// The fixed names begin with "#", which no valid element name can, so a comparison with an element
// name never matches a text or comment. Processing instructions give their target.
QString TXMLNode::NodeName() const {
  switch (FNodeType) {
    case TXMLNodeType::Text: return QStringLiteral("#text");
    case TXMLNodeType::CData: return QStringLiteral("#cdata-section");
    case TXMLNodeType::Comment: return QStringLiteral("#comment");
    default: return FName;
  }
}

// AOperation is a phrase that completes the message, such as "read the text of".
void TXMLNode::RequireElement(const char* AOperation) const {
  if (!IsElement()) throw EXMLError(std::string("Cannot ") + AOperation + " a node that is not an element");
}

// The node stays owned by this one; the pointer is good only while the child remains in the tree.
TXMLNode* TXMLNode::Child(std::int32_t Index) const {
  if (Index < 0 || Index >= ChildCount()) throw EXMLError("Child index " + std::to_string(Index) + " out of range");
  return FChildren[static_cast<std::size_t>(Index)].get();
}

// Looks at direct children only and returns the first of several with the same name. A missing
// child is nullptr, not an error, which is how TSettings skips absent sections.
TXMLNode* TXMLNode::FindChild(const QString& Name) const {
  for (const auto& child : FChildren)
    if (child->IsElement() && child->FName == Name) return child.get();
  return nullptr;
}

TXMLNode& TXMLNode::AddChild(const QString& Name) {
  RequireElement("add a child element to");
  if (!IsXMLName(Name)) throw EXMLError("\"" + ToStd(Name) + "\" is not a valid element name");
  return AppendNode(std::make_unique<TXMLNode>(TXMLNodeType::Element, Name));
}

// ANode must not be null, as it is dereferenced at once. The returned reference survives later
// additions because the vector holds pointers and the nodes themselves do not move.
TXMLNode& TXMLNode::AppendNode(std::unique_ptr<TXMLNode> ANode) {
  RequireElement("add a child to");
  FChildren.push_back(std::move(ANode));
  return *FChildren.back();
}

// An element without children reads as empty text. Anything besides a single text or CDATA throws,
// even a text followed by a comment, so that no part of a value is silently lost.
QString TXMLNode::Text() const {
  RequireElement("read the text of");
  if (FChildren.empty()) return QString();
  const TXMLNode& only = *FChildren.front();
  if (FChildren.size() == 1 && (only.FNodeType == TXMLNodeType::Text || only.FNodeType == TXMLNodeType::CData))
    return only.FText;
  throw EXMLError("Element " + ToStd(FName) + " holds more than a single text");
}

// Removes every child, elements included, so pointers to them become invalid.
void TXMLNode::SetText(const QString& Value) {
  RequireElement("set the text of");
  FChildren.clear();
  FChildren.push_back(std::make_unique<TXMLNode>(TXMLNodeType::Text, QString(), Value));
}

bool TXMLNode::HasAttribute(const QString& Name) const {
  RequireElement("look for an attribute of");
  return std::any_of(FAttributes.begin(), FAttributes.end(), [&](const TXMLAttribute& a) { return a.first == Name; });
}

// A missing attribute throws, which keeps it distinct from an empty one; HasAttribute tells
// beforehand.
QString TXMLNode::Attribute(const QString& Name) const {
  RequireElement("read an attribute of");
  for (const TXMLAttribute& attribute : FAttributes)
    if (attribute.first == Name) return attribute.second;
  throw EXMLError("Element " + ToStd(FName) + " has no attribute " + ToStd(Name));
}

void TXMLNode::SetAttribute(const QString& Name, const QString& Value) {
  RequireElement("set an attribute of");
  if (!IsXMLName(Name)) throw EXMLError("\"" + ToStd(Name) + "\" is not a valid attribute name");
  // An existing attribute is changed in place, so names stay unique and keep their order.
  for (TXMLAttribute& attribute : FAttributes)
    if (attribute.first == Name) {
      attribute.second = Value;
      return;
    }
  FAttributes.emplace_back(Name, Value);
}

// --- documents -------------------------------------------------------------------------

TXMLNode& TXMLDocument::AddDocumentElement(const QString& Name) {
  if (!IsXMLName(Name)) throw EXMLError("\"" + ToStd(Name) + "\" is not a valid element name");
  // Destroys any earlier tree, and references into it with it. The name is checked first, so a
  // refused name leaves that tree alone.
  FDocumentElement = std::make_unique<TXMLNode>(TXMLNodeType::Element, Name);
  return *FDocumentElement;
}

QByteArray TXMLDocument::Serialize() const {
  QByteArray result;
  {
    QXmlStreamWriter writer(&result);
    // The writer's own formatting is off because WriteNode decides where whitespace is harmless.
    writer.setAutoFormatting(false);
    writer.writeStartDocument(QStringLiteral("1.0"));
    if (FDocumentElement) {
      writer.writeCharacters(QStringLiteral("\n"));
      WriteNode(writer, *FDocumentElement, 0);
    }
    writer.writeEndDocument();
    if (writer.hasError()) throw EXMLError("The document could not be written");
  }
  // Added only when missing, so the output does not end in a doubled line feed.
  if (!result.endsWith('\n')) result.append('\n');
  return result;
}

TXMLDocument TXMLDocument::Parse(const QByteArray& AData, const TXMLParseLimits& ALimits) {
  // Tested before decoding, so an oversized document costs no further memory. There is no line to
  // report, hence the plain EXMLError.
  if (AData.size() > ALimits.MaxBytes)
    throw EXMLError("The document is " + std::to_string(AData.size()) + " bytes long; at most " +
                    std::to_string(ALimits.MaxBytes) + " bytes are accepted");
  const QString text = DecodeDocument(AData);
  TPreScan(text, ALimits).Run();

  TXMLDocument document;
  QXmlStreamReader reader(text);
  // Prefixes stay part of the names as written, and an undeclared prefix is no error.
  reader.setNamespaceProcessing(false);
  // The path from the document element to the innermost open element. These pointers own nothing;
  // each node belongs to its parent or to the document.
  std::vector<TXMLNode*> open;
  // The reader may deliver one run of text in several pieces, so they are gathered here until
  // another kind of token arrives.
  QString pendingText;
  bool pendingWhitespaceOnly = true;
  TNameCache names;
  std::int64_t elements = 0;

  // Drops a run made only of whitespace, such as indentation. If any piece holds something else,
  // the whole run is kept with its leading and trailing spaces.
  auto flushText = [&] {
    if (!pendingText.isEmpty() && !pendingWhitespaceOnly && !open.empty())
      open.back()->FChildren.push_back(std::make_unique<TXMLNode>(TXMLNodeType::Text, QString(), pendingText));
    pendingText.clear();
    pendingWhitespaceOnly = true;
  };
  // Comments and processing instructions outside the document element have no parent and are
  // dropped.
  auto append = [&](TXMLNodeType AType, QString AName, QString AValue) {
    if (!open.empty())
      open.back()->FChildren.push_back(std::make_unique<TXMLNode>(AType, std::move(AName), std::move(AValue)));
  };

  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    // Has to come before the switch: at an end tag the text must reach its element before that is
    // popped. It also keeps the order, so "a<![CDATA[b]]>c" gives three nodes.
    if (token != QXmlStreamReader::Characters || reader.isCDATA()) flushText();
    switch (token) {
      case QXmlStreamReader::StartElement: {
        if (++elements > ALimits.MaxElements)
          FailAt(QStringLiteral("The document holds more than %1 elements.").arg(ALimits.MaxElements),
                 reader.lineNumber(), text);
        // The stack holds the ancestors only, so with MaxDepth 3 a third level passes and a fourth
        // fails. The bound also limits how deep WriteNode recurses on a parsed tree.
        if (static_cast<std::int32_t>(open.size()) >= ALimits.MaxDepth)
          FailAt(QStringLiteral("Elements are nested more than %1 levels deep.").arg(ALimits.MaxDepth),
                 reader.lineNumber(), text);
        auto element = std::make_unique<TXMLNode>(TXMLNodeType::Element, names.Get(reader.qualifiedName()));
        const QXmlStreamAttributes attributes = reader.attributes();
        element->FAttributes.reserve(static_cast<std::size_t>(attributes.size()));
        for (const QXmlStreamAttribute& attribute : attributes)
          element->FAttributes.emplace_back(names.Get(attribute.qualifiedName()), attribute.value().toString());
        // Taken before the move, which leaves element empty.
        TXMLNode* raw = element.get();
        if (open.empty())
          document.FDocumentElement = std::move(element);
        else
          open.back()->FChildren.push_back(std::move(element));
        open.push_back(raw);
        break;
      }
      case QXmlStreamReader::EndElement:
        // The reader checks that tags match, so an end tag arrives only while an element is open.
        open.pop_back();
        break;
      case QXmlStreamReader::Characters:
        // CDATA is kept even when it is only whitespace, unlike ordinary text.
        if (reader.isCDATA()) {
          append(TXMLNodeType::CData, QString(), reader.text().toString());
        } else {
          pendingText.append(reader.text());
          pendingWhitespaceOnly = pendingWhitespaceOnly && IsXMLWhitespace(reader.text());
        }
        break;
      case QXmlStreamReader::Comment:
        append(TXMLNodeType::Comment, QString(), reader.text().toString());
        break;
      case QXmlStreamReader::ProcessingInstruction:
        append(TXMLNodeType::ProcessingInstruction, reader.processingInstructionTarget().toString(),
               reader.processingInstructionData().toString());
        break;
      case QXmlStreamReader::EntityReference:
        append(TXMLNodeType::EntityReference, reader.name().toString(), QString());
        break;
      case QXmlStreamReader::DTD:
        // FailAt does not return, so nothing falls through to the default case.
        FailAt(QStringLiteral("A document type declaration is not accepted."), reader.lineNumber(), text);
      default:
        break;
    }
  }
  // An error also ends the loop, so it is checked here before a half-built tree could be returned.
  // It comes before the test for a missing element because the reader's reason is the more exact
  // one.
  if (reader.hasError()) FailAt(reader.errorString(), reader.lineNumber(), text);
  if (!document.FDocumentElement) FailAt(QStringLiteral("The document has no element."), reader.lineNumber(), text);
  return document;
}

bool IsXMLName(const QString& Name) {
  if (Name.isEmpty()) return false;
  bool first = true;
  // The flag is cleared after the first code point, not the first unit, so a name may begin with a
  // surrogate pair. The walk stops at the first character that does not fit.
  return ForEachCodePoint(Name, [&](char32_t c, qsizetype, qsizetype) {
    const bool ok = first ? IsNameStartChar(c) : IsNameChar(c);
    first = false;
    return ok;
  });
}
