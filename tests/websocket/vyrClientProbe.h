#pragma once
// A client whose events are recorded as text lines, in order, on the reading thread.
#include <mutex>
#include <string>
#include <vector>

#include "vyrWait.h"
#include "vyrWebSocket_Client.h"

namespace vyrtest {

class TClientProbe {
public:
  explicit TClientProbe(const std::string& aUrl = {}) {
    Client.SetNotifyEvents(vyr::TwsNotifyEvent::neNoSync);
    if (!aUrl.empty()) Client.SetURL(aUrl);
    Client.OnConnect = [this](vyr::TvyrWSConnection&) { Add("connect"); };
    Client.OnDisconnect = [this](vyr::TvyrWSConnection&, int aCode) { Add("disconnect " + std::to_string(aCode)); };
    // The data is kept before its event is added, so whoever waits for the event finds the data.
    Client.OnMessage = [this](vyr::TvyrWSConnection&, const std::string& aText) {
      {
        std::scoped_lock lock(FLock);
        Texts.push_back(aText);
      }
      Add("message " + (aText.size() > 64 ? std::to_string(aText.size()) + " bytes" : aText));
    };
    Client.OnBinary = [this](vyr::TvyrWSConnection&, const vyr::TvyrBytes& aData) {
      {
        std::scoped_lock lock(FLock);
        Binaries.push_back(aData);
      }
      Add("binary " + std::to_string(aData.size()));
    };
    Client.OnFragmented = [this](vyr::TvyrWSConnection&, const vyr::TvyrBytes& aData, vyr::TOpcode aOpCode,
                                 bool aContinuation) {
      Add(std::string("fragment ") + vyr::OpcodeName(aOpCode) + " " + std::string(aData.begin(), aData.end()) +
          (aContinuation ? " more" : " last"));
    };
    Client.OnError = [this](vyr::TvyrWSConnection* aConnection, const std::string& aError) {
      Add(std::string("error ") + (aConnection ? "" : "(nil) ") + aError);
    };
    Client.OnException = [this](vyr::TvyrWSConnection* aConnection, const std::exception& E) {
      Add(std::string("exception ") + (aConnection ? "" : "(nil) ") + E.what());
    };
  }

  void Add(std::string aLine) {
    std::scoped_lock lock(FLock);
    FEvents.push_back(std::move(aLine));
  }
  std::vector<std::string> Events() const {
    std::scoped_lock lock(FLock);
    return FEvents;
  }
  bool Has(const std::string& aLine) const {
    std::scoped_lock lock(FLock);
    for (const auto& e : FEvents)
      if (e == aLine) return true;
    return false;
  }
  // How many lines start with aPrefix.
  int Count(const std::string& aPrefix) const {
    std::scoped_lock lock(FLock);
    int count = 0;
    for (const auto& e : FEvents) count += e.rfind(aPrefix, 0) == 0 ? 1 : 0;
    return count;
  }
  // Waits until aLine was recorded.
  bool WaitFor(const std::string& aLine, std::chrono::milliseconds aTimeout = std::chrono::milliseconds(5000)) const {
    return WaitUntil([&] { return Has(aLine); }, aTimeout);
  }
  // Waits until some line starts with aPrefix; returns it, or "" when none came.
  std::string WaitForPrefix(const std::string& aPrefix,
                            std::chrono::milliseconds aTimeout = std::chrono::milliseconds(5000)) const {
    std::string found;
    WaitUntil(
        [&] {
          std::scoped_lock lock(FLock);
          for (const auto& e : FEvents)
            if (e.rfind(aPrefix, 0) == 0) {
              found = e;
              return true;
            }
          return false;
        },
        aTimeout);
    return found;
  }
  std::string Joined() const {
    std::string out;
    for (const auto& e : Events()) out += e + "\n";
    return out;
  }

  mutable std::mutex FLock;  // guards FEvents, Texts, Binaries
  std::vector<std::string> FEvents;
  std::vector<std::string> Texts;
  std::vector<vyr::TvyrBytes> Binaries;
  vyr::TvyrWebSocketClient Client;  // last: destroyed first, while the records still exist
};

}  // namespace vyrtest
