// The document model: the layout it writes, what it keeps when reading, and how it
// refuses damaged or hostile input.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringEncoder>

#include "QStringPrinter.h"
#include "uXMLDocument.h"

namespace {

// The bytes run up to the first zero byte of AText, so a document with an embedded NUL cannot be
// built this way.
QByteArray Utf8(const char* AText) { return QByteArray(AText); }

// Turns the outcome of a parse into one string that tests can search. The EXMLParseError handler
// stands first, so the "(not a parse error)" prefix marks only errors of the other kind, and
// "(parsed)" means nothing was thrown. Any other exception escapes and fails the calling test.
std::string ParseFailure(const QByteArray& AData, const TXMLParseLimits& ALimits = TXMLParseLimits()) {
  try {
    TXMLDocument::Parse(AData, ALimits);
  } catch (const EXMLParseError& error) {
    return error.what();
  } catch (const EXMLError& error) {
    return std::string("(not a parse error) ") + error.what();
  }
  return "(parsed)";
}

}  // namespace

TEST(XMLDocument, WritesDeclarationTwoSpaceIndentLfAndValuesWithoutWhitespace) {
  TXMLDocument document;
  TXMLNode& root = document.AddDocumentElement("Root");
  TXMLNode& section = root.AddChild("Section");
  TXMLNode& item = section.AddChild("Item");
  // B is set before A so that the expected text proves attributes are written in insertion order,
  // not sorted.
  item.SetAttribute("B", "2");
  item.SetAttribute("A", "1");
  section.AddChild("Value").SetText("300");
  root.AddChild("Empty");
  EXPECT_EQ(document.Serialize().toStdString(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Root>\n"
            "  <Section>\n"
            "    <Item B=\"2\" A=\"1\"/>\n"
            "    <Value>300</Value>\n"
            "  </Section>\n"
            "  <Empty/>\n"
            "</Root>\n");
}

TEST(XMLDocument, SetAttributeOfAnExistingNameReplacesItsValueInPlace) {
  TXMLNode element(TXMLNodeType::Element, "E");
  element.SetAttribute("A", "1");
  element.SetAttribute("B", "2");
  element.SetAttribute("A", "3");
  // An assertion rather than an expectation, because the next line indexes the list. Size 2 with A
  // still at index 0 shows that the third call neither appended a duplicate nor moved the
  // attribute to the end.
  ASSERT_EQ(element.Attributes().size(), 2u);
  EXPECT_EQ(element.Attributes()[0], TXMLAttribute("A", "3"));
}

TEST(XMLDocument, EscapesMarkupAndLineBreaksInAttributesAndReadsThemBack) {
  // Mixes markup characters, a character outside the BMP (a surrogate pair in QString) and the
  // three whitespace controls. An XML reader normalizes a literal line feed, carriage return or
  // tab in an attribute to a space, so the round trip succeeds only if they are written as
  // character references.
  const QString value = QString::fromUtf8("a&b<c>\"d' \u00e9\u4e2d\xF0\x9F\x98\x80 x\ny\rz\tw");
  TXMLDocument document;
  document.AddDocumentElement("E").SetAttribute("V", value);
  const QByteArray bytes = document.Serialize();
  // The apostrophe stays as it is, since attribute values are written between double quotes.
  EXPECT_TRUE(bytes.contains("a&amp;b&lt;c&gt;&quot;d'")) << bytes.toStdString();
  const TXMLDocument back = TXMLDocument::Parse(bytes);
  EXPECT_EQ(back.DocumentElement()->Attribute("V"), value);
}

TEST(XMLDocument, CharactersXMLCannotCarryAreWrittenAsReplacementCharacters) {
  // U+0001, an unpaired high surrogate and U+FFFF all lie outside the XML 1.0 character range.
  // Each must become exactly one U+FFFD, so the seven-character string keeps its length.
  const QString bad = QString("a") + QChar(1) + "b" + QChar(0xD800) + "c" + QChar(0xFFFF) + "d";
  TXMLDocument document;
  TXMLNode& root = document.AddDocumentElement("E");
  root.SetAttribute("V", bad);
  root.AddChild("T").SetText(bad);
  const TXMLDocument back = TXMLDocument::Parse(document.Serialize());
  const QString expected = QString("a") + QChar(0xFFFD) + "b" + QChar(0xFFFD) + "c" + QChar(0xFFFD) + "d";
  EXPECT_EQ(back.DocumentElement()->Attribute("V"), expected);
  EXPECT_EQ(back.DocumentElement()->FindChild("T")->Text(), expected);
}

TEST(XMLDocument, ReadingDropsWhitespaceBetweenMarkupAndKeepsEveryOtherNode) {
  const TXMLDocument document = TXMLDocument::Parse(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<R>\r\n  <!-- note -->\r\n  <A> 12 </A>\r\n  <B><![CDATA[x<y]]></B>\r\n"
      "  <?pi data?>\r\n  <C>1<!--c-->2</C>\r\n  <D>a&amp;b&#65;</D>\r\n  <E>  </E>\r\n</R>\r\n");
  const TXMLNode& root = *document.DocumentElement();
  // Counts the comment, A, B, the processing instruction, C, D and E; the line breaks and
  // indentation between them leave no nodes. Stops the test on a mismatch, before the child
  // pointers below are dereferenced.
  ASSERT_EQ(root.ChildCount(), 7);
  EXPECT_EQ(root.Child(0)->NodeType(), TXMLNodeType::Comment);
  EXPECT_EQ(root.Child(0)->NodeValue(), " note ");
  EXPECT_EQ(root.FindChild("A")->Text(), " 12 ");
  EXPECT_EQ(root.FindChild("B")->Text(), "x<y");
  EXPECT_EQ(root.Child(3)->NodeType(), TXMLNodeType::ProcessingInstruction);
  EXPECT_EQ(root.Child(3)->NodeName(), "pi");
  // The comment splits the content into text "1", comment, text "2". With three children there is
  // no single value, so Text() throws instead of joining "12".
  EXPECT_EQ(root.FindChild("C")->ChildCount(), 3);
  EXPECT_THROW(root.FindChild("C")->Text(), EXMLError);
  // The entity and the character reference (65 is "A") are merged with the surrounding text into
  // one value.
  EXPECT_EQ(root.FindChild("D")->Text(), "a&bA");
  // Text made up only of whitespace is dropped even inside a leaf element, unlike the padding
  // around 12 in A, which is kept.
  EXPECT_EQ(root.FindChild("E")->Text(), "");
}

TEST(XMLDocument, ReadsUtf16AndDeclaredLatin1) {
  const QString text = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16\"?><R N=\"\u00e9\u20ac\"/>");
  QStringEncoder encoder(QStringConverter::Utf16LE, QStringEncoder::Flag::WriteBom);
  const QByteArray utf16 = encoder.encode(text);
  EXPECT_EQ(TXMLDocument::Parse(utf16).DocumentElement()->Attribute("N"), QString::fromUtf8("\u00e9\u20ac"));
  // The lone byte E9 is not valid UTF-8 here, so the parse succeeds only if the declared encoding
  // is honoured.
  const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R N=\"\xE9\"/>";
  EXPECT_EQ(TXMLDocument::Parse(latin1).DocumentElement()->Attribute("N"), QString::fromUtf8("\u00e9"));
}

