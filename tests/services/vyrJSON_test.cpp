#include "vyrJSON.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <iterator>
#include <limits>
#include <locale>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vyr {
namespace {

using namespace std::string_view_literals;
using enum TvyrJSONtype;

struct TLookup {
  int Index;              // -1: look up by Name
  std::string_view Name;  // for Index >= 0, the expected name
  TvyrJSONtype Type;
  std::string_view Value;
};

struct TReadCase {
  const char* Name;
  std::string_view Input;
  std::string_view Text;
  bool IsArray;
  std::vector<TLookup> Lookups;
};

TEST(JSONRead, KeepsTextAndToleratesFaults) {
  const TReadCase cases[] = {
      {"empty text", "", "{}", false, {}},
      {"whitespace before a leading [", " [1,2]", "{}", false, {}},
      {"bare number", "42", "{}", false, {}},
      {"bare string", R"("abc")", "{}", false, {}},
      {"whitespace before {", " \t\r\n\f{\"a\":1}", R"({"a":1})", false, {{-1, "a", vyrJSONNumber, "1"}}},
      {"array of numbers",
       "[1, 2,\n 3]",
       "[1,2,3]",
       true,
       {{0, "", vyrJSONNumber, "1"}, {1, "", vyrJSONNumber, "2"}, {2, "", vyrJSONNumber, "3"}}},
      {"missing comma and trailing comma",
       R"({"a":1 "b":2,})",
       R"({"a":1,"b":2})",
       false,
       {{-1, "a", vyrJSONNumber, "1"}, {-1, "b", vyrJSONNumber, "2"}}},
      {"duplicate names kept, first found", R"({"a":1,"a":2})", R"({"a":1,"a":2})", false, {{-1, "a", vyrJSONNumber, "1"}}},
      {"comment line between members",
       "{\"a\":1,\n# note: {\"x\":9}\n\"b\":true}",
       R"({"a":1,"b":true})",
       false,
       {{-1, "b", vyrJSONBoolean, "true"}}},
      {"escapes stay as written",
       R"({"s":"say \"hi\" \u00e9 \\"})",
       R"({"s":"say \"hi\" \u00e9 \\"})",
       false,
       {{-1, "s", vyrJSONString, R"(say \"hi\" \u00e9 \\)"}}},
      // An escaped backslash right before a closing quote closes the string whatever follows.
      {"escaped backslash before a closing quote",
       R"({"a\\":"b\\" , "c":"d"})",
       R"({"a\\":"b\\","c":"d"})",
       false,
       {{-1, R"(a\\)", vyrJSONString, R"(b\\)"}, {-1, "c", vyrJSONString, "d"}}},
      {"numbers kept as written",
       R"({"p":1.50,"q":+7,"r":-0.5e-3,"z":007,"E":2E+10})",
       R"({"p":1.50,"q":+7,"r":-0.5e-3,"z":007,"E":2E+10})",
       false,
       {{-1, "p", vyrJSONNumber, "1.50"}, {-1, "q", vyrJSONNumber, "+7"}}},
      {"number ending in a bare decimal point", R"({"x":1.})", "{}", false, {}},
      {"fault keeps the members before it", R"({"a":1,"x":2.,"b":3})", R"({"a":1})", false, {}},
      {"literals in any case",
       R"({"a":True,"b":FALSE,"c":NULL})",
       R"({"a":true,"b":false,"c":null})",
       false,
       {{-1, "a", vyrJSONBoolean, "true"}, {-1, "b", vyrJSONBoolean, "false"}, {-1, "c", vyrJSONNull, "null"}}},
      {"misspelt literal", R"({"a":1,"b":tru})", R"({"a":1})", false, {}},
      {"cut off after the second name", R"({"a":1,"b")", R"({"a":1})", false, {{-1, "a", vyrJSONNumber, "1"}}},
      {"cut off inside a nested array",
       R"({"a":[1,"x")",
       R"({"a":[1,"x"]})",
       false,
       {{-1, "a", vyrJSONList, R"([1,"x"])"}}},
      {"nested object and list",
       R"({ "data" : { "s" : "BTC", "p" : [ "1", [2] ] }, "e" : "x" })",
       R"({"data":{"s":"BTC","p":["1",[2]]},"e":"x"})",
       false,
       {{-1, "data", vyrJSONObject, R"({"s":"BTC","p":["1",[2]]})"}, {-1, "e", vyrJSONString, "x"}}},
      {"array of object, null and empty list",
       R"([{"a":1},null,[]])",
       R"([{"a":1},null,[]])",
       true,
       {{1, "", vyrJSONNull, "null"}}},
      {"empty names", R"({"":[1],"":{"":""}})", R"({"":[1],"":{"":""}})", false, {{-1, "", vyrJSONList, "[1]"}}},
      {"vertical tab is not whitespace", "{\"a\":1,\v\"b\":2}", R"({"a":1})", false, {}},
      {"unterminated string", R"({"a":"abc)", "{}", false, {}},
      {"\\u escape takes four characters unchecked", R"({"a":"\u12"})", "{}", false, {}},
      {"text after the document ignored", R"({"a":1} {"b":2})", R"({"a":1})", false, {}},
      {"comment inside an array", "[1,# two\n2]", "[1,2]", true, {}},
      {"raw control and non-ASCII bytes kept",
       "{\"s\":\"\xC3\xA9\t\"}",
       "{\"s\":\"\xC3\xA9\t\"}",
       false,
       {{-1, "s", vyrJSONString, "\xC3\xA9\t"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvyrJSON doc;
    doc.Read(c.Input);
    EXPECT_EQ(doc.Text(), c.Text);
    EXPECT_EQ(doc.IsArray(), c.IsArray);
    for (const auto& l : c.Lookups) {
      SCOPED_TRACE(l.Index < 0 ? std::string(l.Name) : "#" + std::to_string(l.Index));
      const auto node = l.Index < 0 ? doc.Node(l.Name) : doc.Item(static_cast<std::size_t>(l.Index));
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->Name(), l.Name);
      EXPECT_EQ(node->JSONType(), l.Type);
      EXPECT_EQ(node->ValueText(), l.Value);
    }
  }
}

