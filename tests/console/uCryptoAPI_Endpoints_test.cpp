// Endpoint files against the window's endpoint tables: each refusal names the file and the key and
// applies nothing; a good file changes exactly what it names; the caption lookups across pages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "uCryptoAPI_Endpoints.h"
#include "uCryptoAPI_Pages.h"
#include "vyrMainThread.h"
#include "vyrMessageOf.h"
#include "vyrTestCerts.h"

namespace vyr {
namespace {

using vyrtest::MessageOf;

// A file in a fresh folder of its own, removed afterwards.
class TTempFile {
public:
  explicit TTempFile(const std::string& aText) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyr-endpoints-XXXXXX").string();
    FDir = ::mkdtemp(pattern.data());
    std::ofstream(Path()) << aText;
  }
  ~TTempFile() { std::filesystem::remove_all(FDir); }
  std::string Path() const { return FDir + "/endpoints.json"; }

private:
  std::string FDir;
};

TEST(EndpointFiles, RefusalsNameTheFileAndTheKeyAndApplyNothing) {
  const struct {
    const char* Name;
    std::string Text;
    std::string Error;  // after "endpoints file PATH: "
  } cases[] = {
      {"not JSON", "{\"COINBASE\": ", "not valid JSON at offset 13: unexpected end of the document"},
      {"trailing text", "{} x", "not valid JSON at offset 3: text after the document"},
      {"not an object", "[]", "the document must be an object of component names"},
      {"component not an object", R"({"COINBASE": "x"})",
       "the value of \"COINBASE\" must be an object of endpoint names"},
      {"value not a string", R"({"COINBASE": {"Rest": 1}})", "the value of \"COINBASE.Rest\" must be a string"},
      {"unknown component", R"({"NOPE": {}})", "unknown component \"NOPE\" (known: BINANCE, BINANCEFUT, KRAKEN, KRAKEN_FUTURES, COINBASE)"},
      {"unknown endpoint", R"({"COINBASE": {"Stream": "wss://x"}})",
       "COINBASE.Stream: unknown endpoint (known: MarketDataStream, UserStream, Rest, RestSandbox, RootCertFile)"},
      {"REST scheme on a stream", R"({"COINBASE": {"MarketDataStream": "https://x"}})",
       "COINBASE.MarketDataStream: \"https://x\" is not a stream URL (ws or wss)"},
      {"stream scheme on REST", R"({"COINBASE": {"Rest": "wss://x"}})",
       "COINBASE.Rest: \"wss://x\" is not a REST URL (http or https)"},
      {"no host", R"({"COINBASE": {"Rest": "https://"}})", "COINBASE.Rest: \"https://\" is not a REST URL (http or https)"},
      {"blank", R"({"COINBASE": {"Rest": "https://a b"}})", "COINBASE.Rest: the URL holds blanks or control characters"},
      {"control character", R"({"COINBASE": {"Rest": "https://a\r\nX: y"}})",
       "COINBASE.Rest: the URL holds blanks or control characters"},
      {"unreadable CA", R"({"COINBASE": {"RootCertFile": "/nonexistent/ca.pem"}})",
       "COINBASE.RootCertFile: cannot read \"/nonexistent/ca.pem\""},
      {"a device for a CA", R"({"COINBASE": {"RootCertFile": "/dev/zero"}})",
       "COINBASE.RootCertFile: /dev/zero is not a regular file."},
      // What would send a password, reach another host than the one a person reads, or not connect.
      {"user and password", R"({"COINBASE": {"Rest": "https://u:secret@api.coinbase.com/"}})",
       "COINBASE.Rest: it holds a user name or password"},
      {"user and password, wrong scheme", R"({"COINBASE": {"Rest": "ftp://u:secret@api.coinbase.com/"}})",
       "COINBASE.Rest: it holds a user name or password"},
      {"a host behind @", R"({"COINBASE": {"Rest": "https://api.coinbase.com@127.0.0.1/"}})",
       "COINBASE.Rest: it holds a user name or password"},
      {"backslash", R"({"COINBASE": {"Rest": "https://127.0.0.1\\@api.coinbase.com/"}})", "COINBASE.Rest: it holds a backslash"},
      {"port 0", R"({"COINBASE": {"Rest": "https://h.example:0/"}})", "COINBASE.Rest: its port is not 1 to 65535"},
      {"port 65536", R"({"COINBASE": {"Rest": "https://h.example:65536/"}})", "COINBASE.Rest: its port is not 1 to 65535"},
      {"port -1", R"({"COINBASE": {"MarketDataStream": "wss://h.example:-1/"}})",
       "COINBASE.MarketDataStream: its port is not 1 to 65535"},
      {"port abc", R"({"COINBASE": {"Rest": "https://h.example:abc/"}})", "COINBASE.Rest: its port is not 1 to 65535"},
      {"malformed IPv6", R"({"COINBASE": {"Rest": "https://[::1/"}})", "COINBASE.Rest: its host is malformed"},
  };
  // The pages whose components the refusal lists, fixed: venues added later do not change it.
  TfrmWebSocketClient form(DefaultMainThread(), {&BinancePage, &KrakenPage, &CoinbasePage});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFile file(c.Text);
    EXPECT_EQ(MessageOf([&] { ApplyEndpoints(form, ReadEndpointsFile(file.Path()), file.Path()); }),
              "endpoints file " + file.Path() + ": " + c.Error);
    EXPECT_EQ(form.EndpointTable("COINBASE")->URL("Rest"), "https://api.coinbase.com/api/v3/brokerage");
  }
  const auto mixed = ParseEndpoints(R"({"COINBASE": {"Rest": "https://ok", "UserStream": "http://bad"}})", "mixed");
  EXPECT_EQ(MessageOf([&] { ApplyEndpoints(form, mixed, "mixed"); }),
            "endpoints file mixed: COINBASE.UserStream: \"http://bad\" is not a stream URL (ws or wss)");
  EXPECT_EQ(form.EndpointTable("COINBASE")->URL("Rest"), "https://api.coinbase.com/api/v3/brokerage");
  EXPECT_EQ(MessageOf([] { ReadEndpointsFile("/nonexistent/endpoints.json"); }),
            "endpoints file /nonexistent/endpoints.json: cannot be read");

  // Only a regular file of at most 1 MiB is read, and opening one never waits.
  const TTempFile big("{}");
  std::filesystem::resize_file(big.Path(), (1u << 20) + 1);
  const std::string fifo = big.Path() + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> files[] = {
      {"/dev/zero", "endpoints file /dev/zero is not a regular file."},
      {fifo, "endpoints file " + fifo + " is not a regular file."},
      {std::filesystem::path(big.Path()).parent_path().string(), "endpoints file " + std::filesystem::path(big.Path()).parent_path().string() + " is not a regular file."},
      {big.Path(), "endpoints file " + big.Path() + " is larger than 1048576 bytes."},
  };
  for (const auto& [path, error] : files) EXPECT_EQ(MessageOf([&] { ReadEndpointsFile(path); }), error);
}

TEST(EndpointFiles, AGoodFileChangesWhatItNamesAndTheListShowsIt) {
  const std::string ca = vyrtest::CaFile();
  TTempFile file("{\n  \"COINBASE\": {\"Rest\": \"https://gateway.example:8443/cb\", \"UserStream\": \"ws://127.0.0.1:9\",\n"
                 "                \"RootCertFile\": \"" + ca + "\"}\n}\n");
  TfrmWebSocketClient form;
  ApplyEndpoints(form, ReadEndpointsFile(file.Path()), file.Path());
  // Every component's table in page order; the file changed only what it named.
  const std::string list = ListEndpoints(form);
  EXPECT_NE(list.find("COINBASE.MarketDataStream = wss://advanced-trade-ws.coinbase.com\n"
                      "COINBASE.UserStream = ws://127.0.0.1:9\n"
                      "COINBASE.Rest = https://gateway.example:8443/cb\n"
                      "COINBASE.RestSandbox = https://api-sandbox.coinbase.com/api/v3/brokerage\n"
                      "COINBASE.RootCertFile = " + ca + "\n"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("KRAKEN.Stream = wss://ws.kraken.com\nKRAKEN.AuthStream = wss://ws-auth.kraken.com\n"
                      "KRAKEN.BetaStream = wss://beta-ws.kraken.com\nKRAKEN.BetaAuthStream = wss://beta-ws-auth.kraken.com\n"
                      "KRAKEN.Rest = https://api.kraken.com\n"
                      "KRAKEN_FUTURES.Stream = wss://futures.kraken.com/ws/v1\n"
                      "KRAKEN_FUTURES.DemoStream = wss://demo-futures.kraken.com/ws/v1\n"
                      "KRAKEN_FUTURES.Rest = https://futures.kraken.com\n"
                      "KRAKEN_FUTURES.DemoRest = https://demo-futures.kraken.com\n"),
            std::string::npos);
  // The one table serves the REST client and the attach step, which hands its CA to the client.
  form.FormCreate();
  form.FormShow();
  auto* coinbase = form.Component("COINBASE");
  EXPECT_EQ(form.WSClient().TLSOptions.RootCertFile, ca);
  EXPECT_EQ(&coinbase->EndpointTable()->URL("Rest"), &form.EndpointTable("COINBASE")->URL("Rest"));
  form.FormClose();
}

TEST(ConsoleLookups, CaptionsResolveOnTheShownSubPageFirstThenThePageThenThePanel) {
  TfrmWebSocketClient form(DefaultMainThread(), {});  // no venue page: only the one built here
  auto& page = form.AddPage("tabTEST", "TEST");
  auto& first = form.AddSubPage(page, "tabFirst", "First");
  auto& second = form.AddSubPage(page, "tabSecond", "Second");
  std::string pressed;
  form.AddCommand(first, "btnFirstOrder", "Market Order", [&] { pressed = "first"; });
  form.AddCommand(second, "btnSecondOrder", "Market Order", [&] { pressed = "second"; });
  form.AddCommand(first, "btnOnlyFirst", "Only First", [&] { pressed = "only first"; });
  form.AddText(first, "txtFirstAmount", "Amount", "1");
  form.AddText(second, "txtSecondAmount", "Amount", "2");
  form.ShowPage(second);
  form.Press(*form.FindCommand("market order"));
  EXPECT_EQ(pressed, "second");
  EXPECT_EQ(form.FindField("Amount")->Name, "txtSecondAmount");
  form.Press(*form.FindCommand("Only First"));  // the rest of the page
  EXPECT_EQ(pressed, "only first");
  EXPECT_EQ(form.FindCommand("Start")->Name, "btnStart");  // then the panel
  form.ShowPage(first);
  form.Press(*form.FindCommand("Market Order"));
  EXPECT_EQ(pressed, "first");
  EXPECT_EQ(form.FindField("amount")->Name, "txtFirstAmount");
  EXPECT_EQ(form.FindField("btnFirstOrder"), nullptr);
}

}  // namespace
}  // namespace vyr
