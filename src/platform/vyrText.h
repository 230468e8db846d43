#pragma once
// Small text helpers shared by every layer.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vyr {

// Fills the %s and %d placeholders of a fixed message text, in order, with aArgs.
inline std::string FormatText(std::string_view aTemplate, std::initializer_list<std::string_view> aArgs) {
  std::string out;
  out.reserve(aTemplate.size() + 32);
  auto arg = aArgs.begin();
  for (std::size_t i = 0; i < aTemplate.size(); ++i) {
    if (aTemplate[i] == '%' && i + 1 < aTemplate.size() && (aTemplate[i + 1] == 's' || aTemplate[i + 1] == 'd') &&
        arg != aArgs.end()) {
      out += *arg++;
      ++i;
    } else {
      out += aTemplate[i];
    }
  }
  return out;
}

inline char AsciiLower(char aChar) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(aChar)));
}

inline std::string AsciiLowerText(std::string_view aText) {
  std::string out(aText);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

inline bool SameTextAscii(std::string_view aLeft, std::string_view aRight) {
  return aLeft.size() == aRight.size() &&
         std::equal(aLeft.begin(), aLeft.end(), aRight.begin(), [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

// Case-insensitive glob in which "*" stands for any text (possibly empty) and nothing else is special.
inline bool MatchesMask(std::string_view aText, std::string_view aMask) {
  std::size_t t = 0, m = 0, starMask = std::string_view::npos, starText = 0;
  while (t < aText.size()) {
    if (m < aMask.size() && aMask[m] == '*') {
      starMask = m++;
      starText = t;
    } else if (m < aMask.size() && AsciiLower(aMask[m]) == AsciiLower(aText[t])) {
      ++m;
      ++t;
    } else if (starMask != std::string_view::npos) {  // let the last star swallow one more character
      m = starMask + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < aMask.size() && aMask[m] == '*') ++m;
  return m == aMask.size();
}

}  // namespace vyr
