#pragma once
// A venue REST client under test and the local HTTPS server it talks to: every endpoint of the
// client's table points at the server, and the client trusts the test CA. The server records each
// request, so a test checks what went out byte for byte and verifies signatures itself.
// Unlike the peers beside it this header uses product types (the REST client base); it is header
// only, so vyr_test_support still links no product library.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vyrEndpoints.h"
#include "vyrHTTPServer.h"
#include "vyrTestCerts.h"

namespace vyrtest {

// A TLS server for a REST rig. With aBody, every request without a route is answered 200 with it
// (a venue's empty success); without, such a request gets the server's 404.
inline THTTPServerOptions RestServer(std::optional<std::string> aBody = std::nullopt) {
  THTTPServerOptions options;
  options.Tls = true;
  if (aBody) options.Fallback = [body = std::move(*aBody)](const THTTPRequest&) { return Answer(200, body); };
  return options;
}

// The server path an endpoint of the table gets, by name, so that a test can tell which endpoint a
// request used; an endpoint not listed gets the server's root.
using TRestPaths = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// T: a venue REST client (a TvyrHTTPAPI_client), default-constructible. Stream endpoints point at
// the server too, as ws(s) URLs, so nothing a rig's client does leaves the machine.
template <class T>
struct TRestRig {
  THTTPServer Server;
  T Rest;

  explicit TRestRig(THTTPServerOptions aServer = RestServer(), TRestPaths aPaths = {}) : Server(std::move(aServer)) {
    auto& table = Rest.Endpoints();
    const std::string root = Server.Url("");
    for (const auto& endpoint : table.Endpoints())  // SetURL changes only the URL of the row
      table.SetURL(endpoint.Name, endpoint.Kind == vyr::TvyrEndpointKind::ekStream ? "ws" + root.substr(4) : root);
    for (const auto& [name, path] : aPaths) table.SetURL(name, Server.Url(path));  // raises for an unknown name
    table.RootCertFile = CaFile();
  }
};

}  // namespace vyrtest
