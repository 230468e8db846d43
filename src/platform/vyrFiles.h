#pragma once
// Files named by a person (an endpoints file, a CA file, a key file) and files the program writes
// into a folder it is told (logs): read only what is a regular file of a bounded size, and never
// follow a link when writing.
#include <cstddef>
#include <optional>
#include <string>

#include "vyrExport.h"

VYR_PUBLIC_BEGIN
namespace vyr {

inline constexpr const char* cErrNotRegularFile = "%s is not a regular file.";
inline constexpr const char* cErrFileTooLarge = "%s is larger than %s bytes.";
inline constexpr std::size_t cMaxSettingsFileSize = 1u << 20;  // endpoints and key files
inline constexpr std::size_t cMaxCAFileSize = 16u << 20;        // a CA bundle

// The bytes of aPath, or nullopt when it cannot be opened or read (the caller says so in its own
// words). Throws TvyrException when aPath is no regular file (a device, a FIFO, a folder) or holds
// more than aMaxBytes. Opening never blocks, whatever aPath is.
std::optional<std::string> ReadRegularFile(const std::string& aPath, std::size_t aMaxBytes);

// Throws as ReadRegularFile does, without reading; false when aPath cannot be opened.
bool CheckRegularFile(const std::string& aPath, std::size_t aMaxBytes);

// Opens aPath for appending, created 0600 when missing; a link is never followed, an existing file
// must be a regular one that only its owner can read and write (mode fixed to 0600 when it is ours).
// Returns the descriptor, or -1 with errno set; throws TvyrException for a file that is not regular.
int OpenPrivateAppend(const std::string& aPath);

// Throws TvyrException saying why when aFolder is missing, a link, no folder, another user's, or a
// folder other users could write into (the message does not repeat aFolder).
void CheckPrivateFolder(const std::string& aFolder);

}  // namespace vyr
VYR_PUBLIC_END
