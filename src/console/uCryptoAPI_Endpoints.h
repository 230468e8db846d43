#pragma once
// Endpoint files: a JSON object per component name, each an object of endpoint name -> URL plus
// "RootCertFile" (the PEM to trust for them), as --endpoints reads and the simulator writes:
//   {"COINBASE": {"Rest": "https://gateway.example/api/v3/brokerage", "RootCertFile": "/etc/ca.pem"}}
// Everything is checked against the window's endpoint tables before anything is applied.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uCryptoAPI.h"
#include "vyrPlatform_Exceptions.h"

namespace vyr {

inline constexpr std::string_view cRootCertFile = "RootCertFile";

// A refused file; what() is the one line to show, naming the file and the key.
class TvyrEndpointsError : public TvyrException {
public:
  using TvyrException::TvyrException;
};

struct TvyrEndpointSettings {
  std::string Component;
  std::vector<std::pair<std::string, std::string>> Values;  // in file order; RootCertFile among them
};

// aText as an endpoints document; aSource names it in errors (a file name, "the simulator").
std::vector<TvyrEndpointSettings> ParseEndpoints(std::string_view aText, const std::string& aSource);
// Reads and parses the file aPath.
std::vector<TvyrEndpointSettings> ReadEndpointsFile(const std::string& aPath);
// Checks every value against aForm's tables (component, endpoint name, scheme, blanks and control
// characters, a readable CA file), then applies them all; raises TvyrEndpointsError on the first
// refusal, with nothing applied.
void ApplyEndpoints(TfrmWebSocketClient& aForm, const std::vector<TvyrEndpointSettings>& aSettings,
                    const std::string& aSource);
// Every endpoint as "COMPONENT.Name = URL", one a line, in page order; a table's RootCertFile too
// when one is set.
std::string ListEndpoints(const TfrmWebSocketClient& aForm);

}  // namespace vyr
