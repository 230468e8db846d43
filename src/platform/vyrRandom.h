#pragma once
// The process-wide random source: WebSocket keys, masking keys, GUIDs and nonces all come from it.
#include <cstdint>
#include <functional>
#include <span>

#include "vyrExport.h"

VYR_PUBLIC_BEGIN
namespace vyr {

// Fills aBytes from a cryptographic random source (OpenSSL's DRBG); throws TvyrException on failure.
void RandomBytes(std::span<std::uint8_t> aBytes);

// Tests replace the source to compare exact bytes on the wire; an empty function restores OpenSSL.
using TvyrRandomSource = std::function<void(std::span<std::uint8_t>)>;
void SetRandomSource(TvyrRandomSource aSource);

}  // namespace vyr
VYR_PUBLIC_END
