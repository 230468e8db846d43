#pragma once
// Vocabulary of the WebSocket layer: opcodes, sending and delivery modes, and the option groups of
// the client. Option groups are values: assignment copies every field.
#include <cstdint>
#include <string>
#include <vector>

#include "vyrExport.h"
#include "vyrTCP_Client.h"
#include "vyrVersion.h"

VYR_PUBLIC_BEGIN
namespace vyr {

inline constexpr const char* cVyrVersion = VYR_VERSION;  // project(VERSION) in CMakeLists.txt

enum class TOpcode : std::uint8_t { opContinuation, opText, opBinary, opClose, opPing, opPong, opNone };

// Wire value of an opcode (opNone never goes on the wire).
constexpr std::uint8_t OpcodeWireValue(TOpcode aOpcode) {
  switch (aOpcode) {
    case TOpcode::opContinuation: return 0;
    case TOpcode::opText: return 1;
    case TOpcode::opBinary: return 2;
    case TOpcode::opClose: return 8;
    case TOpcode::opPing: return 9;
    case TOpcode::opPong: return 10;
    case TOpcode::opNone: return 0xFF;
  }
  return 0xFF;
}

constexpr bool IsControl(TOpcode aOpcode) {
  return aOpcode == TOpcode::opClose || aOpcode == TOpcode::opPing || aOpcode == TOpcode::opPong;
}

// Names used by the traffic log.
const char* OpcodeName(TOpcode aOpcode);

enum class TwsStreaming { stmNone, stmFirst, stmContinue, stmLast, stmContinueAndLast };
enum class TwsFragmentedMessages { frgOnlyBuffer, frgOnlyFragmented, frgAll };
enum class TwsNotifyEvent { neNoSync, neAsynchronous, neSynchronous };
enum class TwsQueueMsgLevels { qmNone, qmLevel0, qmLevel1, qmLevel2 };
enum class TwsHeartBeatType { hbtAlways, hbtOnlyIfNoMsgRcvInterval };
enum class TwsEndOfFrameScan { eofScanNone, eofScanLatestBytes, eofScanAllBytes };

struct TvyrWSOptionsClient {
  // Request target of the handshake; read through Parameters(), which puts a "/" in front.
  std::string FParameters = "/";
  std::string Origin;
  bool ValidateUTF8 = false;
  bool CleanDisconnect = false;
  bool RaiseDisconnectExceptions = true;
  TwsFragmentedMessages FragmentedMessages = TwsFragmentedMessages::frgOnlyBuffer;
  // Largest message accepted, counted over all its frames before any is buffered; a larger one
  // is refused with 1009. 0 = no limit beyond the per-frame maximum.
  std::uint64_t MaxMessageSize = 64ull * 1024 * 1024;

  const std::string& Parameters() {
    if (FParameters.empty() || FParameters.front() != '/') FParameters.insert(FParameters.begin(), '/');
    return FParameters;
  }
  void SetParameters(std::string aValue) { FParameters = std::move(aValue); }
};

struct TvyrWSDrafts {
  bool Hixie76 = false;
};

struct TvyrWSSpecifications {
  bool RFC6455 = true;  // false: raw TCP mode, no handshake and no framing
  bool RFC8441 = false;
  TvyrWSDrafts Drafts;
};

struct TvyrWSHeartBeat_Options {
  bool Enabled = false;
  int Interval = 300;  // seconds
  int Timeout = 0;     // seconds; 0 = no timeout check
  TwsHeartBeatType HearBeatType = TwsHeartBeatType::hbtAlways;
};

struct TvyrWSWatchDogClient_Options {
  bool Enabled = false;
  int Interval = 10;  // seconds
  int Attempts = 0;   // 0 = unlimited
};

struct TvyrWSTCPKeepAlive {
  bool Enabled = false;
  int Time = 7200000;  // ms
  int Interval = 1000;  // ms
};

struct TvyrWSAuthenticationBasic {
  bool Enabled = false;
  std::string User, Password;
};
struct TvyrWSAuthenticationToken {
  bool Enabled = false;
  std::string AuthName = "Bearer";
  std::string AuthToken;
};
struct TvyrWSAuthenticationSession {
  bool Enabled = false;
};
struct TvyrWSAuthenticationURL {
  bool Enabled = true;
};
struct TvyrWSAuthenticationClient_Options {
  bool Enabled = false;
  std::string User, Password;
  TvyrWSAuthenticationURL URL;
  TvyrWSAuthenticationSession Session;
  TvyrWSAuthenticationBasic Basic;
  TvyrWSAuthenticationToken Token;
};

struct TvyrWSQueueLevel {
  TwsQueueMsgLevels Level = TwsQueueMsgLevels::qmNone;
};
struct TvyrWSQueueClient_Options {
  TvyrWSQueueLevel Text, Binary, Ping;
  bool Any() const {
    return Text.Level != TwsQueueMsgLevels::qmNone || Binary.Level != TwsQueueMsgLevels::qmNone ||
           Ping.Level != TwsQueueMsgLevels::qmNone;
  }
};

struct TvyrWSLoadBalancerClient_Options {
  bool Enabled = false;
  std::string Host;
  int Port = 0;
  bool TLS = false;
  std::vector<std::string> Servers;
};

}  // namespace vyr
VYR_PUBLIC_END
