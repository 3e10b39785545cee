// The typed value functions: their text conversions and what each of them catches.
#include <gtest/gtest.h>

#include <QLocale>

#include <limits>
#include <optional>

#include "QStringPrinter.h"
#include "uXMLHelpers.h"

namespace {

// Checks how typed values turn into XML text and back, and which failures the value functions
// swallow and which they pass on. Tables of text and expected result drive the integer and Boolean
// conversions; the other tests build nodes in memory or parse literal documents and go through the
// child and attribute readers and writers. Readers answer unreadable text with the caller's
// default, so a readable value is paired with a default that differs from it. Boolean conversion
// follows the process-wide default QLocale, so tests that hang on the decimal separator set it
// themselves.
constexpr std::int32_t Min32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max32 = std::numeric_limits<std::int32_t>::max();

// An element E with one attribute V holding AValue.
std::unique_ptr<TXMLNode> ElementWithAttribute(const QString& AValue) {
  auto element = std::make_unique<TXMLNode>(TXMLNodeType::Element, "E");
  // Stores the text as given, without the CR LF encoding that AddAttrStr applies, so a test can
  // present the raw mark or lone line breaks to the readers.
  element->SetAttribute("V", AValue);
  return element;
}

TXMLDocument Parsed(const char* AXML) { return TXMLDocument::Parse(QByteArray(AXML)); }

}  // namespace

// Expected is nullopt where the text must not convert, which keeps a failure apart from a genuine
// 0.
struct TIntCase {
  const char* Text;
  std::optional<std::int32_t> Expected;
};

class IntText : public testing::TestWithParam<TIntCase> {};

TEST_P(IntText, ConvertsOrFails) {
  // Text is decoded as UTF-8 so that a row can hold non-ASCII characters. The quotes in the
  // message make leading and trailing blanks visible.
  EXPECT_EQ(XMLTextToInt(QString::fromUtf8(GetParam().Text)), GetParam().Expected) << "\"" << GetParam().Text << "\"";
}

// Leading spaces are skipped, but a tab, a trailing space or a space after the sign fails. The
// sign comes before a $, x or 0x prefix, and the range applies to the signed result: -$80000000 is
// Min32, while $80000000 is 2147483648, one above Max32, and fails instead of wrapping round to a
// negative number. The last row is a single non-ASCII digit, which is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, IntText,
    testing::Values(TIntCase{"12", 12}, TIntCase{" 12", 12}, TIntCase{"   -12", -12}, TIntCase{"+7", 7},
                    TIntCase{"007", 7}, TIntCase{"0", 0}, TIntCase{"-0", 0}, TIntCase{"$1F", 31}, TIntCase{"$1f", 31},
                    TIntCase{"x1F", 31}, TIntCase{"X1f", 31}, TIntCase{"0x1F", 31}, TIntCase{"0X1f", 31},
                    TIntCase{"-$10", -16}, TIntCase{"+0x10", 16}, TIntCase{"2147483647", Max32},
                    TIntCase{"-2147483648", Min32}, TIntCase{"$7FFFFFFF", Max32}, TIntCase{"-$80000000", Min32},
                    TIntCase{"12 ", std::nullopt}, TIntCase{"", std::nullopt}, TIntCase{"twelve", std::nullopt},
                    TIntCase{"12345678901", std::nullopt}, TIntCase{"2147483648", std::nullopt},
                    TIntCase{"-2147483649", std::nullopt}, TIntCase{"$80000000", std::nullopt},
                    TIntCase{"$FFFFFFFF", std::nullopt}, TIntCase{"$", std::nullopt}, TIntCase{"0x", std::nullopt},
                    TIntCase{"-", std::nullopt}, TIntCase{"  ", std::nullopt}, TIntCase{"\t12", std::nullopt},
                    TIntCase{"1 2", std::nullopt}, TIntCase{"1.5", std::nullopt}, TIntCase{"$1G", std::nullopt},
                    TIntCase{"--1", std::nullopt}, TIntCase{"- 1", std::nullopt}, TIntCase{"0x 1", std::nullopt},
                    TIntCase{"1e3", std::nullopt}, TIntCase{"\xD9\xA1", std::nullopt}));

