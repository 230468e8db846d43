// The log writer, the secret register, and the traffic log on a real exchange with an echo server.
#include "vyrLogFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "vyrPlatformPeers.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrTransportTestHelpers.h"

using namespace vyr;
using namespace vyrtest;

namespace {

std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (auto end = aText.find("\r\n"); end != std::string::npos; at = end + 2, end = aText.find("\r\n", at))
    lines.push_back(aText.substr(at, end - at));
  EXPECT_EQ(at, aText.size()) << "every entry ends with CR LF";
  return lines;
}

// "<direction> yyyy-mm-dd hh:nn:ss.zzz: " then aRest, as a regular expression.
std::regex Entry(const std::string& aDirection, const std::string& aRest) {
  return std::regex(aDirection + R"( \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: )" + aRest);
}

// aText as a regular expression that matches exactly it.
std::string Literal(const std::string& aText) {
  return std::regex_replace(aText, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

std::string Hex(const std::string& aBytes) {
  static constexpr char cDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : aBytes) {
    hex += cDigits[static_cast<unsigned char>(c) >> 4];
    hex += cDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return hex;
}

}  // namespace

TEST(SecretRegistry, MasksEveryOccurrence) {
  TvyrSecretRegistry secrets;
  secrets.Register("k3y");
  secrets.Register("abcabc");
  secrets.Register("cab");
  secrets.Register("");  // ignored: it would match everywhere
  struct TCase {
    std::string Text, Redacted;
  } cases[] = {
      {"no secret here", "no secret here"},
      {"key=k3y&again=k3y", "key=********&again=********"},
      {"k3yk3y", "********"},                    // touching occurrences: one mask
      {"xabcabcaby", "x********y"},              // overlapping values: no part of either shows
      {"k3", "k3"},
      {std::string("a\0k3y", 5), std::string("a\0********", 10)},  // bytes, not C strings
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(secrets.Redact(c.Text), c.Redacted);
  }
  secrets.Register("k3y");  // a second holder of the same value
  secrets.Unregister("k3y");
  EXPECT_EQ(secrets.Redact("k3y"), "********");
  secrets.Unregister("k3y");
  EXPECT_EQ(secrets.Redact("k3y"), "k3y");
}

TEST(LogFile, AppendsRedactedEntriesToAnOwnerOnlyFile) {
  const TTempDir dir;
  const std::string path = dir.Write("log.txt", "earlier line\r\n");
  TvyrSecretRegistry secrets;
  secrets.Register("hunter2");
  TvyrLogFile log(path, secrets);
  log.WriteLine("Note ", "password hunter2 sent");
  log.WriteHex("Recv ", cLogHexReceived, std::span(reinterpret_cast<const std::uint8_t*>("=hunter2="), 9));
  log.Write("as is: hunter2\r\n");
  const auto lines = Lines(ReadFileText(path));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "earlier line");
  EXPECT_TRUE(std::regex_match(lines[1], Entry("Note", R"(password \*{8} sent)"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], Entry("Recv", R"(\[vyrHexRCV\])" + Hex("=********=")))) << lines[2];
  EXPECT_EQ(lines[3], "as is: ********");

  const TvyrLogFile fresh(dir.File("new.txt"), secrets);
  const_cast<TvyrLogFile&>(fresh).Write("x");
  struct stat info {};
  ASSERT_EQ(::stat(dir.File("new.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LogFile, NeverFollowsALinkNorWritesAFIFOAndMakesAnOpenLogPrivate) {
  const TTempDir dir;
  const std::string target = dir.Write("target.txt", "untouched");
  const std::string link = dir.File("link.txt");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TvyrSecretRegistry secrets;
  for (const auto& path : {link, fifo}) {
    SCOPED_TRACE(path);
    TvyrLogFile log(path, secrets);
    EXPECT_THROW(log.Write("x"), TvyrException);  // at once: opening never waits for a reader
  }
  EXPECT_EQ(ReadFileText(target), "untouched");

  const std::string open = dir.Write("open.txt", "");
  ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
  TvyrLogFile(open, secrets).Write("x");
  struct stat info {};
  ASSERT_EQ(::stat(open.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LogFile, RotatesAtItsSizeAndKeepsSoManyFiles) {
  const TTempDir dir;
  const std::string path = dir.File("traffic.log");
  TvyrSecretRegistry secrets;
  TvyrLogFile log(path, secrets);
  log.MaxSize = 100;
  log.KeepFiles = 2;
  for (int i = 0; i < 10; ++i) log.Write("entry " + std::to_string(i) + std::string(22, '.') + "\r\n");  // 30 bytes
  EXPECT_EQ(ReadFileText(path), "entry 9" + std::string(22, '.') + "\r\n");
  EXPECT_EQ(ReadFileText(path + ".1").substr(0, 7), "entry 6");
  EXPECT_EQ(ReadFileText(path + ".2").substr(0, 7), "entry 3");
  EXPECT_EQ(::access((path + ".3").c_str(), F_OK), -1);
  for (const auto& file : {path, path + ".1", path + ".2"}) EXPECT_LE(ReadFileText(file).size(), 100u) << file;
}

TEST(TrafficLog, LogsAShortExchange) {
  const std::string secret = "sk-live-0123456789";
  const TvyrSecretRegistration registration(secret);
  const std::string request = "{\"op\":\"auth\",\"key\":\"" + secret + "\"}";
  const std::string redacted = "{\"op\":\"auth\",\"key\":\"********\"}";
  struct TCase {
    const char* Name;
    bool UnMaskFrames, Raw;
    std::vector<std::regex> Expected;
  } cases[] = {
      {"frames unmasked",
       true,
       false,
       {Entry("Sent", Literal("[text] " + redacted)),
        Entry("Recv", Literal(redacted))}},
      {"buffers as sent",
       false,
       false,
       {Entry("Sent", Literal(redacted)),
        Entry("Recv", Literal(redacted))}},
      {"raw",
       true,
       true,
       {Entry("Sent", R"(\[vyrHexSND\])" + Hex(redacted)),
        Entry("Sent", Literal("[text] " + redacted)),
        Entry("Recv", Literal(redacted)),
        Entry("Recv", R"(\[vyrHexRCV\])" + Hex(redacted))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTempDir dir;
    TEchoServer echo;
    auto log = std::make_shared<TvyrTrafficLog>(std::make_shared<TvyrLogFile>(dir.File("traffic.txt")),
                                                c.UnMaskFrames, c.Raw);
    auto client = MakeClient("127.0.0.1", echo.Port(), {});
    client->Intercepts = {log};
    client->Connect();
    client->Write(request);
    log->LogSentFrame("text", request);  // what the client does after writing a frame
    EXPECT_EQ(ReadSome(*client, request.size()), request);
    const std::string text = ReadFileText(dir.File("traffic.txt"));
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_EQ(text.find(Hex(secret)), std::string::npos);
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), c.Expected.size()) << text;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], c.Expected[i])) << lines[i];
  }
}
