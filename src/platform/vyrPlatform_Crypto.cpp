#include "vyrPlatform_Crypto.h"

#include <openssl/sha.h>

namespace vyr {

std::array<std::uint8_t, 20> Sha1(std::span<const std::uint8_t> aData) {
  std::array<std::uint8_t, 20> digest{};
  SHA1(aData.data(), aData.size(), digest.data());
  return digest;
}

std::array<std::uint8_t, 20> Sha1(std::string_view aText) {
  return Sha1(std::span(reinterpret_cast<const std::uint8_t*>(aText.data()), aText.size()));
}

std::string Base64Encode(std::span<const std::uint8_t> aData) {
  static constexpr char cAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((aData.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= aData.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{aData[i]} << 16) | (std::uint32_t{aData[i + 1]} << 8) | aData[i + 2];
    out += cAlphabet[(v >> 18) & 63];
    out += cAlphabet[(v >> 12) & 63];
    out += cAlphabet[(v >> 6) & 63];
    out += cAlphabet[v & 63];
  }
  const std::size_t rest = aData.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{aData[i]} << 16;
    if (rest == 2) v |= std::uint32_t{aData[i + 1]} << 8;
    out += cAlphabet[(v >> 18) & 63];
    out += cAlphabet[(v >> 12) & 63];
    out += rest == 2 ? cAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Encode(std::string_view aText) {
  return Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(aText.data()), aText.size()));
}

}  // namespace vyr
