#pragma once
// The text log writer shared by the traffic log and the HTTP log, the process-wide register of
// secret values that no log entry may show, and the traffic-log intercept of the TCP client.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "vyrExport.h"
#include "vyrTCP_Client.h"

VYR_PUBLIC_BEGIN
namespace vyr {

inline constexpr std::string_view cSecretMask = "********";

// Values that must never reach a log: API keys, secrets, passphrases, passwords, tokens. Whoever
// holds a credential registers it; a value registered twice stays until unregistered twice.
class TvyrSecretRegistry {
public:
  void Register(std::string_view aValue);  // empty values are ignored
  void Unregister(std::string_view aValue);
  // aText with every occurrence of every registered value replaced by cSecretMask.
  std::string Redact(std::string_view aText) const;

private:
  mutable std::shared_mutex FLock;  // guards FValues
  std::map<std::string, int, std::less<>> FValues;  // value -> registrations
};

// The one register of the process.
TvyrSecretRegistry& SecretRegistry();
inline void RegisterSecret(std::string_view aValue) { SecretRegistry().Register(aValue); }
inline void UnregisterSecret(std::string_view aValue) { SecretRegistry().Unregister(aValue); }

// Keeps a value registered for its own lifetime.
class TvyrSecretRegistration {
public:
  explicit TvyrSecretRegistration(std::string aValue) : FValue(std::move(aValue)) { RegisterSecret(FValue); }
  ~TvyrSecretRegistration() { UnregisterSecret(FValue); }
  TvyrSecretRegistration(const TvyrSecretRegistration&) = delete;
  TvyrSecretRegistration& operator=(const TvyrSecretRegistration&) = delete;

private:
  std::string FValue;
};

// Appends entries to a text file (created owner-only, since traffic can hold private data), each
// redacted and written whole under the writer's lock, and flushed at once.
// A log file grows to MaxSize, then becomes FileName.1 (an older .1 becomes .2, and so on up to
// KeepFiles; the oldest goes) and a fresh one starts: a busy session never fills the disk.
inline constexpr std::uint64_t cDefaultLogMaxSize = 64u << 20;
inline constexpr int cDefaultLogKeepFiles = 3;

class TvyrLogFile {
public:
  explicit TvyrLogFile(std::string aFileName, TvyrSecretRegistry& aSecrets = SecretRegistry());
  std::uint64_t MaxSize = cDefaultLogMaxSize;  // bytes; 0 = no limit
  int KeepFiles = cDefaultLogKeepFiles;         // rotated files kept beside the current one
  ~TvyrLogFile();
  TvyrLogFile(const TvyrLogFile&) = delete;
  TvyrLogFile& operator=(const TvyrLogFile&) = delete;

  const std::string& FileName() const { return FFileName; }
  // Writes aEntry as it is, after redaction; the caller supplies line ends. Throws when the file
  // cannot be opened or written.
  void Write(std::string_view aEntry);
  // aPrefix + the current local date and time + ": " + aText + CR LF, aText redacted.
  void WriteLine(std::string_view aPrefix, std::string_view aText);
  // aPrefix + date and time + ": " + aTag + aData as upper-case hexadecimal + CR LF; the secrets are
  // masked in the bytes before they are encoded.
  void WriteHex(std::string_view aPrefix, std::string_view aTag, std::span<const std::uint8_t> aData);

  // "yyyy-mm-dd hh:nn:ss.zzz", local time.
  static std::string TimeStamp();

private:
  void Append(const std::string& aRedacted);
  void Rotate();  // with FLock held


  std::string FFileName;
  TvyrSecretRegistry& FSecrets;
  std::mutex FLock;  // guards FFile and the order of entries
  int FFile = -1;
  std::uint64_t FSize = 0;  // of the open file
};

// The traffic log of a connection: every buffer the TCP client receives as text, the buffers it
// sends unless UnMaskFrames (then the client reports each frame through LogSentFrame), and with Raw
// every buffer also as hexadecimal.
class TvyrTrafficLog final : public IvyrIntercept {
public:
  TvyrTrafficLog(std::shared_ptr<TvyrLogFile> aFile, bool aUnMaskFrames, bool aRaw);

  void Sent(std::span<const std::uint8_t> aData) override;
  void Received(std::span<const std::uint8_t> aData) override;
  // After each frame the client writes: "Sent <date time>: [<opcode name>] <payload>" CR LF. Does
  // nothing unless UnMaskFrames.
  void LogSentFrame(std::string_view aOpcodeName, std::string_view aPayload);

  bool UnMaskFrames() const { return FUnMaskFrames; }
  bool Raw() const { return FRaw; }

private:
  std::shared_ptr<TvyrLogFile> FFile;
  bool FUnMaskFrames;
  bool FRaw;
};

inline constexpr std::string_view cLogSent = "Sent ";
inline constexpr std::string_view cLogRecv = "Recv ";
inline constexpr std::string_view cLogHexReceived = "[vyrHexRCV]";
inline constexpr std::string_view cLogHexSent = "[vyrHexSND]";

}  // namespace vyr
VYR_PUBLIC_END