TEST(JSONRead, ReadReplacesContentAndLookupsMissReturnNull) {
  TvyrJSON doc;
  doc.Read("[1,2]");
  doc.Read(R"({"a":1})");
  EXPECT_FALSE(doc.IsArray());
  EXPECT_EQ(doc.Count(), 1u);
  EXPECT_EQ(doc.Node("A"), nullptr);  // names are case-sensitive
  EXPECT_EQ(doc.Item(1), nullptr);
}

TEST(JSONRead, NestingIsBoundedAndStable) {
  TvyrJSON doc;
  doc.Read(std::string(100000, '['));
  const std::string text = doc.Text();
  EXPECT_EQ(text, std::string(256, '[') + std::string(256, ']'));
  TvyrJSON again;
  again.Read(text);
  EXPECT_EQ(again.Text(), text);
}

TEST(JSONNode, LookupOnAScalarTurnsItIntoAnEmptyObject) {
  TvyrJSON doc;
  doc.Read(R"({"s":"v","n":1})");
  const auto node = doc.Node("s");
  EXPECT_EQ(node->Count(), 0u);  // creates no child
  EXPECT_EQ(node->JSONType(), vyrJSONString);
  EXPECT_EQ(node->Node("anything"), nullptr);
  EXPECT_EQ(node->JSONType(), vyrJSONObject);
  EXPECT_EQ(doc.Text(), R"({"s":{},"n":1})");
}

TEST(JSONNode, SetNodeAndSetItemReplaceInPlaceOnly) {
  TvyrJSON doc;
  doc.Read(R"({"a":1,"b":2,"a":3})");
  auto replacement = std::make_shared<TvyrObjectJSON>("x", vyrJSONString, std::string("y"));
  doc.SetNode("a", replacement);
  doc.SetNode("missing", replacement);
  doc.SetItem(1, std::make_shared<TvyrObjectJSON>("b", vyrJSONBoolean, std::string("true")));
  doc.SetItem(7, replacement);
  EXPECT_EQ(doc.Text(), R"({"x":"y","b":true,"a":3})");
}

