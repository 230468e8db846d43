#pragma once
// Inside the venue simulator: a small JSON reader and writer, base64url, the run-time PKI, ES256
// token checks and the shared record of what arrived. Not part of the simulator's public header.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyrVenueSim.h"
#include "vyrGuardedState.h"

namespace vyrtest::sim {

// ---- JSON ---------------------------------------------------------------------------------------

// A parsed JSON value. Numbers keep their text, so that a test can tell 120 from "120".
struct TJson {
  enum class TKind { jkNull, jkBool, jkNumber, jkString, jkArray, jkObject };
  TKind Kind = TKind::jkNull;
  bool Bool = false;
  std::string Text;  // jkString: the decoded value; jkNumber: the literal
  std::vector<TJson> Items;
  std::vector<std::pair<std::string, TJson>> Members;  // in text order

  const TJson* Find(std::string_view aName) const;  // the first member named aName, or nullptr
  // The member's string value; nullopt when it is missing or not a string.
  std::optional<std::string> String(std::string_view aName) const;
  // The member's value when it is an integer number; nullopt otherwise.
  std::optional<long long> Integer(std::string_view aName) const;
  bool IsObject() const { return Kind == TKind::jkObject; }
};

// Strict RFC 8259 text (one value, blanks around it allowed); nullopt when it is not.
std::optional<TJson> ParseJson(std::string_view aText);
// aText as a JSON string literal, quotes included.
std::string Quote(std::string_view aText);
// aValue as compact JSON text.
std::string Serialize(const TJson& aValue);

// ---- encodings, time, randomness ----------------------------------------------------------------

std::string Base64UrlEncode(std::string_view aBytes);
std::optional<std::string> Base64UrlDecode(std::string_view aText);  // unpadded only
std::string RandomHex(std::size_t aBytes, bool aUpper = false);
std::string RandomUuid();                      // version 4, lower case
std::string IsoTime(std::chrono::system_clock::time_point aTime);  // 2023-02-09T20:32:50.714964855Z
long long UnixSeconds();

// ---- keys and certificates ----------------------------------------------------------------------

using TKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TCertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

TKeyPtr MakeP256Key();
std::string PrivateKeyPem(EVP_PKEY* aKey);        // PKCS#8, for the TLS server
std::string Sec1PrivateKeyPem(EVP_PKEY* aKey);    // "-----BEGIN EC PRIVATE KEY-----"
std::string CertPem(X509* aCert);

// A private directory (0700) removed with everything in it on destruction.
class TPrivateDir {
public:
  TPrivateDir();
  ~TPrivateDir();
  TPrivateDir(const TPrivateDir&) = delete;
  TPrivateDir& operator=(const TPrivateDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::string Write(const std::string& aName, const std::string& aContent) const;  // 0600; returns the path

private:
  std::filesystem::path FPath;
};

// The CA and a server certificate for localhost and 127.0.0.1, written as PEM files.
struct TPki {
  std::string CAFile, CertFile, KeyFile;
};
TPki MakePki(const TPrivateDir& aDir);

// ---- tokens ---------------------------------------------------------------------------------------

struct TTokenRules {
  std::string KeyName;                  // expected kid and sub
  EVP_PKEY* Key = nullptr;              // whose public half verifies the signature
  std::optional<std::string> Uri;       // REST: the expected uri (and a nonce); stream: none of both
};
// Why aToken fails the venue's ES256 token rules; "" when it passes.
std::string CheckToken(std::string_view aToken, const TTokenRules& aRules);

// ---- records shared by the listeners and the public queries ---------------------------------------

struct TRecords : TGuardedState<TRecords> {
  std::vector<TSimStreamText> StreamTexts;
  std::vector<TSimRequest> Requests;
  int StreamConnections = 0, OpenStreams = 0, ErrorsSent = 0;
};

// What the Coinbase listeners need from the simulator.
struct TCoinbaseSetup {
  TRecords& Records;
  TPki Pki;
  std::string KeyName;
  EVP_PKEY* Key = nullptr;
  std::chrono::milliseconds StreamInterval;
};

class TCoinbaseSim {
public:
  explicit TCoinbaseSim(TCoinbaseSetup aSetup);
  ~TCoinbaseSim();
  TCoinbaseSimEndpoints Endpoints() const;
  void Push(const std::string& aText);
  void DropConnections();

  class TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vyrtest::sim
