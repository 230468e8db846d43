#pragma once
// A venue's endpoint table: its named endpoints (streams and REST bases) with the production
// defaults, and the CA file to trust for them. One table per component, shared by its stream
// component and its REST client, so a change made anywhere (tests, --endpoints, the simulator)
// is seen by both.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vyrExport.h"

VYR_PUBLIC_BEGIN
namespace vyr {

enum class TvyrEndpointKind { ekStream, ekRest };  // ws/wss or http/https

struct TvyrEndpoint {
  std::string Name;  // "MarketDataStream", "Rest", ...
  TvyrEndpointKind Kind = TvyrEndpointKind::ekRest;
  std::string URL;
};

class TvyrEndpointTable {
public:
  TvyrEndpointTable(std::string aComponent, std::vector<TvyrEndpoint> aEndpoints)
      : FComponent(std::move(aComponent)), FEndpoints(std::move(aEndpoints)) {}

  // The component name the table answers to: "COINBASE", "BINANCE", ...
  const std::string& Component() const { return FComponent; }
  const std::vector<TvyrEndpoint>& Endpoints() const { return FEndpoints; }
  const TvyrEndpoint* Find(std::string_view aName) const;
  // The URL of aName; raises "Unknown endpoint COMPONENT.NAME" for a name the table lacks.
  const std::string& URL(std::string_view aName) const;
  void SetURL(std::string_view aName, std::string aURL);  // raises as URL does
  // Every name, joined with ", ", for error messages.
  std::string Names() const;

  std::string RootCertFile;  // PEM of the CAs to trust for these endpoints; empty: the system store

private:
  TvyrEndpoint& Get(std::string_view aName);
  std::string FComponent;
  std::vector<TvyrEndpoint> FEndpoints;
};

using TvyrEndpointTablePtr = std::shared_ptr<TvyrEndpointTable>;

}  // namespace vyr
VYR_PUBLIC_END