TEST(JSONWrite, AddsMembersInOrderWithTheirRules) {
  TvyrJSON doc;
  const auto first = doc.AddPair("a", "x");
  doc.AddPair("n", std::int32_t{-5});
  doc.AddPair("l", std::int64_t{9007199254740993});
  doc.AddPair("m", std::numeric_limits<std::int64_t>::min());
  doc.AddPair("d", 0.5);
  doc.AddPair("b", true);
  doc.AddPair("z");
  doc.AddObject("o", "");
  doc.AddArray("e", "");
  doc.AddArray("arr", "[1, \"2\"]");
  doc.AddObject("obj", R"({"k" : [true]})");
  doc.AddPair("embedded", R"({"k":1})");
  doc.AddPair("list", "[1,2]");
  doc.AddPair("quoted", R"("already")");
  EXPECT_EQ(doc.Text(),
            R"({"a":"x","n":-5,"l":9007199254740993,"m":-9223372036854775808,"d":0.5,"b":true,"z":null,)"
            R"("o":{},"e":[],"arr":[1,"2"],"obj":{"k":[true]},"embedded":{"k":1},"list":[1,2],"quoted":"already"})");

  // An existing name updates the stored value in place: kind and position stay.
  const std::size_t count = doc.Count();
  EXPECT_EQ(doc.AddPair("a", "y"), first);
  doc.AddPair("n", 6.25);
  doc.AddPair("b", false);
  EXPECT_EQ(doc.Count(), count);
  EXPECT_EQ(doc.Text(),
            R"({"a":"y","n":6.25,"l":9007199254740993,"m":-9223372036854775808,"d":0.5,"b":false,"z":null,)"
            R"("o":{},"e":[],"arr":[1,"2"],"obj":{"k":[true]},"embedded":{"k":1},"list":[1,2],"quoted":"already"})");
}

TEST(JSONWrite, ArrayDocumentWritesItemsBare) {
  TvyrJSON doc;
  doc.SetIsArray(true);
  doc.AddPair("ignored");
  doc.AddPair("s", "t");
  doc.AddObject("o", R"({"a":1})");
  EXPECT_EQ(doc.Text(), R"([null,"t",{"a":1}])");
  doc.AddArray("l", "[2]");
  EXPECT_EQ(doc.Text(), R"([null,"t",{"a":1},[2]])");
}

TEST(JSONWrite, UndefinedMemberLeavesNoStrayComma) {
  TvyrJSON doc;
  doc.AddPair("a", std::int32_t{1});
  doc.AddPair("u", "x")->SetJSONType(vyrJSONUndefined);
  EXPECT_EQ(doc.Text(), R"({"a":1})");
  doc.AddPair("b", std::int32_t{2});
  EXPECT_EQ(doc.Text(), R"({"a":1,"b":2})");
}

TEST(JSONWrite, DoublesUseFifteenSignificantDigits) {
  const struct {
    double Value;
    std::string_view Text;
  } cases[] = {
      {0.5, "0.5"},
      {1.0, "1"},
      {-2.25, "-2.25"},
      {100.0, "100"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {1e-6, "1E-6"},
      {-1.25e-7, "-1.25E-7"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {999999999999999.9, "1E15"},
      {1.5e20, "1.5E20"},
      {0.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(FormatJSONDouble(c.Value), c.Text);
  }
}

// A decimal comma in the C++ global locale, as a host program might install it.
struct TCommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(JSONWrite, DecimalPointIgnoresTheCppLocale) {
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new TCommaDecimal));  // the locale owns its facets
  TvyrJSON doc;
  doc.AddPair("d", 0.5);
  doc.AddPair("big", 1234567.25);
  doc.AddPair("i", std::int32_t{1234567});
  const std::string text = doc.Text();
  std::locale::global(previous);
  EXPECT_EQ(text, R"({"d":0.5,"big":1234567.25,"i":1234567})");
}

TEST(JSONWrite, DecimalPointIgnoresTheCLocale) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  const char* found = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8", "nl_NL.UTF-8"})
    if ((found = std::setlocale(LC_ALL, name)) != nullptr) break;
  if (found == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
  const bool comma = *std::localeconv()->decimal_point == ',';
  TvyrJSON doc;
  doc.AddPair("d", 0.5);
  const std::string text = doc.Text();
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_TRUE(comma);
  EXPECT_EQ(text, R"({"d":0.5})");
}

TEST(JSONWrite, EscapeStringsEscapesPerUTF16CodeUnit) {
  TvyrJSON doc;
  doc.SetEscapeStrings(true);
  // tab, slash, é (U+00E9), a character outside the basic plane (U+1F600), a control, quote, backslash
  doc.AddPair("na\tme/\xC3\xA9", "a\tb/c \xC3\xA9 \xF0\x9F\x98\x80 \x01\x0B\b\f\n\r \"q\" \\ \x7F");
  doc.AddPair("bad", "\xFF");
  doc.AddPair("json", R"({"k":1})");  // escaped text is text, never embedded JSON
  EXPECT_EQ(doc.Text(),
            R"({"na\tme\/\u00E9":"a\tb\/c \u00E9 \uD83D\uDE00 \u0001\u000B\b\f\n\r \"q\" \\ )"
            "\x7F"
            R"(","bad":"\uFFFD","json":"{\"k\":1}"})");
  // Updating finds the member by its escaped name and escapes the new value too.
  doc.AddPair("na\tme/\xC3\xA9", "\"");
  EXPECT_EQ(doc.Count(), 3u);
  EXPECT_EQ(doc.Node(R"(na\tme\/\u00E9)")->ValueText(), R"(\")");
}

