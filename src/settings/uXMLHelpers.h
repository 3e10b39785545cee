// Typed values kept in XML elements and attributes: Booleans, 32-bit integers and strings.
// Writers turn a value into text; readers return the caller's default when the value is
// missing or its text does not convert.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "uXMLDocument.h"

// Every CR LF pair becomes the five characters "&#xD;", and back.
QString EncodeCRLF(const QString& Text);
QString DecodeCRLF(const QString& Text);

// Append a new child element holding "-1"/"0" or the decimal integer. Any failure is
// swallowed and gives false (an element already appended stays, without text).
bool AddChildBool(TXMLNode& Node, const QString& Name, bool Value);
bool AddChildInt(TXMLNode& Node, const QString& Name, std::int32_t Value);

// Add an attribute; failures propagate. AddAttrStr stores EncodeCRLF(Value).
void AddAttrBool(TXMLNode& Node, const QString& Name, bool Value);
void AddAttrInt(TXMLNode& Node, const QString& Name, std::int32_t Value);
void AddAttrStr(TXMLNode& Node, const QString& Name, const QString& Value);

// Read an attribute. The presence test may raise (a node that is not an element); a value
// that does not convert gives Default. GetAttrStr returns DecodeCRLF of the value.
bool GetAttrBool(const TXMLNode& Node, const QString& Name, bool Default);
std::int32_t GetAttrInt(const TXMLNode& Node, const QString& Name, std::int32_t Default);
QString GetAttrStr(const TXMLNode& Node, const QString& Name, const QString& Default);

// Read the first child element named Name; Default when there is none, when its text
// does not convert, or when it holds anything but a single text (child elements, several
// nodes).
bool GetChildBool(const TXMLNode& Node, const QString& Name, bool Default);
std::int32_t GetChildInt(const TXMLNode& Node, const QString& Name, std::int32_t Default);

// The text conversions themselves.
QString BoolToXMLText(bool Value);
// A number in the user's locale (non-zero is true) or True/False in any letter case.
std::optional<bool> XMLTextToBool(const QString& Text);
// Leading spaces, an optional sign, decimal digits or hexadecimal ones after "$", "x" or
// "0x" (either case), nothing after; within the 32-bit signed range.
std::optional<std::int32_t> XMLTextToInt(const QString& Text);
