// A session's log folder never holds a credential: the KRAKEN page with its logs switched on, as
// --log-dir does, fetches a stream token over REST and uses it; then every log is searched for the
// token, the key and the secret.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "vyrPageFixture.h"
#include "vyrSimKraken.h"

namespace vyr {
namespace {

// A fresh folder of its own (0700, as --log-dir makes it), removed afterwards.
class TLogDir {
public:
  TLogDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyr-logs-XXXXXX").string();
    FPath = ::mkdtemp(pattern.data());
  }
  ~TLogDir() { std::filesystem::remove_all(FPath); }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

std::string ReadAll(const std::filesystem::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TLogSecretsTest : public vyrtest::TPageTest {
protected:
  TLogSecretsTest() : TPageTest(&KrakenPage, {"KRAKEN", "KRAKEN_FUTURES"}) { Show("KRAKEN"); }
  vyrsim::TKrakenSimModule& FSimSpot = dynamic_cast<vyrsim::TKrakenSimModule&>(FSim.Module("KRAKEN"));
};

TEST_F(TLogSecretsTest, NoTokenKeyOrSecretInAnyLog) {
  const TLogDir dir;
  FForm.LogInto(dir.Path());
  Credentials(FSimSpot);
  Start("#connected to KRAKEN server");
  Show("KRAKEN/Stocks/WebSockets Private API");
  Press("Subscribe OwnTrades");
  ASSERT_TRUE(PumpUntil([&] { return LoggedStart("#subscribed: ownTrades"); }));

  std::vector<std::string> secrets;
  for (const auto& [field, value] : FSimSpot.CredentialFields()) secrets.push_back(value);
  static const std::regex cToken(R"re("token": "([^"]+)")re");
  for (const auto& text : FSimSpot.StreamTexts())
    if (std::smatch found; std::regex_search(text, found, cToken)) secrets.push_back(found[1]);
  ASSERT_EQ(secrets.size(), 3u) << "the key, the secret and the token the stream used";

  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) logs.push_back(entry.path().filename().string());
  std::sort(logs.begin(), logs.end());
  EXPECT_EQ(logs, (std::vector<std::string>{"http-kraken.log", "traffic.log"}));
  for (const auto& log : logs) {
    const std::string text = ReadAll(std::filesystem::path(dir.Path()) / log);
    EXPECT_FALSE(text.empty()) << log;
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << log << " holds " << secret;
  }
}

}  // namespace
}  // namespace vyr