TEST(JSONOwnership, ReferencesOutliveTheirOwners) {
  auto doc = std::make_shared<TvyrJSON>();
  doc->Read(R"({"a":{"b":[1,2]},"c":"x"})");
  auto a = doc->Node("a");
  auto child = a->JSONObject();
  auto b = child->Node("b");
  auto c = doc->Node("c");

  doc->Clear();
  EXPECT_EQ(doc->Count(), 0u);
  EXPECT_EQ(c->ValueText(), "x");
  EXPECT_EQ(a->ValueText(), R"({"b":[1,2]})");

  a->Clear();
  EXPECT_EQ(a->Count(), 0u);
  EXPECT_EQ(child->Text(), R"({"b":[1,2]})");

  doc->Read(R"({"c":"replaced"})");
  doc.reset();
  a.reset();
  child.reset();
  EXPECT_EQ(b->ValueText(), "[1,2]");
  EXPECT_EQ(b->Item(1)->ValueText(), "2");
  EXPECT_EQ(c->ValueText(), "x");
}

TEST(JSONOwnership, ValuesDoNotDependOnTheTextReadOrTheNextRead) {
  std::string text = R"({"s":"BNBBTC","p":"0.0015","n":[12,true]})";
  TvyrJSON doc;
  doc.Read(text);
  text.assign(text.size(), 'x');  // the caller's buffer is reused for the next message
  const auto s = doc.Node("s");
  const auto n = doc.Node("n")->Item(0);
  doc.Read(R"({"s":"ETHBTC"})");
  EXPECT_EQ(s->ValueText(), "BNBBTC");
  EXPECT_EQ(n->ValueText(), "12");
  EXPECT_EQ(doc.Node("s")->ValueText(), "ETHBTC");
  s->SetValue(std::int64_t{7});  // a value set on a node read replaces the text read
  EXPECT_EQ(std::get<std::int64_t>(s->Value()), 7);
}

// Each member of a message reached by a path of Item (index) or Node (name) steps, after a Read
// large enough to outgrow the arena's first block and its first slabs.
TEST(JSONOwnership, LargeMessagesKeepEveryMember) {
  std::string text = R"({"lastUpdateId":7,"bids":[)";
  for (int i = 0; i < 3000; ++i)
    text += (i ? ",[\"" : "[\"") + std::to_string(i) + "\",{\"q\":" + std::to_string(i * 2) + "}]";
  text += "]}";
  TvyrJSON doc;
  doc.Read(text);
  EXPECT_EQ(doc.Text(), text);
  const auto bids = doc.Node("bids");
  ASSERT_EQ(bids->Count(), 3000u);
  TvyrJSON next;  // a second message while the first is alive must not reuse its memory
  next.Read(text);
  for (const std::size_t i : {std::size_t{0}, std::size_t{1499}, std::size_t{2999}}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bids->Item(i)->Item(0)->ValueText(), std::to_string(i));
    EXPECT_EQ(bids->Item(i)->Item(1)->Node("q")->ValueText(), std::to_string(i * 2));
  }
  doc.Clear();
  EXPECT_EQ(bids->Item(2999)->Item(0)->ValueText(), "2999");
  EXPECT_EQ(next.Text(), text);
}