struct TBadDocument {
  // Becomes the suffix of the generated test name, so it must be unique and limited to letters,
  // digits and underscores.
  const char* Name;
  QByteArray Data;
  const char* ExpectedReasonPart;
  std::int64_t Line;
  // Expected start of the faulty line, as UTF-8 and at most 40 characters long, without its line
  // break.
  const char* SrcText;
};

class XMLDocumentParseErrors : public testing::TestWithParam<TBadDocument> {};

TEST_P(XMLDocumentParseErrors, GiveReasonLineAndTheLinesFirstFortyCharacters) {
  const TBadDocument& bad = GetParam();
  try {
    TXMLDocument::Parse(bad.Data);
    FAIL() << "parsed";
  } catch (const EXMLParseError& error) {
    // An empty ExpectedReasonPart is found at index 0 of any reason, so such a row checks only the
    // line, source text and message layout.
    EXPECT_NE(error.Reason().indexOf(QString::fromUtf8(bad.ExpectedReasonPart)), -1) << error.what();
    EXPECT_EQ(error.Line(), bad.Line) << error.what();
    EXPECT_EQ(error.SrcText(), QString::fromUtf8(bad.SrcText));
    EXPECT_EQ(std::string(error.what()),
              (error.Reason() + "\nLine: " + QString::number(bad.Line) + "\n" + error.SrcText()).toStdString());
  }
}

