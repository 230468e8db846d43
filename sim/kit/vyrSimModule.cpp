// The module's public face: its records, read from its kit, and its endpoints as the kit lists them.
#include "vyrSimModule.h"

#include <algorithm>
#include <cctype>

#include "vyrSimKit.h"

namespace vyrsim {

TSimModule::TSimModule(const TSimContext& aContext) : FKit(std::make_unique<TSimKit>(aContext)) {}
TSimModule::~TSimModule() = default;

std::vector<std::pair<std::string, std::string>> TSimModule::Endpoints() const { return FKit->Endpoints(); }

std::vector<TSimRequest> TSimModule::Requests() const {
  return FKit->Read([](const TSimKit::TRecords& r) { return r.Requests; });
}

std::vector<TSimStreamText> TSimModule::StreamRecords() const {
  return FKit->Read([](const TSimKit::TRecords& r) { return r.StreamTexts; });
}

std::vector<std::string> TSimModule::StreamTexts() const {
  return FKit->Read([](const TSimKit::TRecords& r) {
    std::vector<std::string> texts;
    for (const auto& record : r.StreamTexts) texts.push_back(record.Text);
    return texts;
  });
}

int TSimModule::StreamConnections() const {
  return FKit->Read([](const TSimKit::TRecords& r) { return r.OpenStreams; });
}

int TSimModule::ErrorsSent() const {
  return FKit->Read([](const TSimKit::TRecords& r) { return r.ErrorsSent; });
}

void TSimModule::Push(const std::string& aText) { FKit->Push(aText); }
void TSimModule::Drop() { FKit->Drop(); }
void TSimModule::Start() { FKit->Start(); }
void TSimModule::Stop() { FKit->Stop(); }

std::string TSimRequest::Header(std::string_view aName) const {
  auto same = [aName](const std::string& aOther) {
    return std::equal(aOther.begin(), aOther.end(), aName.begin(), aName.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  for (const auto& [name, value] : Headers)
    if (same(name)) return value;
  return {};
}

}  // namespace vyrsim
