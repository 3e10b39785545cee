// A small XML document model: elements with ordered attributes, text, character data,
// comments and processing instructions. It reads through QXmlStreamReader and writes
// through QXmlStreamWriter, so the attribute order on disk is the order of insertion
// (Qt's DOM writes attributes in an order that changes from process to process).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A failure of the document model: an invalid name, an attribute asked of a node that has
// none, an element whose text is not a single value.
class EXMLError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A document that could not be parsed. what() is the reason, a line break, "Line: N",
// a line break and the first 40 characters of the line where parsing stopped.
class EXMLParseError : public EXMLError {
 public:
  EXMLParseError(const QString& AReason, std::int64_t ALine, const QString& ASrcText);

  const QString& Reason() const { return FReason; }
  std::int64_t Line() const { return FLine; }
  const QString& SrcText() const { return FSrcText; }

 private:
  QString FReason;
  std::int64_t FLine = 0;
  QString FSrcText;
};

enum class TXMLNodeType : std::uint8_t {
  Element,
  Text,
  CData,
  Comment,
  ProcessingInstruction,
  EntityReference,
};

using TXMLAttribute = std::pair<QString, QString>;

class TXMLNode {
 public:
  // An element named AName, or a node of another type holding AText (a processing
  // instruction keeps its target in AName, an entity reference its name).
  explicit TXMLNode(TXMLNodeType AType, QString AName = QString(), QString AText = QString());
  ~TXMLNode();
  TXMLNode(const TXMLNode&) = delete;
  TXMLNode& operator=(const TXMLNode&) = delete;

  TXMLNodeType NodeType() const { return FNodeType; }
  bool IsElement() const { return FNodeType == TXMLNodeType::Element; }
  // The element's name; "#text", "#cdata-section", "#comment" for those nodes; a
  // processing instruction's target; an entity reference's name.
  QString NodeName() const;
  // The content of a text, character-data, comment or processing-instruction node.
  const QString& NodeValue() const { return FText; }

  // Children, in document order.
  std::int32_t ChildCount() const { return static_cast<std::int32_t>(FChildren.size()); }
  TXMLNode* Child(std::int32_t Index) const;
  // The first child element named exactly Name, or nullptr.
  TXMLNode* FindChild(const QString& Name) const;
  // Appends a new child element named Name after every existing child and returns it.
  // Raises EXMLError when this node cannot hold elements or Name is not an XML name.
  TXMLNode& AddChild(const QString& Name);
  // Appends an existing node (taking it over) and returns it.
  TXMLNode& AppendNode(std::unique_ptr<TXMLNode> ANode);

  // The element's value: empty with no children, the text of a single text or
  // character-data child; raises EXMLError for anything else (a child element, several
  // children, a comment).
  QString Text() const;
  // Replaces the element's children with one text node holding Value.
  void SetText(const QString& Value);

  // Attributes, in the order they were added. Each raises EXMLError on a node that is not
  // an element; SetAttribute also for a name that is not an XML name.
  bool HasAttribute(const QString& Name) const;
  // The value of attribute Name; raises EXMLError when there is none.
  QString Attribute(const QString& Name) const;
  // Adds the attribute at the end, or replaces the value of one already of that name.
  void SetAttribute(const QString& Name, const QString& Value);
  const std::vector<TXMLAttribute>& Attributes() const { return FAttributes; }

 private:
  friend class TXMLDocument;  // the parser fills nodes directly
  void RequireElement(const char* AOperation) const;

  TXMLNodeType FNodeType;
  QString FName;
  QString FText;
  std::vector<TXMLAttribute> FAttributes;
  std::vector<std::unique_ptr<TXMLNode>> FChildren;
};

// Limits that keep a hostile file from taking unbounded time or memory. A document type
// declaration is never accepted: its entities can expand a small file into gigabytes and
// its attribute defaults can multiply every element, and this model needs neither.
struct TXMLParseLimits {
  // Bytes of input accepted at all.
  std::int64_t MaxBytes = 8 * 1024 * 1024;
  // Elements in the whole document.
  std::int64_t MaxElements = 250000;
  // Element nesting depth.
  std::int32_t MaxDepth = 256;
  // Attributes of one element (the parser checks duplicates in quadratic time).
  std::int32_t MaxAttributes = 1000;
};

class TXMLDocument {
 public:
  TXMLDocument() = default;
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;
  TXMLDocument(TXMLDocument&&) = default;
  TXMLDocument& operator=(TXMLDocument&&) = default;

  // Parses a whole document; raises EXMLParseError when it is not well-formed XML, holds
  // a document type declaration or exceeds ALimits. The encoding comes from a byte-order
  // mark, else the XML declaration, else UTF-8. Whitespace-only text is not kept.
  static TXMLDocument Parse(const QByteArray& AData, const TXMLParseLimits& ALimits = TXMLParseLimits());

  // The document element, or nullptr in an empty document.
  TXMLNode* DocumentElement() const { return FDocumentElement.get(); }
  // Creates the document element (replacing any) and returns it.
  TXMLNode& AddDocumentElement(const QString& Name);

  // The document as UTF-8: the declaration with version and encoding, then the document
  // element; every element that holds only elements has them on lines of their own,
  // indented by two spaces per level; line breaks are LF; the text ends with a line break.
  // Characters that XML cannot carry (control characters other than tab, CR and LF,
  // unpaired surrogates, U+FFFE, U+FFFF) are written as U+FFFD.
  QByteArray Serialize() const;

 private:
  std::unique_ptr<TXMLNode> FDocumentElement;
};

// Whether Name is an XML 1.0 name (namespaces are not interpreted).
bool IsXMLName(const QString& Name);