// In LongLineIsCut the expected text is exactly 40 characters and ends inside the Name value. In
// InvalidUtf8 the lead byte C3 lacks its continuation byte, so it shows as U+FFFD while the
// following byte 28 survives as "(".
INSTANTIATE_TEST_SUITE_P(
    Table, XMLDocumentParseErrors,
    testing::Values(
        TBadDocument{"MismatchedTag", Utf8("<R>\n  <A></B>\n</R>"), "", 2, "  <A></B>"},
        TBadDocument{"Truncated", Utf8("<?xml version=\"1.0\"?>\n<Settings>\n  <Misc>"), "Premature end of document", 3,
                     "  <Misc>"},
        TBadDocument{"Empty", Utf8(""), "Premature end of document", 1, ""},
        TBadDocument{"TextOnly", Utf8("hello"), "", 1, "hello"},
        TBadDocument{"LongLineIsCut",
                     Utf8("<R>\n<Ping IP=\"10.0.0.1\" Name=\"a very long device name\" & broken/>\n</R>"), "", 2,
                     "<Ping IP=\"10.0.0.1\" Name=\"a very long de"},
        TBadDocument{"InvalidUtf8", Utf8("<R>\n<A/>\n<B N=\"\xC3\x28\"/>\n</R>"), "incorrectly encoded", 3,
                     "<B N=\"\xEF\xBF\xBD(\"/>"},
        TBadDocument{"ControlCharacter", Utf8("<R>\n<A>\x01</A>\n</R>"), "", 2, "<A>\x01</A>"},
        TBadDocument{"UndeclaredEntity", Utf8("<R>&nope;</R>"), "", 1, "<R>&nope;</R>"},
        TBadDocument{"TwoRoots", Utf8("<R/>\n<S/>"), "", 2, "<S/>"},
        TBadDocument{"DocumentTypeDeclaration", Utf8("<?xml version=\"1.0\"?>\n<!DOCTYPE R [<!ENTITY a \"b\">]>\n<R>&a;</R>"),
                     "document type declaration", 2, "<!DOCTYPE R [<!ENTITY a \"b\">]>"}),
    [](const testing::TestParamInfo<TBadDocument>& info) { return std::string(info.param.Name); });

TEST(XMLDocument, EntityExpansionBombIsRejectedBeforeAnyExpansion) {
  QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  QByteArray previous = "lol";
  // Each level refers ten times to the one before, so lol9 would expand to 10^9 copies of "lol",
  // about 3 billion characters, from a very short input.
  for (int level = 1; level <= 9; ++level) {
    const QByteArray name = "lol" + QByteArray::number(level);
    bomb += " <!ENTITY " + name + " \"" + QByteArray("&" + previous + ";").repeated(10) + "\">\n";
    previous = name;
  }
  bomb += "]>\n<lolz a=\"&lol9;\">&lol9;</lolz>\n";
  EXPECT_NE(ParseFailure(bomb).find("document type declaration"), std::string::npos);
}

