#pragma once
// What the Kraken spot and futures tests share: a simulator running one Kraken module, a stream
// component attached to a client that trusts the simulator's CA, its events as lines, and waits.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vyrSimKraken.h"
#include "vyrVenueSim.h"
#include "vyrWait.h"
#include "vyrWebSocket_Client.h"
#include "vyrWebSocket_Venues.h"

namespace vyrtest {

// A simulator with the one module TModule, streaming every 20 ms.
template <class TModule>
vyrsim::TVenueSimulator MakeKrakenSimulator() {
  vyrsim::TVenueSimulatorOptions options;
  options.StreamInterval = std::chrono::milliseconds(20);
  options.RegisteredModules = false;
  options.ExtraModules = {[](const vyrsim::TSimContext& aContext) -> std::unique_ptr<vyrsim::TSimModule> {
    return std::make_unique<TModule>(aContext);
  }};
  return vyrsim::TVenueSimulator(options);
}

// Events of a stream component as lines, recorded on whichever thread raises them.
class TKrakenEvents {
public:
  void Add(std::string aLine) {
    std::scoped_lock lock(FLock);
    FLines.push_back(std::move(aLine));
  }
  std::vector<std::string> Lines() const {
    std::scoped_lock lock(FLock);
    return FLines;
  }
  std::string Text() const {  // for failure messages
    std::string text;
    for (const auto& line : Lines()) text += line + "\n";
    return text;
  }
  bool Has(const std::string& aPart) const { return Count(aPart) > 0; }
  int Count(const std::string& aPart) const {
    int count = 0;
    for (const auto& line : Lines())
      if (line.find(aPart) != std::string::npos) ++count;
    return count;
  }

private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};

// The component TVenue on the endpoints of the simulator's module TModule, attached to Client
// (events without a main thread). The venue's event handlers are the test's.
template <class TVenue, class TModule>
struct TKrakenRig {
  vyrsim::TVenueSimulator Sim = MakeKrakenSimulator<TModule>();
  TModule& Module;
  TVenue Venue;
  vyr::TvyrWebSocketClient Client;
  TKrakenEvents Events;

  explicit TKrakenRig(const std::string& aModule) : Module(dynamic_cast<TModule&>(Sim.Module(aModule))) {
    for (const auto& [name, url] : Module.Endpoints()) Venue.Endpoints().SetURL(name, url);
    Venue.Endpoints().RootCertFile = Sim.CAFile();
    Client.SetNotifyEvents(vyr::TwsNotifyEvent::neNoSync);
    Client.TLSOptions.RootCertFile = Sim.CAFile();
    Venue.SetClient(&Client);
  }
  // Events are ours, not the simulator's records: nothing wakes its waits for them.
  bool Wait(const std::string& aPart) {
    return WaitUntil([&] { return Events.Has(aPart); });
  }
  bool WaitTexts(std::size_t aCount) {
    return Sim.WaitFor([&] { return Module.StreamTexts().size() >= aCount; });
  }
  // The texts of the module's stream connection aConnection (1 for the first), in order.
  std::vector<std::string> TextsOn(int aConnection) const {
    std::vector<std::string> texts;
    for (const auto& record : Module.StreamRecords())
      if (record.Connection == aConnection) texts.push_back(record.Text);
    return texts;
  }
};

}  // namespace vyrtest
