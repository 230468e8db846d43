// A server's handshake answer, split into lines as the client reads them, through the examination
// and the acceptance checks.
#include <cstdint>
#include <string>
#include <vector>

#include "vyrWebSocket_Handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string text(reinterpret_cast<const char*>(aData), aSize);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    lines.push_back(std::move(line));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  try {
    const auto answer = vyr::ExamineHandshakeAnswer(lines);
    vyr::CheckHandshakeAnswer(answer, "dGhlIHNhbXBsZSBub25jZQ==", "chat,superchat");
  } catch (const std::exception&) {  // rejecting is fine; crashing is not
  }
  return 0;
}
