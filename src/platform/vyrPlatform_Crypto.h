#pragma once
// The few digest and encoding primitives the transport itself needs (handshake key and accept
// value, proxy credentials). Every other layer builds its helpers on these.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vyrExport.h"

VYR_PUBLIC_BEGIN
namespace vyr {

std::array<std::uint8_t, 20> Sha1(std::span<const std::uint8_t> aData);
std::array<std::uint8_t, 20> Sha1(std::string_view aText);

// RFC 4648 section 4 alphabet with "=" padding.
std::string Base64Encode(std::span<const std::uint8_t> aData);
std::string Base64Encode(std::string_view aText);

}  // namespace vyr
VYR_PUBLIC_END
