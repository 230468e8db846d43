// Bytes a server sends as text (each piece of a server-sent-event body, HTTP answers) into our text
// form: the result is always well-formed UTF-8, and well-formed input comes out unchanged.
#include <cstdint>
#include <span>
#include <string>

#include "vyrBase_Helpers.h"

namespace {

// RFC 3629 well-formedness, written out here so that the check does not reuse the code it checks.
bool WellFormed(const std::string& aText) {
  const auto* p = reinterpret_cast<const unsigned char*>(aText.data());
  const std::size_t n = aText.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) length = 1;
    else if (b >= 0xC2 && b <= 0xDF) length = 2;
    else if (b == 0xE0) length = 3, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) length = 3;
    else if (b == 0xED) length = 3, hi = 0x9F;
    else if (b == 0xF0) length = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) length = 4;
    else if (b == 0xF4) length = 4, hi = 0x8F;
    else return false;
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char c = p[i + k];
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string input(reinterpret_cast<const char*>(aData), aSize);
  const std::string text = vyr::UTF8BytesToText(std::span(aData, aSize));
  if (!WellFormed(text)) __builtin_trap();
  if (WellFormed(input) && text != input) __builtin_trap();
  return 0;
}
