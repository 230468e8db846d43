// Stream rows of the page kit: the commands they make, the arguments each member function gets
// from the fields and fixed values, and the rows refused when the page is built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uCryptoAPI_PageKit.h"
#include "vyrMainThread.h"
#include "vyrMessageOf.h"

namespace vyr {
namespace {

using vyrtest::MessageOf;

enum class TDepth { dp10, dp25 };

// A component standing in for a venue's: it writes down each call with its arguments.
struct TRecorder {
  std::vector<std::string> Calls;
  int Subscribe(const std::vector<std::string>& aPairs, TDepth aDepth, int aId) {
    Calls.push_back("subscribe " + aPairs.at(0) + " " + std::to_string(static_cast<int>(aDepth)) + " " +
                    std::to_string(aId));
    return 0;
  }
  void UnSubscribe(const std::vector<std::string>& aPairs, TDepth aDepth) {
    Calls.push_back("unsubscribe " + aPairs.at(0) + " " + std::to_string(static_cast<int>(aDepth)));
  }
  void Ping(const std::string& aText) { Calls.push_back("ping " + aText); }
  void Beat() { Calls.push_back("beat"); }
  void UnBeat() { Calls.push_back("unbeat"); }
};

TEST(PageKit, StreamRowsMakeNamedPairsThatCallWithTheirArguments) {
  TfrmWebSocketClient form(DefaultMainThread(), {});
  auto& page = form.AddPage("tabTest", "Test");
  form.AddText(page, "txtPair", "Pair", "XBT/USD");
  form.AddChoice(page, "cboDepth", "Depth", {"10", "25"}, 1);
  TRecorder recorder;
  const auto pair = TvyrStreamArg::Field("txtPair");
  AddStreamRows(form, page, recorder, {"Test", true},
                {
                    {"Book", "Book", &TRecorder::Subscribe, &TRecorder::UnSubscribe,
                     {pair, TvyrStreamArg::Field("cboDepth"), 7}},
                    {"Beat", "Hearbeat", &TRecorder::Beat, &TRecorder::UnBeat, {}, "Heartbeat"},
                });
  AddStreamRows(form, page, recorder, {"Test"}, {{"Ping", "Ping", &TRecorder::Ping, &TRecorder::Ping, {"@1s"}}});

  const std::vector<std::pair<std::string, std::string>> commands = {
      {"btnTestBookSubscribe", "Subscribe Book"},    {"btnTestBookUnSubscribe", "UnSubscribe Book"},
      {"btnTestBeatSubscribe", "Subscribe Hearbeat"}, {"btnTestBeatUnSubscribe", "UnSubscribe Heartbeat"},
      {"btnTestSubscribePing", "Subscribe Ping"},    {"btnTestUnSubscribePing", "UnSubscribe Ping"},
  };
  ASSERT_EQ(page.Commands.size(), commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(page.Commands[i], commands[i].first);
    form.Press(*form.FindCommand(commands[i].first));
    EXPECT_EQ(form.FindCommand(commands[i].first)->Caption, commands[i].second);
  }
  form.EditText("txtPair", "ETH/EUR");  // read when pressed, not when built
  form.Press(*form.FindCommand("btnTestBookSubscribe"));
  EXPECT_EQ(recorder.Calls, (std::vector<std::string>{"subscribe XBT/USD 1 7", "unsubscribe XBT/USD 1", "beat", "unbeat",
                                                       "ping @1s", "ping @1s", "subscribe ETH/EUR 1 7"}));
}

TEST(PageKit, AStreamRowWhoseArgumentsDoNotFitIsRefusedWhenThePageIsBuilt) {
  TfrmWebSocketClient form(DefaultMainThread(), {});
  auto& page = form.AddPage("tabTest", "Test");
  TRecorder recorder;
  const auto pair = TvyrStreamArg::Field("txtPair");
  const struct {
    const char* Name;
    std::vector<TvyrStreamArg> Args;
    std::string Error;
  } cases[] = {
      {"one too few", {pair, 1}, "Stream row Book: the number of arguments does not fit its member function"},
      {"one too many", {pair, 1, 7, 8}, "Stream row Book: the number of arguments does not fit its member function"},
      {"a text for an enumerator", {pair, "25", 7}, "Stream row Book: an argument's kind does not fit its member function"},
      {"a number for a list", {1, 1, 7}, "Stream row Book: an argument's kind does not fit its member function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf([&] {
                AddStreamRows(form, page, recorder, {"Test"},
                              {{"Book", "Book", &TRecorder::Subscribe, &TRecorder::UnSubscribe, c.Args}});
              }),
              c.Error);
  }
  EXPECT_TRUE(page.Commands.empty());
}

}  // namespace
}  // namespace vyr
