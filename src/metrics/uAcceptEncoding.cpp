/*
 * Splits an Accept-Encoding value at its commas and answers true at the first item that allows
 * gzip. Squeezed brings each item to lower case without blanks first, so the comparisons after it
 * need only one spelling. An empty value gives false.
 */
#include "uAcceptEncoding.h"

#include <string>

namespace {

// The item without blanks, in lower case: "GZip ; Q=0" -> "gzip;q=0".
std::string Squeezed(std::string_view AItem) {
  std::string text;
  for (const char c : AItem) {
    if (c == ' ' || c == '\t') continue;
    text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return text;
}

// "q=0", "q=0.", "q=0.0" and so on: the coding is refused.
bool IsRefusal(std::string_view AParameter) {
  if (AParameter.substr(0, 3) != "q=0") return false;
  const std::string_view rest = AParameter.substr(3);
  if (rest.empty()) return true;
  return rest[0] == '.' && rest.find_first_not_of('0', 1) == std::string_view::npos;
}

bool AllowsGzip(std::string_view AItem) {
  const std::string text = Squeezed(AItem);
  const std::string_view view(text);
  const std::size_t semicolon = view.find(';');
  // With no semicolon the length is npos and the whole item is the coding. "gzip;q=0.00" is
  // refused; "gzip;q=0.5" passes, as the 5 is not a zero.
  const std::string_view coding = view.substr(0, semicolon);
  if (coding != "gzip" && coding != "x-gzip") return false;
  return semicolon == std::string_view::npos || !IsRefusal(view.substr(semicolon + 1));
}

}  // namespace

bool AcceptsGzip(std::string_view AHeader) {
  while (!AHeader.empty()) {
    const std::size_t comma = AHeader.find(',');
    if (AllowsGzip(AHeader.substr(0, comma))) return true;
    AHeader = comma == std::string_view::npos ? std::string_view() : AHeader.substr(comma + 1);
  }
  return false;
}
