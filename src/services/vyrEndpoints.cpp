#include "vyrEndpoints.h"

#include "vyrPlatform_Exceptions.h"

namespace vyr {

const TvyrEndpoint* TvyrEndpointTable::Find(std::string_view aName) const {
  for (const auto& endpoint : FEndpoints)
    if (endpoint.Name == aName) return &endpoint;
  return nullptr;
}

TvyrEndpoint& TvyrEndpointTable::Get(std::string_view aName) {
  if (const auto* endpoint = Find(aName)) return const_cast<TvyrEndpoint&>(*endpoint);
  throw TvyrException("Unknown endpoint " + FComponent + "." + std::string(aName));
}

const std::string& TvyrEndpointTable::URL(std::string_view aName) const {
  return const_cast<TvyrEndpointTable*>(this)->Get(aName).URL;
}

void TvyrEndpointTable::SetURL(std::string_view aName, std::string aURL) { Get(aName).URL = std::move(aURL); }

std::string TvyrEndpointTable::Names() const {
  std::string names;
  for (const auto& endpoint : FEndpoints) names += (names.empty() ? "" : ", ") + endpoint.Name;
  return names;
}

}  // namespace vyr
