/*
 * Holds the option values in two arrays, numbers and texts, both indexed by TOptionId, and moves
 * them to and from the Options element. One table gives the name, kind, default and range of an
 * option, and the setters, the default test, reading and writing work from it. Reading resets
 * everything first, then takes the known options and lastly sets aside copies of the unrecognised
 * elements. Writing emits the changed options followed by those copies.
 */
#include "uOptions.h"

#include <algorithm>

#include "uXMLDocument.h"
#include "uXMLHelpers.h"

namespace {

const QString OptionsElement = QStringLiteral("Options");

// Rows are looked up by TOptionId, so they must stand in the order of that enum. The array's size
// is fixed by opCount: a row left out still compiles, but shifts the rows after it and leaves the
// last with a null Name.
constexpr std::array<TOptionInfo, opCount> Infos{{
    {"SimultaneousPings", TOptionKind::Integer, 1, 1, 1024, ""},
    {"RequestSpacing", TOptionKind::Integer, 1000, 0, 1000000, ""},
    {"DownAfter", TOptionKind::Integer, 3, 1, 1000, ""},
    {"UpAfter", TOptionKind::Integer, 1, 1, 1000, ""},
    {"RecordHistory", TOptionKind::Boolean, 1, 0, 1, ""},
    {"KeepRawHours", TOptionKind::Integer, 24, 1, 8760, ""},
    {"KeepMinuteDays", TOptionKind::Integer, 30, 1, 3650, ""},
    {"KeepHourYears", TOptionKind::Integer, 5, 1, 100, ""},
    {"Columns", TOptionKind::Text, 0, 0, 0, ""},
    {"Notify", TOptionKind::Boolean, 0, 0, 1, ""},
    {"TrayIcon", TOptionKind::Boolean, 0, 0, 1, ""},
    {"AlertCommand", TOptionKind::Text, 0, 0, 0, ""},
    {"FlapChanges", TOptionKind::Integer, 5, 1, 1000, ""},
    {"SlowAboveMs", TOptionKind::Integer, 0, 0, 60000, ""},
    {"MetricsListen", TOptionKind::Text, 0, 0, 0, ""},
    {"ColumnWidths", TOptionKind::Text, 0, 0, 0, ""},
}};

QString NameOf(TOptionId AId) { return QString::fromLatin1(Infos[AId].Name); }

// The comparison is case-sensitive, so an element spelled "notify" counts as unknown and is kept
// beside the real "Notify".
bool IsKnownName(const QString& AName) {
  return std::any_of(Infos.begin(), Infos.end(), [&](const TOptionInfo& info) { return AName == QLatin1String(info.Name); });
}

// Copies the whole subtree by calling itself for each child, so the copy outlives the document it
// was read from.
std::unique_ptr<TXMLNode> CloneNode(const TXMLNode& ANode) {
  const TXMLNodeType type = ANode.NodeType();
  const bool named = ANode.IsElement() || type == TXMLNodeType::ProcessingInstruction ||
                     type == TXMLNodeType::EntityReference;
  auto copy = std::make_unique<TXMLNode>(type, named ? ANode.NodeName() : QString(), ANode.NodeValue());
  if (ANode.IsElement())
    for (const TXMLAttribute& attribute : ANode.Attributes()) copy->SetAttribute(attribute.first, attribute.second);
  for (std::int32_t i = 0; i < ANode.ChildCount(); ++i) copy->AppendNode(CloneNode(*ANode.Child(i)));
  return copy;
}

// A failure while getting or decoding the text costs only this option its value; the rest of the
// load goes on.
QString ReadText(const TXMLNode& AOptions, const QString& AName, const QString& ADefault) {
  const TXMLNode* child = AOptions.FindChild(AName);
  if (child == nullptr) return ADefault;
  try {
    return DecodeCRLF(child->Text());
  } catch (const std::exception&) {
    return ADefault;
  }
}

}  // namespace

const TOptionInfo& OptionInfo(TOptionId AId) { return Infos[AId]; }

TOptions::TOptions() { SetDefaults(); }

// Defined here because destroying fUnknown needs the complete TXMLNode, which the header only
// forward-declares.
TOptions::~TOptions() = default;

// For opSimultaneousPings, with its range of 1 to 1024, 5000 is stored as 1024 and 0 as 1.
void TOptions::SetInt(TOptionId AId, std::int32_t Value) {
  fNumbers[AId] = std::clamp(Value, Infos[AId].Min, Infos[AId].Max);
}

bool TOptions::IsDefault(TOptionId AId) const {
  const TOptionInfo& info = Infos[AId];
  if (info.Kind == TOptionKind::Text) return fTexts[AId] == QString::fromUtf8(info.DefaultText);
  return fNumbers[AId] == info.Default;
}

void TOptions::SetDefaults() {
  for (std::size_t i = 0; i < opCount; ++i) {
    fNumbers[i] = Infos[i].Default;
    fTexts[i] = QString::fromUtf8(Infos[i].DefaultText);
  }
  fUnknown.clear();
}

void TOptions::XMLWrite(TXMLNode& ADocumentElement) const {
  std::vector<TOptionId> changed;
  for (std::size_t i = 0; i < opCount; ++i)
    if (!IsDefault(TOptionId(i))) changed.push_back(TOptionId(i));
  // Leaving before AddChild is what keeps an empty Options element out of the file.
  if (changed.empty() && fUnknown.empty()) return;

  TXMLNode& options = ADocumentElement.AddChild(OptionsElement);
  for (TOptionId id : changed) {
    switch (Infos[id].Kind) {
      case TOptionKind::Integer:
        AddChildInt(options, NameOf(id), fNumbers[id]);
        break;
      case TOptionKind::Boolean:
        AddChildBool(options, NameOf(id), Bool(id));
        break;
      case TOptionKind::Text:
        options.AddChild(NameOf(id)).SetText(EncodeCRLF(fTexts[id]));
        break;
    }
  }
  // Clones are handed over so that fUnknown keeps its own nodes and a later save can write them
  // again.
  for (const auto& node : fUnknown) options.AppendNode(CloneNode(*node));
}

void TOptions::XMLRead(const TXMLNode& ADocumentElement) {
  // Resetting first also empties fUnknown, so reading twice does not pile up duplicates.
  SetDefaults();
  const TXMLNode* options = ADocumentElement.FindChild(OptionsElement);
  if (options == nullptr) return;
  for (std::size_t i = 0; i < opCount; ++i) {
    const TOptionId id = TOptionId(i);
    const TOptionInfo& info = Infos[id];
    switch (info.Kind) {
      case TOptionKind::Integer:
        // SetInt clamps what the file holds: a KeepRawHours of 9000 becomes 8760.
        SetInt(id, GetChildInt(*options, NameOf(id), info.Default));
        break;
      case TOptionKind::Boolean:
        SetBool(id, GetChildBool(*options, NameOf(id), info.Default != 0));
        break;
      case TOptionKind::Text:
        fTexts[id] = ReadText(*options, NameOf(id), QString::fromUtf8(info.DefaultText));
        break;
    }
  }
  for (std::int32_t i = 0; i < options->ChildCount(); ++i) {
    const TXMLNode& child = *options->Child(i);
    // Only elements are carried over, not comments or loose text, and a repeated child with a
    // known name is dropped.
    if (child.IsElement() && !IsKnownName(child.NodeName())) fUnknown.push_back(CloneNode(child));
  }
}