// The nodes of one message hold each other without ownership; storing a node of a message back
// into that message must not make the message keep itself alive.
TEST(JSONOwnership, NodesStoredIntoTheirOwnMessageLeaveNoCycle) {
  std::weak_ptr<IvyrObjectJSON> watch;
  {
    TvyrJSON doc;
    doc.Read(R"({"a":{"x":1},"b":[2,3],"c":"d"})");
    watch = doc.Node("c");
    doc.Node("a")->SetNode("x", doc.Node("c"));
    doc.Node("b")->SetItem(0, doc.Node("a"));
    doc.Node("c")->SetJSONObject(doc.Node("b")->JSONObject());
    doc.Node("b")->SetJSONObject(doc.Node("a")->JSONObject());
    EXPECT_EQ(doc.Text(), R"({"a":{"c":"d"},"b":["d"],"c":"d"})");
    EXPECT_EQ(doc.Node("c")->JSONType(), vyrJSONString);  // the kind stays; the child is what was set
    EXPECT_EQ(doc.Node("c")->Count(), 2u);
  }
  EXPECT_TRUE(watch.expired());
}

TEST(JSONOwnership, NodesOfOneMessageMayBeReleasedOnSeveralThreads) {
  std::vector<IvyrObjectJSONPtr> left, right;
  {
    TvyrJSON doc;
    doc.Read(R"({"a":[1,2,3],"b":{"c":"d"},"e":"f","g":[{"h":null}]})");
    for (std::size_t i = 0; i < doc.Count(); ++i) (i % 2 ? left : right).push_back(doc.Item(i));
    left.push_back(doc.Node("a")->Item(2));
    right.push_back(doc.Node("g")->Item(0)->Node("h"));
  }
  std::jthread first([nodes = std::move(left)]() mutable { nodes.clear(); });
  std::jthread second([nodes = std::move(right)]() mutable { nodes.clear(); });
}

TEST(JSONOwnership, FactoryHoldsDocumentsUntilFreed) {
  IvyrJSONPtr doc = CreateJSONDocument();
  doc->AddPair("a", std::int32_t{1});
  const std::weak_ptr<IvyrJSON> watch = doc;
  IvyrJSONPtr copy = doc;
  doc.reset();
  copy.reset();
  ASSERT_FALSE(watch.expired());  // the holder list keeps it
  FreeJSONDocument(watch.lock());
  EXPECT_TRUE(watch.expired());

  // A document the factory did not make is left to its own references.
  const auto own = std::make_shared<TvyrJSON>();
  FreeJSONDocument(own);
  EXPECT_EQ(own->Text(), "{}");
}

// Bounded stand-in for the fuzz target in the sanitizer run: mutated venue-like messages must
// parse without faults, and the text of any parse must read back to the same text.
TEST(JSONRead, MutatedInputReadsBackToTheSameText) {
  const std::string seeds[] = {
      R"({"e":"24hrTicker","E":1672515782136,"s":"BNBBTC","p":"0.0015","c":"0.0025","b":["4.0","431.0"],"x":true,"n":null})",
      R"([{"a":[1,2,{"b":"c\"d\\"}]},-1.5e+3,"\u00e9",TRUE]  # comment)",
      "{\n# c\n\"k\" : [ [ ] , { } ] ,\t\"v\":+007.10E-2 }",
  };
  static constexpr std::string_view cAlphabet = "{}[]\":,\\#\n \tuEe.+-0179tfnTFN/x";
  std::mt19937 random(20240607);  // fixed seed: the same inputs on every run
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[round % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0: text[at] = cAlphabet[random() % cAlphabet.size()]; break;
        case 1: text.erase(at, 1 + random() % 4); break;
        case 2: text.insert(at, text.substr(random() % text.size(), 1 + random() % 8)); break;
        default: text.resize(at); break;
      }
    }
    SCOPED_TRACE(text);
    TvyrJSON doc;
    doc.Read(text);
    const std::string written = doc.Text();
    TvyrJSON again;
    again.Read(written);
    ASSERT_EQ(again.Text(), written);
  }
}

}  // namespace
}  // namespace vyr