// Three outcomes are possible: true, false, or nullopt for text that is neither a number nor one
// of the two words.
struct TBoolCase {
  const char* Text;
  std::optional<bool> Expected;
};

class BoolText : public testing::TestWithParam<TBoolCase> {};

TEST_P(BoolText, ConvertsOrFailsInTheCLocale) {
  // The default locale outlives a test, so each case sets it rather than depend on what ran
  // before. Under another locale "0.5" and "1,5" could give other results.
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(XMLTextToBool(QString::fromUtf8(GetParam().Text)), GetParam().Expected) << "\"" << GetParam().Text << "\"";
}

// A number is true unless it equals zero, with no rounding to an integer first: "0.5" is true and
// "0E-7" is false. A leading space is accepted before a number but not before a word, so " 1"
// converts and " true" does not. Hexadecimal forms, inf and nan are refused although they can
// denote numbers elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Table, BoolText,
    testing::Values(TBoolCase{"-1", true}, TBoolCase{"1", true}, TBoolCase{"2", true}, TBoolCase{"TRUE", true},
                    TBoolCase{"True", true}, TBoolCase{"tRuE", true}, TBoolCase{"0", false}, TBoolCase{"false", false},
                    TBoolCase{"FALSE", false}, TBoolCase{"-0", false}, TBoolCase{"0.0", false}, TBoolCase{"0.5", true},
                    TBoolCase{".5", true}, TBoolCase{"+3.", true}, TBoolCase{" 1", true}, TBoolCase{"1e3", true},
                    TBoolCase{"0E-7", false}, TBoolCase{"00", false}, TBoolCase{"yes", std::nullopt},
                    TBoolCase{"on", std::nullopt}, TBoolCase{"", std::nullopt}, TBoolCase{" true", std::nullopt},
                    TBoolCase{"1 ", std::nullopt}, TBoolCase{"1,5", std::nullopt}, TBoolCase{".", std::nullopt},
                    TBoolCase{"1e", std::nullopt}, TBoolCase{"inf", std::nullopt}, TBoolCase{"nan", std::nullopt},
                    TBoolCase{"$1", std::nullopt}, TBoolCase{"0x1", std::nullopt}, TBoolCase{"T", std::nullopt}));

TEST(BoolTextLocale, FractionsUseTheUsersDecimalSeparator) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // With German settings the comma separates the fraction, and the point that worked in the C
  // locale now makes the text unreadable.
  EXPECT_EQ(XMLTextToBool("0,5"), true);
  EXPECT_EQ(XMLTextToBool("0,0"), false);
  EXPECT_EQ(XMLTextToBool("0.5"), std::nullopt);
  // Going back to the C locale turns the result for "0,5" round and also keeps the German setting
  // from leaking into later tests.
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(XMLTextToBool("0,5"), std::nullopt);
}

TEST(CRLF, EncodeMapsOnlyCrLfPairsAndDecodeOnlyTheExactMark) {
  // Here the mark is five ordinary characters in a string, not a character reference that a parser
  // has resolved.
  const QString mark = "&#xD;";
  EXPECT_EQ(EncodeCRLF("a\r\nb"), "a" + mark + "b");
  EXPECT_EQ(EncodeCRLF("\r\n\r\n"), mark + mark);
  // A lone CR, a lone LF and the reversed order LF CR stay as they are. In the next case the first
  // CR is likewise kept, and only the second one pairs with the LF.
  EXPECT_EQ(EncodeCRLF("a\rb\nc\n\r"), "a\rb\nc\n\r");
  EXPECT_EQ(EncodeCRLF("\r\r\n"), "\r" + mark);
  EXPECT_EQ(DecodeCRLF("a&#xD;b&#xD;"), "a\r\nb\r\n");
  // Lower-case hex, a missing semicolon and the decimal form are not the mark. In the case after
  // it, the extra ampersand and semicolon around a real mark survive.
  EXPECT_EQ(DecodeCRLF("&#xd;&#xD&#13;"), "&#xd;&#xD&#13;");
  EXPECT_EQ(DecodeCRLF("&&#xD;;"), "&\r\n;");
}

