#pragma once
// The text front end of the console window: log lines go to the output as they are appended, and
// commands come from the input one per line, so it works from a terminal, from a pipe and from a
// script. Events keep arriving while it waits for the next line.
#include <functional>
#include <iosfwd>

#include "uCryptoAPI.h"

namespace vyr {

// Makes the calling thread the main thread, creates the window model, calls aSetup (before
// FormCreate), shows the window and runs commands until "quit" or the end of aIn; then FormClose.
// Returns the exit status: 1 when a "waitfor" timed out, else 0.
int RunTextConsole(std::istream& aIn, std::ostream& aOut,
                   const std::function<void(TfrmWebSocketClient&)>& aSetup = {});

}  // namespace vyr
