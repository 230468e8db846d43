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

// The same source for many small draws (masking keys, one per frame sent): served from a block
// of the calling thread's, drawn 256 bytes at a time, as each draw from OpenSSL costs about as
// much for 4 bytes as for 256. A block is not used again after a fork; a replaced source (below)
// is called for each draw.
void RandomBytesPooled(std::span<std::uint8_t> aBytes);

// Tests replace the source to compare exact bytes on the wire; an empty function restores OpenSSL.
using TvyrRandomSource = std::function<void(std::span<std::uint8_t>)>;
void SetRandomSource(TvyrRandomSource aSource);

}  // namespace vyr
VYR_PUBLIC_END
