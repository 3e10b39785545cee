// A window's saved position, size and maximised flag, kept in an XML element named after
// the window's object name and put back on the live window at the next start.
#pragma once

#include <cstdint>
#include <initializer_list>

class QWidget;
class TXMLNode;

// The value groups, in this order.
enum TFormStateProp : std::uint8_t { fppPosition, fppSize, fppOpen, fppMaximised };

// A set of value groups.
class TFormStateProps {
 public:
  constexpr TFormStateProps() = default;
  constexpr TFormStateProps(std::initializer_list<TFormStateProp> AProps) {
    for (TFormStateProp prop : AProps) Include(prop);
  }
  static constexpr TFormStateProps All() { return {fppPosition, fppSize, fppOpen, fppMaximised}; }

  constexpr bool Contains(TFormStateProp AProp) const { return (FBits & Bit(AProp)) != 0; }
  constexpr void Include(TFormStateProp AProp) { FBits = static_cast<std::uint8_t>(FBits | Bit(AProp)); }
  constexpr void Exclude(TFormStateProp AProp) { FBits = static_cast<std::uint8_t>(FBits & ~Bit(AProp)); }
  constexpr bool operator==(const TFormStateProps&) const = default;

 private:
  static constexpr std::uint8_t Bit(TFormStateProp AProp) { return static_cast<std::uint8_t>(1u << AProp); }
  std::uint8_t FBits = 0;
};

class TKelvaroFormState {
 public:
  // FormPtr: the address of the variable that holds the window (not the window itself);
  // every operation reads the window through it when it runs. nullptr, or a variable that
  // holds nullptr, means there is no window: StateSave/StateLoad do nothing and
  // XMLWrite/XMLRead neither write nor read an element, since the element is named after
  // the window.
  explicit TKelvaroFormState(QWidget* const* FormPtr);
  TKelvaroFormState(const TKelvaroFormState&) = delete;
  TKelvaroFormState& operator=(const TKelvaroFormState&) = delete;

  // Captures the window's outer frame position, its outer size (only while not maximised;
  // a minimised window gives its restored geometry) and whether it is maximised.
  void StateSave();
  // Applies the fields to the window: the frame's position, the outer size (within the
  // window's size constraints), maximised when Maximised; then a frame that meets no
  // screen is moved to 0,0 keeping its size.
  void StateLoad();
  // Appends the window's element to ParentNode, with the attributes of the selected groups
  // in the order Top, Left, Height, Width, Open, Maximised. Failures propagate.
  void XMLWrite(TXMLNode& ParentNode) const;
  // Reads the first child of ParentNode named after the window, if there is one.
  void XMLRead(const TXMLNode& ParentNode);

  std::int32_t DefaultHeight = 300;
  std::int32_t DefaultLeft = 0;
  std::int32_t DefaultTop = 0;
  std::int32_t DefaultWidth = 400;
  std::int32_t Top = 0;
  std::int32_t Left = 0;
  std::int32_t Height = 0;
  std::int32_t Width = 0;
  // Read from and written to the file; never taken from or applied to the window.
  bool Open = false;
  bool Maximised = false;
  TFormStateProps FormStateProps = TFormStateProps::All();

 private:
  QWidget* Form() const;

  QWidget* const* FFormPtr;
};
