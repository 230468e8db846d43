#pragma once
// Small drivers of the TCP client shared by the transport tests.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "vyrTCP_Client.h"

namespace vyrtest {

inline std::string PlatformCertDir() { return VYR_PLATFORM_CERT_DIR; }

// A client for aHost:aPort with aStages, not yet connected.
inline std::unique_ptr<vyr::TvyrTCPClient> MakeClient(const std::string& aHost, int aPort,
                                                      std::vector<std::shared_ptr<vyr::IvyrTransportStage>> aStages,
                                                      int aConnectTimeout = 5000) {
  auto client = std::make_unique<vyr::TvyrTCPClient>();
  client->Host = aHost;
  client->Port = aPort;
  client->ConnectTimeout = aConnectTimeout;
  client->Stages = std::move(aStages);
  return client;
}

// Reads until aCount bytes arrived, the peer closed, or 5 s passed.
inline std::string ReadSome(vyr::TvyrTCPClient& aClient, std::size_t aCount) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < aCount && std::chrono::steady_clock::now() < deadline) {
    aClient.CheckForDataOnSource(10);
    aClient.ConsumeInput([&](std::span<const std::uint8_t> aData) {
      got.append(reinterpret_cast<const char*>(aData.data()), aData.size());
      return aData.size();
    });
    if (!aClient.Connected()) break;
  }
  return got;
}

// Writes aText and returns what came back (the peers echo).
inline std::string RoundTrip(vyr::TvyrTCPClient& aClient, const std::string& aText) {
  aClient.Write(aText);
  return ReadSome(aClient, aText.size());
}

// The message of what aCall throws; "" when it does not throw.
template <class TCall> std::string FailureOf(TCall aCall) {
  try {
    aCall();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace vyrtest
