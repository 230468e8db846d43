// The simulator kit's pieces a module is written with: the parameters and canned rows of a REST
// router (asked directly, no network), the feed set, the nonce guard, and the module list by name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>
#include <string>
#include <vector>

#include "vyrSimKit.h"
#include "vyrSimulatorWith.h"
#include "vyrVenueSim.h"

namespace {

using vyrsim::TSimRequest;

constexpr const char* cForm = "application/x-www-form-urlencoded";

// A request as the kit's sessions hand it to a router.
TSimRequest Request(const std::string& aMethod, const std::string& aTarget, const std::string& aBody = {},
                    const std::string& aContentType = {}) {
  TSimRequest request;
  request.Method = aMethod;
  request.Target = aTarget;
  request.Body = aBody;
  if (!aContentType.empty()) request.Headers.emplace_back("Content-Type", aContentType);
  return request;
}

constexpr vyrsim::TSimCanned cCanned[] = {
    {"POST", "/echo/{word}", false, R"({"word":"${word}","q":"${q}","f":"${f}","n":#{n}})"},
    {"GET", "/fixed", false, R"({"n":#{n}})"},
};

vyrsim::TSimRouter Router() {
  vyrsim::TSimRouter router;
  router.BasePath = "/v1";
  router.AddCanned(cCanned);
  router.Values = [](const vyrsim::TSimCall&) -> vyrsim::TSimValues { return {{"n", "7"}, {"q", "router"}}; };
  router.Refuse = [](int aStatus, const std::string& aWhy) { return vyrsim::TSimAnswer{aStatus, vyrsim::Quote(aWhy)}; };
  return router;
}

// A canned row takes the router's values first, then the call's parameters: the pattern's, the
// query's, then a form body's, each decoded.
TEST(SimKitRouter, CannedRowsFillFromValuesThenParameters) {
  const auto router = Router();
  struct TCase {
    const char* What;
    TSimRequest Request;
    int Status;
    std::string Body;
  };
  const TCase cases[] = {
      {"pattern and form body, decoded", Request("POST", "/v1/echo/a%2Fb+c", "f=1+2%263&x=", cForm), 200,
       R"({"word":"a/b+c","q":"router","f":"1 2&3","n":7})"},
      {"query before body", Request("POST", "/v1/echo/w?f=from%20query", "f=from+body", cForm), 200,
       R"({"word":"w","q":"router","f":"from query","n":7})"},
      {"a body that is no form is not read", Request("POST", "/v1/echo/w", "f=1", "application/json"), 500, ""},
      {"no such route", Request("GET", "/v1/echo/w"), 404, R"("no such route")"},
      {"router values alone", Request("GET", "/v1/fixed?n=1"), 200, R"({"n":7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Status == 500) {
      EXPECT_THROW(router.Answer(c.Request), std::logic_error);  // the session turns it into a visible 500
      continue;
    }
    const auto answer = router.Answer(c.Request);
    EXPECT_EQ(answer.Status, c.Status);
    EXPECT_EQ(answer.Body, c.Body);
  }
}

TEST(SimKitRouter, ParamLooksInThePatternThenTheQueryThenAFormBody) {
  vyrsim::TSimRouter router;
  std::vector<std::string> seen;
  router.Routes = {{"POST", "/items/{id}", false, [&seen](const vyrsim::TSimCall& aCall) {
                      for (const char* name : {"id", "a", "b", "empty", "none"})
                        seen.push_back(aCall.FindParam(name).value_or("<none>"));
                      seen.push_back(aCall.Param("none", "default"));
                      return vyrsim::TSimAnswer{};
                    }}};
  router.Answer(Request("POST", "/items/x%41?id=query&a=%7e", "b=c+d&empty=&a=body", "application/x-www-form-urlencoded; charset=utf-8"));
  EXPECT_EQ(seen, (std::vector<std::string>{"xA", "~", "c d", "", "<none>", "default"}));
}

// ---- feeds ----

TEST(SimKitFeeds, OneMessagePerTickingFeedInKeyOrderWithItsOwnWalk) {
  vyrsim::TSimFeedSet<std::string, int> feeds;
  ASSERT_NE(feeds.Add("b", 100.0, 2), nullptr);
  ASSERT_NE(feeds.Add("a", 200.0, 1), nullptr);
  EXPECT_EQ(feeds.Add("a", 1.0), nullptr);  // subscribed already: it keeps its figures
  feeds.Add("c", 300.0, 3)->Ticking = false;

  std::vector<std::string> messages;
  const auto record = [&](const std::string& aKey, auto& aFeed) {
    messages.push_back(aKey + std::to_string(aFeed.Data) + (aFeed.First() ? " first" : " " + std::to_string(aFeed.Count)));
  };
  feeds.Emit("c", record);  // its only message
  feeds.Tick(record);
  feeds.Tick(record);
  EXPECT_TRUE(feeds.Remove("b"));
  EXPECT_FALSE(feeds.Remove("b"));
  feeds.Tick(record);
  EXPECT_EQ(messages, (std::vector<std::string>{"c3 first", "a1 first", "b2 first", "a1 2", "b2 2", "a1 3"}));
  EXPECT_EQ(feeds.Ticks(), 3);

  // Three steps of at most 0.05 % each.
  const double price = feeds.Find("a")->Price;
  EXPECT_GE(price, 200.0 * 0.9995 * 0.9995 * 0.9995);
  EXPECT_LE(price, 200.0 * 1.0005 * 1.0005 * 1.0005);
  EXPECT_EQ(feeds.FindIf([](const std::string&, int aData) { return aData == 3; })->first, "c");
}

// ---- nonces ----

TEST(SimKitNonces, EachKeyRisesOnItsOwn) {
  vyrsim::TSimNonceGuard guard;
  const struct {
    const char* Key;
    const char* Nonce;
    bool Accepted;
  } cases[] = {
      {"k1", "0", false},  // nothing lies below the first nonce but 0
      {"k1", "5", true},
      {"k1", "5", false},
      {"k1", "4", false},
      {"k2", "1", true},   // another key: its own series
      {"k1", "6", true},
      {"k1", "x7", false},
      {"k1", "", false},
      {"k1", "18446744073709551615", false},  // more digits than a nonce has
      {"k1", "9223372036854775807", true},
  };
  for (const auto& c : cases) EXPECT_EQ(guard.Accept(c.Key, c.Nonce), c.Accepted) << c.Key << " " << c.Nonce;
}

// ---- the module list ----

TEST(SimModuleList, EveryModuleByItsComponentName) {
  const auto names = vyrsim::RegisteredModuleNames();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), vyrsim::RegisteredModules().size());
  EXPECT_THROW(vyrsim::ModuleFactory("NOSUCHVENUE"), std::out_of_range);

  const auto sim = vyrtest::SimulatorWith({"KRAKEN_FUTURES", "COINBASE"});
  const auto modules = sim.Modules();
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0]->Name(), "KRAKEN_FUTURES");
  EXPECT_EQ(modules[1]->Name(), "COINBASE");
  EXPECT_THROW(sim.Module("KRAKEN"), std::out_of_range);
  for (const auto& name : names) EXPECT_EQ(vyrtest::SimulatorWith({name}).Modules().front()->Name(), name);
}

TEST(SimKitFiles, TheEndpointsFileIsWrittenPrivateAndNeverThroughALink) {
  const vyrsim::TPrivateDir dir;
  const std::string target = dir.Write("target.txt", "untouched");
  ::chmod(target.c_str(), 0644);
  const std::string link = (dir.Path() / "link.json").string();
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_THROW(vyrsim::WritePrivateFile(link, "{}"), std::system_error);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "the link's target keeps its mode";
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");

  vyrsim::WritePrivateFile(target, "{}");  // an existing file of ours: its mode is made private
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
