// Text assigned to the client's URL (from settings, a venue's endpoint or a redirect's Location):
// it is split into host, port, TLS, mode and request target without crashing. A port that is not a
// number makes std::stoi throw std::invalid_argument or std::out_of_range, which SetURL passes on
// to its caller; any other exception, or a crash, is a finding.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "vyrWebSocket_Client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  static vyr::TvyrWebSocketClient client;  // one component: constructing it per input only costs time
  const std::string url(reinterpret_cast<const char*>(aData), aSize);
  try {
    client.SetURL(url);
  } catch (const std::invalid_argument&) {  // a port that is not a number: the caller's to report
  } catch (const std::out_of_range&) {      // a port beyond int
  }
  const std::string& target = client.Options.Parameters();
  if (target.empty() || target.front() != '/') __builtin_trap();  // the request target always starts with "/"
  return 0;
}