TEST(XMLDocument, ManyAttributesOnOneElementAreRejected) {
  QByteArray data = "<R";
  // Names a0 to a1000 are all distinct, because a repeated attribute name would be an error of its
  // own and hide the limit.
  for (int i = 0; i < 1001; ++i) data += " a" + QByteArray::number(i) + "=\"\"";
  data += "/>";
  EXPECT_NE(ParseFailure(data).find("more than 1000 attributes"), std::string::npos);
  TXMLParseLimits roomy;
  // The same bytes parse once the limit is raised, which shows that the count alone caused the
  // refusal.
  roomy.MaxAttributes = 2000;
  EXPECT_EQ(ParseFailure(data, roomy), "(parsed)");
}

TEST(XMLDocument, DeepNestingIsRejected) {
  // Tags are balanced, so depth is the only fault: 257 levels fail and 256 pass.
  const QByteArray deep = QByteArray("<a>").repeated(257) + QByteArray("</a>").repeated(257);
  EXPECT_NE(ParseFailure(deep).find("nested more than 256"), std::string::npos);
  const QByteArray fits = QByteArray("<a>").repeated(256) + QByteArray("</a>").repeated(256);
  EXPECT_EQ(ParseFailure(fits), "(parsed)");
}

TEST(XMLDocument, ElementsBeyondTheLimitAreRejected) {
  TXMLParseLimits few;
  few.MaxElements = 3;
  // The root counts too: R, a and b make exactly 3, and adding c makes 4.
  EXPECT_EQ(ParseFailure("<R><a/><b/></R>", few), "(parsed)");
  EXPECT_NE(ParseFailure("<R><a/><b/><c/></R>", few).find("more than 3 elements"), std::string::npos);
}

TEST(XMLDocument, InputLargerThanTheLimitIsRefusedUnread) {
  TXMLParseLimits small;
  small.MaxBytes = 10;
  // The input is 3 + 8 + 4 = 15 bytes against a limit of 10. Calling rfind from position 0 tests
  // for a prefix, which also pins the error as an EXMLError that is not an EXMLParseError.
  EXPECT_EQ(ParseFailure("<R>        </R>", small).rfind("(not a parse error) The document is 15 bytes long", 0), 0u);
}

TEST(XMLDocument, TextOfAnElementIsItsSingleValueOrAnError) {
  TXMLNode element(TXMLNodeType::Element, "E");
  EXPECT_EQ(element.Text(), "");
  element.SetText("v");
  EXPECT_EQ(element.Text(), "v");
  // The element now holds a text node and a child element, so it no longer has a single value.
  element.AddChild("Child");
  EXPECT_THROW(element.Text(), EXMLError);
  // Text(), AddChild() and HasAttribute() throw on a text node, even though it carries the value
  // "t".
  TXMLNode text(TXMLNodeType::Text, QString(), "t");
  EXPECT_THROW(text.Text(), EXMLError);
  EXPECT_THROW(text.AddChild("X"), EXMLError);
  EXPECT_THROW(text.HasAttribute("X"), EXMLError);
  EXPECT_EQ(text.NodeName(), "#text");
}

TEST(XMLDocument, NamesFollowXmlRules) {
  for (const char* good : {"a", "Settings", "_x", "fm:Main", "a-b.c9", "\xC3\xA9t\xC3\xA9"})
    EXPECT_TRUE(IsXMLName(QString::fromUtf8(good))) << good;
  // Hyphen, full stop and digits are accepted inside a name, as in "a-b.c9" above, but not as its
  // first character.
  for (const char* bad : {"", "1a", "a b", "-a", "a>", "a\"", ".x"}) EXPECT_FALSE(IsXMLName(QString::fromUtf8(bad))) << bad;
  TXMLNode element(TXMLNodeType::Element, "E");
  EXPECT_THROW(element.AddChild(""), EXMLError);
  EXPECT_THROW(element.SetAttribute("a b", "v"), EXMLError);
  // A refused name must leave no half-added child behind.
  EXPECT_EQ(element.ChildCount(), 0);
}
