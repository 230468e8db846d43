#include "vyrVenueSim.h"

#include <algorithm>
#include <cctype>

#include "vyrVenueSim_Support.h"

namespace vyrtest {

using namespace sim;

class TVenueSimulator::TImpl {
public:
  explicit TImpl(const TVenueSimulatorOptions& aOptions)
      : FPki(MakePki(FDir)),
        FCoinbaseKeyName("organizations/" + RandomUuid() + "/apiKeys/" + RandomUuid()),
        FCoinbaseSecret(Sec1PrivateKeyPem(FCoinbaseKey.get())),
        FCoinbase(TCoinbaseSetup{FRecords, FPki, FCoinbaseKeyName, FCoinbaseKey.get(), aOptions.StreamInterval}) {}

  TRecords FRecords;  // first: the listeners report to it until they are gone
  TPrivateDir FDir;
  TPki FPki;
  TKeyPtr FCoinbaseKey = MakeP256Key();
  std::string FCoinbaseKeyName;
  std::string FCoinbaseSecret;
  TCoinbaseSim FCoinbase;  // last: stopped before what it uses dies
};

TVenueSimulator::TVenueSimulator(TVenueSimulatorOptions aOptions) : FImpl(std::make_unique<TImpl>(aOptions)) {}
TVenueSimulator::~TVenueSimulator() = default;

const std::string& TVenueSimulator::CAFile() const { return FImpl->FPki.CAFile; }
TCoinbaseSimEndpoints TVenueSimulator::Coinbase() const { return FImpl->FCoinbase.Endpoints(); }
std::string TVenueSimulator::CoinbaseApiKey() const { return FImpl->FCoinbaseKeyName; }

std::string TVenueSimulator::CoinbaseApiSecret(bool aOneLine) const {
  if (!aOneLine) return FImpl->FCoinbaseSecret;
  std::string text;
  for (const char c : FImpl->FCoinbaseSecret) text += c == '\n' ? std::string("\\n") : std::string(1, c);
  return text;
}

std::vector<std::string> TVenueSimulator::CoinbaseStreamTexts() const {
  return FImpl->FRecords.Read([](const TRecords& r) {
    std::vector<std::string> texts;
    for (const auto& record : r.StreamTexts) texts.push_back(record.Text);
    return texts;
  });
}

std::vector<TSimStreamText> TVenueSimulator::CoinbaseStreamRecords() const {
  return FImpl->FRecords.Read([](const TRecords& r) { return r.StreamTexts; });
}

std::vector<TSimRequest> TVenueSimulator::CoinbaseRequests() const {
  return FImpl->FRecords.Read([](const TRecords& r) { return r.Requests; });
}

int TVenueSimulator::CoinbaseStreamConnections() const {
  return FImpl->FRecords.Read([](const TRecords& r) { return r.OpenStreams; });
}

int TVenueSimulator::CoinbaseErrorsSent() const {
  return FImpl->FRecords.Read([](const TRecords& r) { return r.ErrorsSent; });
}

void TVenueSimulator::CoinbasePush(const std::string& aText) { FImpl->FCoinbase.Push(aText); }
void TVenueSimulator::CoinbaseDropConnections() { FImpl->FCoinbase.DropConnections(); }

bool TVenueSimulator::WaitFor(const std::function<bool()>& aCondition, std::chrono::milliseconds aTimeout) const {
  auto& records = FImpl->FRecords;
  return records.WaitFor(aCondition, aTimeout);
}

std::string TSimRequest::Header(std::string_view aName) const {
  auto same = [aName](const std::string& aOther) {
    return std::equal(aOther.begin(), aOther.end(), aName.begin(), aName.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
  };
  for (const auto& [name, value] : Headers)
    if (same(name)) return value;
  return {};
}

}  // namespace vyrtest
