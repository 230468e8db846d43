#include "vyrLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "vyrFiles.h"
#include "vyrPlatform_Exceptions.h"

namespace vyr {

namespace {

std::string_view AsText(std::span<const std::uint8_t> aData) {
  return {reinterpret_cast<const char*>(aData.data()), aData.size()};
}

void AppendTwoDigits(std::string& aText, int aValue) {
  aText += static_cast<char>('0' + aValue / 10 % 10);
  aText += static_cast<char>('0' + aValue % 10);
}

}  // namespace

void TvyrSecretRegistry::Register(std::string_view aValue) {
  if (aValue.empty()) return;
  std::unique_lock lock(FLock);
  auto found = FValues.find(aValue);
  if (found == FValues.end()) found = FValues.emplace(std::string(aValue), 0).first;
  ++found->second;
}

void TvyrSecretRegistry::Unregister(std::string_view aValue) {
  std::unique_lock lock(FLock);
  if (const auto found = FValues.find(aValue); found != FValues.end() && --found->second <= 0) FValues.erase(found);
}

std::string TvyrSecretRegistry::Redact(std::string_view aText) const {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;  // [begin, end) to mask
  {
    std::shared_lock lock(FLock);
    for (const auto& [value, count] : FValues)
      for (auto at = aText.find(value); at != std::string_view::npos; at = aText.find(value, at + 1))
        ranges.emplace_back(at, at + value.size());
  }
  if (ranges.empty()) return std::string(aText);
  std::sort(ranges.begin(), ranges.end());
  // Overlapping and touching occurrences become one mask, so no part of either value shows.
  std::string text;
  std::size_t done = 0;
  for (std::size_t i = 0; i < ranges.size();) {
    auto [begin, end] = ranges[i];
    for (++i; i < ranges.size() && ranges[i].first <= end; ++i) end = std::max(end, ranges[i].second);
    text.append(aText.substr(done, begin - done));
    text.append(cSecretMask);
    done = end;
  }
  text.append(aText.substr(done));
  return text;
}

TvyrSecretRegistry& SecretRegistry() {
  static TvyrSecretRegistry registry;
  return registry;
}

TvyrLogFile::TvyrLogFile(std::string aFileName, TvyrSecretRegistry& aSecrets)
    : FFileName(std::move(aFileName)), FSecrets(aSecrets) {}

TvyrLogFile::~TvyrLogFile() {
  if (FFile >= 0) ::close(FFile);
}

std::string TvyrLogFile::TimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  std::string text = std::to_string(local.tm_year + 1900);
  text += '-';
  AppendTwoDigits(text, local.tm_mon + 1);
  text += '-';
  AppendTwoDigits(text, local.tm_mday);
  text += ' ';
  AppendTwoDigits(text, local.tm_hour);
  text += ':';
  AppendTwoDigits(text, local.tm_min);
  text += ':';
  AppendTwoDigits(text, local.tm_sec);
  text += '.';
  text += static_cast<char>('0' + millis / 100);
  AppendTwoDigits(text, static_cast<int>(millis % 100));
  return text;
}

void TvyrLogFile::Write(std::string_view aEntry) { Append(FSecrets.Redact(aEntry)); }

void TvyrLogFile::WriteLine(std::string_view aPrefix, std::string_view aText) {
  std::string entry(aPrefix);
  entry += TimeStamp();
  entry += ": ";
  entry += FSecrets.Redact(aText);
  entry += "\r\n";
  Append(entry);
}

void TvyrLogFile::WriteHex(std::string_view aPrefix, std::string_view aTag, std::span<const std::uint8_t> aData) {
  static constexpr char cDigits[] = "0123456789ABCDEF";
  const std::string bytes = FSecrets.Redact(AsText(aData));
  std::string entry(aPrefix);
  entry += TimeStamp();
  entry += ": ";
  entry += aTag;
  entry.reserve(entry.size() + bytes.size() * 2 + 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    entry += cDigits[b >> 4];
    entry += cDigits[b & 0x0F];
  }
  entry += "\r\n";
  Append(entry);
}

void TvyrLogFile::Append(const std::string& aRedacted) {
  std::scoped_lock lock(FLock);
  if (FFile >= 0 && MaxSize > 0 && FSize > 0 && FSize + aRedacted.size() > MaxSize) Rotate();
  if (FFile < 0) {
    FFile = OpenPrivateAppend(FFileName);
    if (FFile < 0)
      throw TvyrException("Could not open the log file " + FFileName + ": " + std::strerror(errno) + ".");
    struct stat info {};
    FSize = ::fstat(FFile, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  }
  FSize += aRedacted.size();
  std::string_view rest = aRedacted;
  while (!rest.empty()) {
    const ssize_t n = ::write(FFile, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw TvyrException("Could not write the log file " + FFileName + ": " + std::strerror(errno) + ".");
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TvyrLogFile::Rotate() {
  ::close(FFile);
  FFile = -1;
  FSize = 0;
  const auto numbered = [&](int aNumber) { return FFileName + "." + std::to_string(aNumber); };
  if (KeepFiles <= 0) {
    ::unlink(FFileName.c_str());
    return;
  }
  ::unlink(numbered(KeepFiles).c_str());
  for (int n = KeepFiles - 1; n >= 1; --n) ::rename(numbered(n).c_str(), numbered(n + 1).c_str());
  ::rename(FFileName.c_str(), numbered(1).c_str());  // a failure leaves one long file, never a lost entry
}

TvyrTrafficLog::TvyrTrafficLog(std::shared_ptr<TvyrLogFile> aFile, bool aUnMaskFrames, bool aRaw)
    : FFile(std::move(aFile)), FUnMaskFrames(aUnMaskFrames), FRaw(aRaw) {}

void TvyrTrafficLog::Sent(std::span<const std::uint8_t> aData) {
  if (!FUnMaskFrames) FFile->WriteLine(cLogSent, AsText(aData));
  if (FRaw) FFile->WriteHex(cLogSent, cLogHexSent, aData);
}

void TvyrTrafficLog::Received(std::span<const std::uint8_t> aData) {
  FFile->WriteLine(cLogRecv, AsText(aData));
  if (FRaw) FFile->WriteHex(cLogRecv, cLogHexReceived, aData);
}

void TvyrTrafficLog::LogSentFrame(std::string_view aOpcodeName, std::string_view aPayload) {
  if (!FUnMaskFrames) return;
  std::string text = "[";
  text += aOpcodeName;
  text += "] ";
  text += aPayload;
  FFile->WriteLine(cLogSent, text);
}

}  // namespace vyr
