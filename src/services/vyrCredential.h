#pragma once
// A credential held by venue options (API key, secret, passphrase): a text that stays registered
// with the log redaction while this holds it, so that no log shows it whichever way it travelled.
// Copies register too; assigning a new value registers it before the old one is released.
#include <string>
#include <string_view>
#include <utility>

#include "vyrExport.h"
#include "vyrLogFile.h"

VYR_PUBLIC_BEGIN
namespace vyr {

class TvyrCredential {
public:
  TvyrCredential() = default;
  TvyrCredential(std::string aValue) : FValue(std::move(aValue)) { RegisterSecret(FValue); }  // options read like text
  TvyrCredential(const char* aValue) : TvyrCredential(std::string(aValue)) {}
  TvyrCredential(const TvyrCredential& aOther) : TvyrCredential(aOther.FValue) {}
  TvyrCredential(TvyrCredential&& aOther) noexcept : FValue(std::exchange(aOther.FValue, {})) {}
  TvyrCredential& operator=(const TvyrCredential& aOther) { return Assign(aOther.FValue); }
  TvyrCredential& operator=(TvyrCredential&& aOther) noexcept {
    if (this == &aOther) return *this;
    UnregisterSecret(FValue);
    FValue = std::exchange(aOther.FValue, {});  // its registration comes along
    return *this;
  }
  TvyrCredential& operator=(std::string aValue) { return Assign(std::move(aValue)); }
  TvyrCredential& operator=(const char* aValue) { return Assign(aValue); }
  ~TvyrCredential() { UnregisterSecret(FValue); }

  const std::string& Value() const { return FValue; }
  operator const std::string&() const { return FValue; }
  bool empty() const { return FValue.empty(); }
  friend bool operator==(const TvyrCredential& aA, std::string_view aB) { return aA.FValue == aB; }

private:
  TvyrCredential& Assign(std::string aValue) {
    if (aValue == FValue) return *this;
    RegisterSecret(aValue);  // before the old one goes, so no moment leaves either unprotected
    UnregisterSecret(FValue);
    FValue = std::move(aValue);
    return *this;
  }
  std::string FValue;
};

// The HTTP log switch every venue option object nests (HTTPLogOptions, LogOptions).
struct TvyrHTTPLog_Options {
  bool Enabled = false;
  std::string FileName;
};

// What every venue's options hold; each venue adds its switches (TestNet, SandBox, Demo, ...) and
// its HTTP log under the name its documentation gives.
struct TvyrVenue_Options {
  TvyrCredential ApiKey;
  TvyrCredential ApiSecret;
  TvyrCredential Passphrase;  // venues without one leave it empty
};

// Copies Enabled and FileName of an HTTP log switch only when Enabled differs, so a file name
// edited while the log runs takes effect at the next switch-on.
template <class TFrom, class TTo>
void CopyHTTPLog(const TFrom& aFrom, TTo& aTo) {
  if (aFrom.Enabled == aTo.Enabled) return;
  aTo.Enabled = aFrom.Enabled;
  aTo.FileName = aFrom.FileName;
}

// The one copy of credentials from a stream component's options into its REST client's.
inline void CopyCredentials(const TvyrVenue_Options& aFrom, TvyrVenue_Options& aTo) {
  aTo.ApiKey = aFrom.ApiKey;
  aTo.ApiSecret = aFrom.ApiSecret;
  aTo.Passphrase = aFrom.Passphrase;
}

}  // namespace vyr
VYR_PUBLIC_END
