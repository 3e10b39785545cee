/*
 * Carries the fields of a window's saved state to and from one XML element, touching the live
 * window only to learn its object name. FormStateProps picks the groups, and both directions test
 * it alike, so a group left out is neither written nor read. For a save, StateSave has to fill the
 * fields before XMLWrite; for a load, XMLRead has to run before StateLoad applies them.
 */
#include "uFormState.h"

#include <QWidget>

#include "uXMLHelpers.h"

// The window's live geometry is handled in uFormStateWindow.cpp, so that a program that
// only reads and writes the settings file needs no widget library at run time.

TKelvaroFormState::TKelvaroFormState(QWidget* const* FormPtr) : FFormPtr(FormPtr) {}

QWidget* TKelvaroFormState::Form() const { return FFormPtr ? *FFormPtr : nullptr; }

void TKelvaroFormState::XMLWrite(TXMLNode& ParentNode) const {
  const QWidget* form = Form();
  if (form == nullptr) return;
  TXMLNode& element = ParentNode.AddChild(form->objectName());
  if (FormStateProps.Contains(fppPosition)) {
    AddAttrInt(element, QStringLiteral("Top"), Top);
    AddAttrInt(element, QStringLiteral("Left"), Left);
  }
  // StateSave leaves Height and Width alone while the window is maximised, so the size written
  // then is the one held from before.
  if (FormStateProps.Contains(fppSize)) {
    AddAttrInt(element, QStringLiteral("Height"), Height);
    AddAttrInt(element, QStringLiteral("Width"), Width);
  }
  if (FormStateProps.Contains(fppOpen)) AddAttrBool(element, QStringLiteral("Open"), Open);
  if (FormStateProps.Contains(fppMaximised)) AddAttrBool(element, QStringLiteral("Maximised"), Maximised);
}

void TKelvaroFormState::XMLRead(const TXMLNode& ParentNode) {
  const QWidget* form = Form();
  if (form == nullptr) return;
  const TXMLNode* element = ParentNode.FindChild(form->objectName());
  // Without the element the fields keep what they held; the Default values come in only once it is
  // found.
  if (element == nullptr) return;
  if (FormStateProps.Contains(fppPosition)) {
    Top = GetAttrInt(*element, QStringLiteral("Top"), DefaultTop);
    Left = GetAttrInt(*element, QStringLiteral("Left"), DefaultLeft);
  }
  if (FormStateProps.Contains(fppSize)) {
    Height = GetAttrInt(*element, QStringLiteral("Height"), DefaultHeight);
    Width = GetAttrInt(*element, QStringLiteral("Width"), DefaultWidth);
  }
  if (FormStateProps.Contains(fppOpen)) Open = GetAttrBool(*element, QStringLiteral("Open"), false);
  if (FormStateProps.Contains(fppMaximised)) Maximised = GetAttrBool(*element, QStringLiteral("Maximised"), false);
}
