// The window model headless and with no venue page: the panel and Start/Stop against a local
// server, the field semantics front ends rely on, and the conversion messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "uCryptoAPI.h"
#include "vyrBeastServer.h"
#include "vyrMainThread.h"
#include "vyrMessageOf.h"
#include "vyrPageFixture.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;
using vyrtest::MessageOf;

// The window with no venue page: the panel, Start and Stop, the client's own events.
class TfrmWebSocketClientTest : public vyrtest::TFormTest {
protected:
  TfrmWebSocketClientTest() : TFormTest({}) { Open(); }
};

TEST_F(TfrmWebSocketClientTest, StartCopiesThePanelAndStopReleasesIt) {
  vyrtest::TBeastServer server;
  FForm.AddText(FForm.AddPage("tabTest", "Test"), "txtTestProductId", "Product Id");
  PanelAt(server.Port());  // no venue component: the client's own events reach the log
  FForm.Run([&] {
    FForm.EditText("txtParameters", "/path?x=1");
    FForm.EditText("txtProxyHost", "proxy.invalid");
  });
  FForm.Run([&] { FForm.btnStartClick(); });
  ASSERT_TRUE(FErrors.empty()) << FErrors.front();
  EXPECT_TRUE(FForm.WSClient().Active());
  EXPECT_FALSE(FForm.PanelEnabled());
  EXPECT_EQ(FForm.WSClient().Options.Parameters(), "/path?x=1");
  EXPECT_EQ(FForm.WSClient().Proxy.Host, "proxy.invalid");
  EXPECT_EQ(FForm.WSClient().Proxy.Port, 8080);  // empty proxy port: unchanged
  // The panel refuses edits while the client is active; page fields stay usable.
  FForm.Run([&] { FForm.EditText("txtHost", "elsewhere"); });
  ASSERT_EQ(FErrors.size(), 1u);
  EXPECT_EQ(FForm.Text("txtHost"), "127.0.0.1");
  FForm.Run([&] { FForm.EditText("txtTestProductId", "ETH-USD"); });
  EXPECT_EQ(FErrors.size(), 1u);

  ASSERT_TRUE(PumpUntil([&] { return Logged("#connected"); }));
  FForm.WSClient().WriteData("hello from the panel");
  ASSERT_TRUE(PumpUntil([&] { return Logged("hello from the panel"); }));
  FForm.Run([&] { FForm.btnStopClick(); });
  EXPECT_FALSE(FForm.WSClient().Active());
  EXPECT_TRUE(FForm.PanelEnabled());
  ASSERT_TRUE(PumpUntil([&] { return Logged("#disconnected"); }));
  // Stop again: the client is inactive already, the panel simply stays enabled.
  FForm.Run([&] { FForm.btnStopClick(); });
  EXPECT_TRUE(FForm.PanelEnabled());
}

TEST_F(TfrmWebSocketClientTest, StartStopsAtABadPortAndLeavesThePanelEnabled) {
  FForm.Run([&] {
    FForm.EditText("txtHost", "127.0.0.1");
    FForm.EditText("txtPort", "80a");
  });
  FForm.Run([&] { FForm.btnStartClick(); });
  ASSERT_EQ(FErrors.size(), 1u);
  EXPECT_EQ(FErrors[0], "'80a' is not a valid integer value");
  EXPECT_EQ(FForm.WSClient().Host, "127.0.0.1");  // the steps before it were applied
  EXPECT_FALSE(FForm.WSClient().Active());
  EXPECT_TRUE(FForm.PanelEnabled());

  FForm.Run([&] {
    FForm.EditText("txtPort", "9");
    FForm.EditText("txtProxyPort", "x1");
  });
  FForm.Run([&] { FForm.btnStartClick(); });
  ASSERT_EQ(FErrors.size(), 2u);
  EXPECT_EQ(FErrors[1], "'x1' is not a valid integer value");
  EXPECT_EQ(FForm.WSClient().Proxy.Port, 8080);
  EXPECT_FALSE(FForm.WSClient().Active());
}

TEST(TfrmWebSocketClientLog, KeepsTheLastLinesAndCountsTheOthers) {
  TfrmWebSocketClient form;
  const std::size_t limit = TfrmWebSocketClient::cMaxLogLines;
  std::size_t heard = 0;
  form.OnLog = [&](const std::string&) { ++heard; };
  for (std::size_t i = 0; i < limit + 5; ++i) form.Log("line " + std::to_string(i));
  EXPECT_EQ(heard, limit + 5);
  EXPECT_EQ(form.memoLog().size(), limit);
  EXPECT_EQ(form.memoLog().front(), "line 5");
  EXPECT_EQ(form.memoLog().back(), "line " + std::to_string(limit + 4));
  EXPECT_EQ(form.LogLinesDropped(), 5u);
}

