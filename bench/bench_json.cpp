// JSON parse plus three lookups of venue messages, against memcpy of the same text (the baseline)
// and two reference parsers, in one run. Every parser reads the same text and looks up the same
// three values by member name (and index, in the book); each result goes to DoNotOptimize. Our
// document keeps scalars as text and converts nothing; ValueText hands out an owned std::string,
// where RapidJSON's GetString hands out a pointer into its document. RapidJSON parses into its DOM
// with its default flags (no in-situ parsing: it copies the strings, as we copy the text).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "vyrBench_Ratios.h"
#include "vyrJSON.h"

namespace {

const std::string cTicker =
    R"({"e":"24hrTicker","E":1672515782136,"s":"BNBBTC","p":"0.0015","P":"250.00","w":"0.0018",)"
    R"("x":"0.0009","c":"0.0025","Q":"10","b":"0.0024","B":"10","a":"0.0026","A":"100","o":"0.0010",)"
    R"("h":"0.0025","l":"0.0010","v":"10000","q":"18","O":0,"C":86400000,"F":0,"L":18150,"n":18151})";

const std::string cTrade =
    R"({"e":"trade","E":1672515782136,"s":"BNBBTC","t":12345,"p":"0.001","q":"100","b":88,"a":50,)"
    R"("T":1672525782136,"m":true,"M":true})";

// A depth snapshot: 100 bid and 100 ask levels of [price, quantity] texts, about 6 KiB.
std::string MakeBook() {
  std::string text = R"({"lastUpdateId":1027024,"bids":[)";
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < 100; ++i) {
      char level[64];
      std::snprintf(level, sizeof level, R"(%s["%d.%02d000000","%d.%08d"])", i ? "," : "", 30000 + (side ? i : -i),
                    (i * 37) % 100, i % 7, (i * 7919) % 100000000);
      text += level;
    }
    text += side == 0 ? R"(],"asks":[)" : "]}";
  }
  return text;
}
const std::string cBook = MakeBook();

void Memcpy(benchmark::State& aState, const std::string* aText) {
  std::string copy(aText->size(), '\0');
  for (auto _ : aState) {
    std::memcpy(copy.data(), aText->data(), aText->size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * aText->size()));
}

void VyrFlat(benchmark::State& aState, const std::string* aText) {
  for (auto _ : aState) {
    vyr::TvyrJSON doc;
    doc.Read(*aText);
    benchmark::DoNotOptimize(doc.Node("s")->ValueText());
    benchmark::DoNotOptimize(doc.Node("p")->ValueText());
    benchmark::DoNotOptimize(doc.Node("E")->ValueText());
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * aText->size()));
}

void NlohmannFlat(benchmark::State& aState, const std::string* aText) {
  for (auto _ : aState) {
    const auto doc = nlohmann::json::parse(*aText);
    benchmark::DoNotOptimize(doc["s"].get_ref<const std::string&>());
    benchmark::DoNotOptimize(doc["p"].get_ref<const std::string&>());
    benchmark::DoNotOptimize(doc["E"].get<std::int64_t>());
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * aText->size()));
}

void RapidFlat(benchmark::State& aState, const std::string* aText) {
  for (auto _ : aState) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseDefaultFlags>(aText->data(), aText->size());
    benchmark::DoNotOptimize(doc["s"].GetString());
    benchmark::DoNotOptimize(doc["p"].GetString());
    benchmark::DoNotOptimize(doc["E"].GetInt64());
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * aText->size()));
}

void VyrBook(benchmark::State& aState) {
  for (auto _ : aState) {
    vyr::TvyrJSON doc;
    doc.Read(cBook);
    benchmark::DoNotOptimize(doc.Node("lastUpdateId")->ValueText());
    benchmark::DoNotOptimize(doc.Node("bids")->Item(0)->Item(0)->ValueText());
    benchmark::DoNotOptimize(doc.Node("asks")->Item(99)->Item(1)->ValueText());
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * cBook.size()));
}

void NlohmannBook(benchmark::State& aState) {
  for (auto _ : aState) {
    const auto doc = nlohmann::json::parse(cBook);
    benchmark::DoNotOptimize(doc["lastUpdateId"].get<std::int64_t>());
    benchmark::DoNotOptimize(doc["bids"][0][0].get_ref<const std::string&>());
    benchmark::DoNotOptimize(doc["asks"][99][1].get_ref<const std::string&>());
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * cBook.size()));
}

void RapidBook(benchmark::State& aState) {
  for (auto _ : aState) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseDefaultFlags>(cBook.data(), cBook.size());
    benchmark::DoNotOptimize(doc["lastUpdateId"].GetInt64());
    benchmark::DoNotOptimize(doc["bids"][0][0].GetString());
    benchmark::DoNotOptimize(doc["asks"][99][1].GetString());
  }
  aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * cBook.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // The console runs several threads, which makes every reference count atomic (in shared_ptr and in
  // our arena alike). --threaded starts an idle thread first to measure that case; by default the
  // process stays single-threaded.
  std::jthread idle;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--threaded") {
      idle = std::jthread([](std::stop_token aStop) {
        std::mutex lock;
        std::condition_variable_any wake;
        std::unique_lock hold(lock);
        wake.wait(hold, aStop, [] { return false; });
      });
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  // The first benchmark of each group is its baseline.
  for (const auto& [group, text] : {std::pair{"ticker", &cTicker}, std::pair{"trade", &cTrade}}) {
    benchmark::RegisterBenchmark((std::string(group) + "/memcpy").c_str(), Memcpy, text);
    benchmark::RegisterBenchmark((std::string(group) + "/vyrJSON").c_str(), VyrFlat, text);
    benchmark::RegisterBenchmark((std::string(group) + "/RapidJSON").c_str(), RapidFlat, text);
    benchmark::RegisterBenchmark((std::string(group) + "/nlohmann").c_str(), NlohmannFlat, text);
  }
  benchmark::RegisterBenchmark("book100/memcpy", Memcpy, &cBook);
  benchmark::RegisterBenchmark("book100/vyrJSON", VyrBook);
  benchmark::RegisterBenchmark("book100/RapidJSON", RapidBook);
  benchmark::RegisterBenchmark("book100/nlohmann", NlohmannBook);

  const auto results = vyr::bench::RunWithRatios(argc, argv);
  std::printf("\nvyrJSON speed relative to each reference (above 1: vyrJSON is faster)\n");
  for (const char* group : {"ticker", "trade", "book100"}) {
    const auto* ours = vyr::bench::FindResult(results, group, "vyrJSON");
    const auto* rapid = vyr::bench::FindResult(results, group, "RapidJSON");
    const auto* nlohmann = vyr::bench::FindResult(results, group, "nlohmann");
    if (ours && rapid && nlohmann)
      std::printf("%-10s vs RapidJSON %5.2f   vs nlohmann %5.2f   (%zu bytes)\n", group, rapid->NsPerOp / ours->NsPerOp,
                  nlohmann->NsPerOp / ours->NsPerOp,
                  std::string_view(group) == "book100" ? cBook.size() : (group[1] == 'i' ? cTicker.size() : cTrade.size()));
  }
  return 0;
}