TEST(AddChild, WritesBooleansAsMinusOneOrZeroAndIntegersInDecimal) {
  TXMLNode node(TXMLNodeType::Element, "N");
  EXPECT_TRUE(AddChildBool(node, "T", true));
  EXPECT_TRUE(AddChildBool(node, "F", false));
  // The minimum is written as a subtraction because the literal 2147483648 does not fit a 32-bit
  // int.
  EXPECT_TRUE(AddChildInt(node, "I", -2147483647 - 1));
  EXPECT_TRUE(AddChildInt(node, "J", 300));
  EXPECT_EQ(node.FindChild("T")->Text(), "-1");
  EXPECT_EQ(node.FindChild("F")->Text(), "0");
  EXPECT_EQ(node.FindChild("I")->Text(), "-2147483648");
  EXPECT_EQ(node.FindChild("J")->Text(), "300");
  EXPECT_TRUE(GetChildBool(node, "T", false));
  // The writers never look for an element of the same name.
  EXPECT_TRUE(AddChildInt(node, "J", 5));
  EXPECT_EQ(node.ChildCount(), 5);
}

TEST(AddChild, SwallowsEveryFailureAndReturnsFalse) {
  // A text node cannot take children, so the writers fail on the parent itself; the element below
  // makes them fail on the name instead.
  TXMLNode text(TXMLNodeType::Text, QString(), "t");
  EXPECT_FALSE(AddChildBool(text, "B", true));
  EXPECT_FALSE(AddChildInt(text, "I", 1));
  TXMLNode element(TXMLNodeType::Element, "E");
  EXPECT_FALSE(AddChildInt(element, "not a name", 1));
  EXPECT_FALSE(AddChildBool(element, "", true));
  // A failed call must leave no half-made child behind.
  EXPECT_EQ(element.ChildCount(), 0);
}

TEST(AddAttr, WritesTextAndPropagatesFailures) {
  TXMLNode element(TXMLNodeType::Element, "E");
  AddAttrBool(element, "B", true);
  AddAttrInt(element, "I", -12);
  AddAttrStr(element, "S", "x\r\ny");
  EXPECT_EQ(element.Attribute("B"), "-1");
  EXPECT_EQ(element.Attribute("I"), "-12");
  EXPECT_EQ(element.Attribute("S"), "x&#xD;y");
  // Unlike the child writers, these return nothing, so the exception is the only sign of failure.
  // The names fail for a leading digit, a space and emptiness; the last case fails because a text
  // node has no attributes.
  EXPECT_THROW(AddAttrBool(element, "1B", true), EXMLError);
  EXPECT_THROW(AddAttrInt(element, "a b", 1), EXMLError);
  EXPECT_THROW(AddAttrStr(element, "", "v"), EXMLError);
  TXMLNode text(TXMLNodeType::Text, QString(), "t");
  EXPECT_THROW(AddAttrInt(text, "I", 1), EXMLError);
}

struct TAttrIntCase {
  const char* Value;  // nullptr: no attribute at all
  std::int32_t Expected;
};

class GetAttrIntTop : public testing::TestWithParam<TAttrIntCase> {};