TEST(TfrmWebSocketClientFields, ChoicesRadiosAndMasksBehaveAsControls) {
  auto loop = std::make_shared<TvyrMessageLoop>();
  TfrmWebSocketClient form(loop, {});
  auto& page = form.AddPage("tabTest", "Test");
  auto& sub = form.AddSubPage(page, "tabTestRESTPublic", "REST Public API");
  std::vector<std::string> changes;
  form.AddSide(page, "cboSide").OnChange = [&] { changes.push_back("side"); };
  form.AddRadio(page, "optA", "A", "g", true);
  form.AddRadio(page, "optB", "B", "g").OnChange = [&] { changes.push_back("B"); };
  form.AddMasked(page, "txtSecret", "Secret");

  form.EditValue("cboSide", "sell");
  EXPECT_EQ(form.ItemIndex("cboSide"), 1);
  form.EditValue("cboSide", "0");
  EXPECT_EQ(form.Field("cboSide").ValueText(), "Buy");
  EXPECT_THROW(form.EditValue("cboSide", "Hold"), TvyrException);
  form.EditValue("optB", "1");
  EXPECT_TRUE(form.Checked("optB"));
  EXPECT_FALSE(form.Checked("optA"));
  form.EditValue("txtSecret", "pässword");
  EXPECT_EQ(form.Field("txtSecret").DisplayText(), "********");
  EXPECT_EQ(changes, (std::vector<std::string>{"side", "side", "B"}));
  EXPECT_THROW(form.Field("txtNothing"), TvyrException);
  EXPECT_EQ(form.FindPage("test"), &page);
  EXPECT_EQ(form.FindPage("TEST/rest public api"), &sub);
  EXPECT_EQ(form.FindCommand("btnStart")->Caption, "Start");
}

TEST(TfrmWebSocketClientConversion, TextsConvertWithDotOrRaiseTheFixedMessages) {
  struct TCase {
    std::string Text;
    bool Integer, Float;
  };
  for (const auto& c : {TCase{"2052", true, true}, TCase{"-3", true, true}, TCase{"+4", true, true},
                        TCase{"0.002", false, true}, TCase{"100.00", false, true}, TCase{"1e3", false, true},
                        TCase{"", false, false}, TCase{"abc", false, false}, TCase{"1,5", false, false},
                        TCase{" 1", false, false}, TCase{"1 ", false, false}, TCase{"nan", false, false},
                        TCase{"inf", false, false}, TCase{"99999999999", false, true}}) {
    // Accepted, or refused with exactly the fixed message.
    const auto check = [&](auto aConvert, bool aAccepted, const std::string& aMessage) {
      try {
        aConvert(c.Text);
        EXPECT_TRUE(aAccepted) << c.Text;
      } catch (const TvyrException& e) {
        EXPECT_FALSE(aAccepted) << c.Text;
        EXPECT_EQ(e.what(), "'" + c.Text + "' is not a valid " + aMessage + " value");
      }
    };
    check(TextToInteger, c.Integer, "integer");
    check(TextToFloat, c.Float, "floating point");
  }
  EXPECT_EQ(TextToFloat("0.002"), 0.002);
  EXPECT_EQ(TextToInteger("-3"), -3);
}

// Ports, amounts and the request target: what would reach the wire wrong is refused or encoded.
TEST(TfrmWebSocketClientConversion, PortsAmountsAndTargetsThatWouldGoOutWrong) {
  for (const auto* port : {"0", "65536", "-1", "70000"})
    EXPECT_EQ(MessageOf([&] { TextToPort(port); }), std::string("'") + port + "' is not a valid integer value");
  EXPECT_EQ(TextToPort("1"), 1);
  EXPECT_EQ(TextToPort("65535"), 65535);

  const std::pair<const char*, const char*> amounts[] = {
      {"-1", "'-1' is not a valid amount: it must be above zero"},
      {"0", "'0' is not a valid amount: it must be above zero"},
      {"1e-11", "'1e-11' is too small an amount: it rounds to zero"},
      {"1e308", "'1e308' is too large an amount"},
      {"0,5", "'0,5' is not a valid floating point value"},
      // Never rounded: the order would be for another amount than the one typed.
      {"0.00000000005", "'0.00000000005' has more decimals than the venue takes (10)"},
      {"0.12345678901", "'0.12345678901' has more decimals than the venue takes (10)"},
  };
  for (const auto& [text, error] : amounts) EXPECT_EQ(MessageOf([&] { TextToAmount(text, 10); }), error) << text;
  EXPECT_EQ(TextToAmount("0.0000000001", 10), 1e-10);

  EXPECT_EQ(RequestTargetText("/ws?symbol=BTC-USD&x=%41"), "/ws?symbol=BTC-USD&x=%41");
  EXPECT_EQ(RequestTargetText("/a b\r\nHost: x\x7F\"é{}"), "/a%20b%0D%0AHost:%20x%7F%22%C3%A9%7B%7D");
}

}  // namespace
}  // namespace vyr