TEST_P(GetAttrIntTop, ReadsTheValueOrTheDefault) {
  TXMLNode element(TXMLNodeType::Element, "fmMain");
  // Skipping the call leaves the attribute absent, which is a different case from the empty value
  // "" although both lead to the default -99.
  if (GetParam().Value != nullptr) element.SetAttribute("Top", GetParam().Value);
  EXPECT_EQ(GetAttrInt(element, "Top", -99), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, GetAttrIntTop,
                         testing::Values(TAttrIntCase{"12", 12}, TAttrIntCase{" 12", 12}, TAttrIntCase{"12 ", -99},
                                         TAttrIntCase{"", -99}, TAttrIntCase{"twelve", -99},
                                         TAttrIntCase{"12345678901", -99}, TAttrIntCase{nullptr, -99}));

TEST(GetAttrBool, ReadsNumbersAndWordsElseTheDefault) {
  QLocale::setDefault(QLocale::c());
  for (const char* value : {"-1", "1", "2", "TRUE"}) EXPECT_TRUE(GetAttrBool(*ElementWithAttribute(value), "V", false)) << value;
  for (const char* value : {"0", "false"}) EXPECT_FALSE(GetAttrBool(*ElementWithAttribute(value), "V", true)) << value;
  // Each unreadable value is read with both defaults, which proves that the result follows the
  // default and is not a fixed answer.
  for (const char* value : {"yes", "on", ""}) {
    EXPECT_TRUE(GetAttrBool(*ElementWithAttribute(value), "V", true)) << value;
    EXPECT_FALSE(GetAttrBool(*ElementWithAttribute(value), "V", false)) << value;
  }
  EXPECT_TRUE(GetAttrBool(*ElementWithAttribute("0"), "Other", true));
}

TEST(GetAttr, ThePresenceTestIsOutsideTheProtectedRegion) {
  // Asking a text node for an attribute raises, and the reader lets that through. The default
  // covers a missing or unreadable value, not a node of the wrong type.
  TXMLNode text(TXMLNodeType::Text, QString(), "t");
  EXPECT_THROW(GetAttrBool(text, "V", true), EXMLError);
  EXPECT_THROW(GetAttrInt(text, "V", 1), EXMLError);
  EXPECT_THROW(GetAttrStr(text, "V", "d"), EXMLError);
}

TEST(GetAttrStr, DecodesTheMarkAndReturnsTheDefaultWhenMissing) {
  EXPECT_EQ(GetAttrStr(*ElementWithAttribute("a&#xD;b"), "V", "d"), "a\r\nb");
  EXPECT_EQ(GetAttrStr(*ElementWithAttribute("a\nb\rc"), "V", "d"), "a\nb\rc");
  TXMLNode bare(TXMLNodeType::Element, "E");
  EXPECT_EQ(GetAttrStr(bare, "V", QString()), QString());
  EXPECT_EQ(GetAttrStr(bare, "V", "d"), "d");
}

TEST(AttrStr, CrLfSurvivesAFileRoundTripAsEscapedMark) {
  const QString value = "first line\r\nsecond line\r\n";
  TXMLDocument document;
  AddAttrStr(document.AddDocumentElement("E"), "Name", value);
  const QByteArray bytes = document.Serialize();
  // Serializing escapes the mark's own ampersand, so the file holds &amp;#xD; and parsing gives
  // back the mark, which GetAttrStr then turns into CR LF. Written raw, the line breaks would
  // become spaces under XML's attribute-value normalization.
  EXPECT_TRUE(bytes.contains("Name=\"first line&amp;#xD;second line&amp;#xD;\"")) << bytes.toStdString();
  EXPECT_EQ(GetAttrStr(*TXMLDocument::Parse(bytes).DocumentElement(), "Name", QString()), value);
}

TEST(AttrStr, ReadFromAHandWrittenFile) {
  // A holds the escaped mark, which GetAttrStr decodes. B, C and D hold real character references
  // that the parser has already resolved, so D arrives as CR LF without any decoding.
  const TXMLDocument document = Parsed("<E A=\"x&amp;#xD;y\" B=\"x&#13;y\" C=\"x&#10;y\" D=\"x&#xD;&#xA;y\"/>");
  // Refers into the document, which therefore has to stay alive as long as the element is used.
  const TXMLNode& element = *document.DocumentElement();
  EXPECT_EQ(GetAttrStr(element, "A", QString()), "x\r\ny");
  EXPECT_EQ(GetAttrStr(element, "B", QString()), "x\ry");  // a real CR is not mapped
  EXPECT_EQ(GetAttrStr(element, "C", QString()), "x\ny");
  EXPECT_EQ(GetAttrStr(element, "D", QString()), "x\r\ny");
}

// Name becomes the test's suffix through the lambda below, so it must be unique in the table and
// hold only letters, digits or underscores.
struct TChildCase {
  const char* Name;
  const char* Xml;
  std::int32_t Expected;
};

class GetChildIntCases : public testing::TestWithParam<TChildCase> {};

TEST_P(GetChildIntCases, ReadsOnlyASingleTextValue) {
  const TXMLDocument document = Parsed(GetParam().Xml);
  EXPECT_EQ(GetChildInt(*document.DocumentElement(), "PingTimeout", 7), GetParam().Expected);
}

// The first child element of that exact name decides, even when it is unreadable and a later one
// is not. Its content must be one text or CDATA node: a comment beside the text is enough to bring
// back the default 7. IndentedValue fails because line breaks belong to the text and only leading
// spaces are skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, GetChildIntCases,
    testing::Values(TChildCase{"Value", "<M><PingTimeout>300</PingTimeout></M>", 300},
                    TChildCase{"Empty", "<M><PingTimeout></PingTimeout></M>", 7},
                    TChildCase{"EmptyTag", "<M><PingTimeout/></M>", 7},
                    TChildCase{"Letters", "<M><PingTimeout>abc</PingTimeout></M>", 7},
                    TChildCase{"ChildElement", "<M><PingTimeout><V>300</V></PingTimeout></M>", 7},
                    TChildCase{"TextAndElement", "<M><PingTimeout>300<V/></PingTimeout></M>", 7},
                    TChildCase{"TextAndComment", "<M><PingTimeout>300<!-- ms --></PingTimeout></M>", 7},
                    TChildCase{"CommentOnly", "<M><PingTimeout><!-- 300 --></PingTimeout></M>", 7},
                    TChildCase{"CData", "<M><PingTimeout><![CDATA[300]]></PingTimeout></M>", 300},
                    TChildCase{"FirstOfTwo", "<M><PingTimeout>1</PingTimeout><PingTimeout>2</PingTimeout></M>", 1},
                    TChildCase{"FirstOfTwoEvenIfUnreadable", "<M><PingTimeout>x</PingTimeout><PingTimeout>2</PingTimeout></M>", 7},
                    TChildCase{"Missing", "<M><Other>300</Other></M>", 7},
                    TChildCase{"WrongCase", "<M><pingtimeout>300</pingtimeout></M>", 7},
                    TChildCase{"Grandchild", "<M><X><PingTimeout>300</PingTimeout></X></M>", 7},
                    TChildCase{"IndentedValue", "<M>\n  <PingTimeout>\n    300\n  </PingTimeout>\n</M>", 7}),
    [](const testing::TestParamInfo<TChildCase>& info) { return std::string(info.param.Name); });

TEST(GetChildBool, ReadsTheFirstChildAndFallsBackOnAnythingElse) {
  // S fails for holding an element and T for holding a word that is no Boolean.
  const TXMLDocument document = Parsed("<M><R>TRUE</R><R>0</R><S><X/></S><T>maybe</T></M>");
  const TXMLNode& misc = *document.DocumentElement();
  EXPECT_TRUE(GetChildBool(misc, "R", false));
  EXPECT_TRUE(GetChildBool(misc, "S", true));
  EXPECT_FALSE(GetChildBool(misc, "S", false));
  EXPECT_TRUE(GetChildBool(misc, "T", true));
  EXPECT_FALSE(GetChildBool(misc, "Missing", false));
  TXMLNode text(TXMLNodeType::Text, QString(), "t");
  // A text node has no children to find, so the default comes back; the attribute readers throw on
  // the same node.
  EXPECT_TRUE(GetChildBool(text, "R", true));
}
