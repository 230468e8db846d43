#pragma once
// The simulator kit a venue module is built from: JSON reading and writing, answer templates, time
// and randomness, the run-time PKI, REST routers of handler and canned rows, feed sets with their
// price walks, a nonce guard, and TSimKit — the listeners (TLS WebSocket streams and HTTPS REST
// routers), their sessions, io thread, endpoint list and the module's records. A module brings only
// its routes, its stream handler, its signature check and its sample answers.
// This header exposes no Boost type.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vyrSimModule.h"

namespace vyrsim {

// ---- JSON ---------------------------------------------------------------------------------------

// A parsed JSON value. Numbers keep their text, so that a check can tell 120 from "120".
struct TJson {
  enum class TKind { jkNull, jkBool, jkNumber, jkString, jkArray, jkObject };
  TKind Kind = TKind::jkNull;
  bool Bool = false;
  std::string Text;  // jkString: the decoded value; jkNumber: the literal
  std::vector<TJson> Items;
  std::vector<std::pair<std::string, TJson>> Members;  // in text order

  const TJson* Find(std::string_view aName) const;  // the first member named aName, or nullptr
  // The member's string value; nullopt when it is missing or not a string.
  std::optional<std::string> String(std::string_view aName) const;
  // The member's value when it is an integer number; nullopt otherwise.
  std::optional<long long> Integer(std::string_view aName) const;
  bool IsObject() const { return Kind == TKind::jkObject; }
};

// Strict RFC 8259 text (one value, blanks around it allowed); nullopt when it is not.
std::optional<TJson> ParseJson(std::string_view aText);
// aText as a JSON string literal, quotes included.
std::string Quote(std::string_view aText);
// aValue as compact JSON text.
std::string Serialize(const TJson& aValue);
// Items that are JSON texts already, as one array: [a,b] (no blanks).
std::string JsonArray(const std::vector<std::string>& aItems);
// Texts as an array of JSON strings: ["a","b"] (no blanks).
std::string QuotedArray(const std::vector<std::string>& aTexts);
// Members whose values are JSON texts already, as one object: {"a":1,"b":[]} (no blanks).
std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& aMembers);

// ---- answer templates -----------------------------------------------------------------------------

// Name -> value, for templates.
using TSimValues = std::vector<std::pair<std::string, std::string>>;

// A sample answer with placeholders: ${name} takes the value escaped for a JSON string (the template
// holds the quotes), #{name} takes it as it is (numbers, lists, objects). Throws std::logic_error for a
// placeholder without a value, so that a typo in a template shows at once.
std::string FillTemplate(std::string_view aTemplate,
                         std::initializer_list<std::pair<std::string_view, std::string>> aValues);
std::string FillTemplate(std::string_view aTemplate, const TSimValues& aValues);
// The same with the values found by aLookup (nullopt: no value of that name).
std::string FillTemplate(std::string_view aTemplate,
                         const std::function<std::optional<std::string>(std::string_view aName)>& aLookup);

// ---- time, randomness ---------------------------------------------------------------------------

std::string RandomHex(std::size_t aBytes, bool aUpper = false);
std::string RandomUuid();                                          // version 4, lower case
std::string IsoTime(std::chrono::system_clock::time_point aTime);  // 2023-02-09T20:32:50.714964855Z
long long UnixSeconds();
long long UnixMillis();
std::string Fixed(double aValue, int aDecimals);  // "." whatever the locale
// 1 to 19 decimal digits: a number that fits 64 bits unsigned.
bool AllDigits(std::string_view aText);

// ---- forms ----------------------------------------------------------------------------------------

// application/x-www-form-urlencoded (query strings alike): %XX is a byte, "+" a blank.
std::string FormDecode(std::string_view aText);
// The decoded value of the first item named aName in aForm ("a=1&b=2"); nullopt when none is.
std::optional<std::string> FormValue(std::string_view aForm, std::string_view aName);

// ---- nonces ---------------------------------------------------------------------------------------

// Nonces that must rise: one series per key (an API key), each accepted nonce above the last one
// accepted for its key. Thread-safe: REST handlers, stream handlers and tests may share one guard.
class TSimNonceGuard {
public:
  // Whether aNonce (AllDigits) is above the last accepted for aKey; when it is, it becomes the last.
  bool Accept(const std::string& aKey, std::string_view aNonce);

private:
  std::mutex FLock;  // guards FLast
  std::map<std::string, unsigned long long, std::less<>> FLast;
};

// ---- files and certificates ---------------------------------------------------------------------

// A private directory (0700) removed with everything in it on destruction.
class TPrivateDir {
public:
  TPrivateDir();
  ~TPrivateDir();
  TPrivateDir(const TPrivateDir&) = delete;
  TPrivateDir& operator=(const TPrivateDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::string Write(const std::string& aName, const std::string& aContent) const;  // 0600; returns the path

private:
  std::filesystem::path FPath;
};

// Writes aContent to aPath with mode 0600, replacing what was there; never through a link, and only
// into a regular file.
void WritePrivateFile(const std::string& aPath, const std::string& aContent);

// The CA and a server certificate for localhost and 127.0.0.1, written as PEM files into aDir.
struct TPki {
  std::string CAFile, CertFile, KeyFile;
};
TPki MakePki(const TPrivateDir& aDir);

// ---- what wakes TVenueSimulator::WaitFor ----------------------------------------------------------

class TSimSignal {
public:
  void Notify();
  // Waits until aCondition() holds or aTimeout passes; aCondition runs without the lock held.
  bool WaitFor(const std::function<bool()>& aCondition, std::chrono::milliseconds aTimeout);

private:
  std::mutex FLock;  // guards FGeneration
  std::condition_variable FChanged;
  unsigned long long FGeneration = 0;
};

// ---- streams --------------------------------------------------------------------------------------

// One open stream connection as its handler sees it. Handlers run on the module's io thread only.
class TSimStream {
public:
  virtual ~TSimStream() = default;
  virtual void Send(std::string aText) = 0;
  virtual void SendError(std::string aText) = 0;  // Send, counted in the module's ErrorsSent
  virtual const std::string& Listener() const = 0;
  virtual const std::string& Target() const = 0;  // the upgrade request's path and query: "/ws/abc"
  virtual int Connection() const = 0;
  virtual void Close() = 0;  // drops the connection, as a venue ending a stream does
};

// The venue's side of one stream connection: its subscriptions and feeds.
class TSimStreamHandler {
public:
  virtual ~TSimStreamHandler() = default;
  // Once the connection is open, before any text.
  virtual void OnOpen(TSimStream& aStream) { (void)aStream; }
  virtual void OnText(TSimStream& aStream, const std::string& aText) = 0;
  // While this holds (asked after every text and every tick), OnTick runs once per stream interval.
  virtual bool Ticking() const { return false; }
  virtual void OnTick(TSimStream& aStream) { (void)aStream; }
};

// Makes the handler of a new connection on the listener named aListener.
using TSimStreamHandlerFactory = std::function<std::unique_ptr<TSimStreamHandler>(const std::string& aListener)>;

// ---- REST routes ----------------------------------------------------------------------------------

struct TSimRouter;

// One request as a route handler sees it.
struct TSimCall {
  const TSimRequest& Request;
  const TSimRouter& Router;  // the router answering it
  std::string Path;   // below the router's base path, without the query: "/orders/historical/abc"
  std::string Query;  // after '?', as sent
  std::vector<std::pair<std::string, std::string>> Params;  // from the pattern: {"id", "abc"}

  // A parameter of the call: the pattern's, then the query's, then a form body's (only with the
  // content type application/x-www-form-urlencoded), percent-decoded; nullopt when none has it.
  std::optional<std::string> FindParam(std::string_view aName) const;
  // FindParam, or aDefault when the call has no such parameter.
  std::string Param(std::string_view aName, std::string_view aDefault = {}) const;
  // aTemplate filled (FillTemplate): each placeholder takes aValues' value, else the router's
  // Values, else the call's parameter of that name.
  std::string Fill(std::string_view aTemplate, const TSimValues& aValues = {}) const;
};

struct TSimAnswer {
  int Status = 200;
  std::string Body;  // sent as application/json
};

using TSimHandler = std::function<TSimAnswer(const TSimCall& aCall)>;

// One row: method, path pattern below the base path ("{name}" matches one segment), whether the
// router's authentication check must pass first, and what answers.
struct TSimRoute {
  std::string Method;
  std::string Pattern;
  bool Authenticated = false;
  TSimHandler Handler;
};

// A canned row: the answer (status 200) is Template filled from the call (TSimCall::Fill), so a
// module lists its fixed answers as a table of these.
struct TSimCanned {
  const char* Method;
  const char* Pattern;
  bool Authenticated;
  std::string_view Template;
};

// The route of one canned row, its pattern below aPrefix.
TSimRoute Canned(const TSimCanned& aRow, std::string_view aPrefix = {});

struct TSimRouter {
  std::string BasePath;  // "/api/v3/brokerage"; part of the listener's URL
  std::vector<TSimRoute> Routes;  // the first matching row answers, so literal rows go before patterns
  std::function<std::string(const TSimCall& aCall)> Authenticate;  // why the call fails; "" when it passes
  // The venue's form of a refusal: 401 with Authenticate's reason, 404 with NotFound.
  std::function<TSimAnswer(int aStatus, const std::string& aWhy)> Refuse;
  std::string NotFound = "no such route";
  // Values every template of this router may use ("time", a default symbol), asked per Fill.
  std::function<TSimValues(const TSimCall& aCall)> Values;

  // Appends the routes of aRows (Canned), each pattern below aPrefix.
  void AddCanned(std::span<const TSimCanned> aRows, std::string_view aPrefix = {});
  TSimAnswer Answer(const TSimRequest& aRequest) const;
};

// ---- feeds ----------------------------------------------------------------------------------------

// The feeds one stream connection is subscribed to, in TKey order, each with its own message count
// and price walk, and TData, what the module keeps per feed. A tick makes one message per ticking
// feed; a feed's first message may come at once, on subscribing (Emit). Used on the module's io
// thread only, as its stream handler is.
template <class TKey, class TData = std::monostate> class TSimFeedSet {
public:
  struct TFeed {
    TData Data;
    double Price = 0;     // where the walk stands: each message moves it by at most 0.05 %
    long Count = 0;       // messages made so far, the one being made included
    bool Ticking = true;  // false: one message on subscribing, none per tick
    bool First() const { return Count == 1; }
  };
  using TFeeds = std::map<TKey, TFeed>;
  using TEmit = std::function<void(const TKey& aKey, TFeed& aFeed)>;

  TSimFeedSet() : FRandom(std::random_device{}()) {}

  // A new feed whose walk starts at aPrice; nullptr when aKey is subscribed already.
  TFeed* Add(const TKey& aKey, double aPrice, TData aData = {}) {
    auto [at, added] = FFeeds.try_emplace(aKey);
    if (!added) return nullptr;
    at->second.Data = std::move(aData);
    at->second.Price = aPrice;
    return &at->second;
  }
  bool Remove(const TKey& aKey) { return FFeeds.erase(aKey) > 0; }
  TFeed* Find(const TKey& aKey) {
    const auto at = FFeeds.find(aKey);
    return at == FFeeds.end() ? nullptr : &at->second;
  }
  // The first feed, in key order, whose key and data aMatch accepts; end() when none is.
  template <class TMatch> typename TFeeds::iterator FindIf(TMatch aMatch) {
    for (auto at = FFeeds.begin(); at != FFeeds.end(); ++at)
      if (aMatch(at->first, at->second.Data)) return at;
    return FFeeds.end();
  }
  typename TFeeds::iterator end() { return FFeeds.end(); }
  void Erase(typename TFeeds::iterator aAt) { FFeeds.erase(aAt); }
  bool Empty() const { return FFeeds.empty(); }
  const TFeeds& Feeds() const { return FFeeds; }

  // The next message of the feed aKey: counts it, moves the price one step, then hands it to aEmit.
  void Emit(const TKey& aKey, const TEmit& aEmit) {
    if (const auto at = FFeeds.find(aKey); at != FFeeds.end()) Step(at->first, at->second, aEmit);
  }
  // One tick: counted in Ticks(), then one message per ticking feed, in key order.
  void Tick(const TEmit& aEmit) {
    ++FTicks;
    for (auto& [key, feed] : FFeeds)
      if (feed.Ticking) Step(key, feed, aEmit);
  }
  long long Ticks() const { return FTicks; }

  // Randomness for the module's own figures (sizes, ids), from the walk's source.
  double Uniform(double aFrom, double aTo) { return std::uniform_real_distribution<double>(aFrom, aTo)(FRandom); }
  std::uint64_t Random() { return FRandom(); }

private:
  void Step(const TKey& aKey, TFeed& aFeed, const TEmit& aEmit) {
    ++aFeed.Count;
    aFeed.Price *= 1.0 + Uniform(-0.0005, 0.0005);
    aEmit(aKey, aFeed);
  }

  TFeeds FFeeds;
  std::mt19937_64 FRandom;
  long long FTicks = 0;
};

// ---- the kit of one module ------------------------------------------------------------------------

class TSimKit {
public:
  explicit TSimKit(const TSimContext& aContext);
  ~TSimKit();  // stops
  TSimKit(const TSimKit&) = delete;
  TSimKit& operator=(const TSimKit&) = delete;

  const TSimContext& Context() const;
  // Listeners are named after the product's endpoints, and each one added is an endpoint of the
  // module (Endpoints), in the order added.
  // A TLS WebSocket listener on 127.0.0.1; its URL is wss://127.0.0.1:PORT followed by aPath ("/ws/v1"
  // when the venue's URL names its path; the listener accepts any path).
  void AddStream(const std::string& aName, TSimStreamHandlerFactory aHandlers, std::string aPath = {});
  // An HTTPS listener on 127.0.0.1 answering with aRouter; its URL is https://127.0.0.1:PORT + BasePath.
  void AddRest(const std::string& aName, TSimRouter aRouter);
  // One more endpoint served by the listener aListener (a venue's second host on the same engine).
  void AddAlias(const std::string& aName, const std::string& aListener);
  std::string Url(std::string_view aName) const;  // throws std::out_of_range for an unknown name
  // Every endpoint name with its URL, in the order added.
  std::vector<std::pair<std::string, std::string>> Endpoints() const;

  void Start();
  void Stop();  // bounded: closes listeners and connections, ends the io thread; idempotent
  void Push(const std::string& aText);
  void Drop();

  struct TRecords {
    std::vector<TSimStreamText> StreamTexts;
    std::vector<TSimRequest> Requests;
    int StreamConnections = 0, OpenStreams = 0, ErrorsSent = 0;
  };
  // Runs aRead under the records' lock.
  template <class TRead> auto Read(TRead aRead) const {
    std::scoped_lock lock(FRecordsLock);
    return aRead(FRecords);
  }
  // Changes the records under their lock, then wakes the simulator's waits.
  void Update(const std::function<void(TRecords&)>& aChange);

  class TServer;

private:
  mutable std::mutex FRecordsLock;  // guards FRecords
  TRecords FRecords;
  std::shared_ptr<TSimSignal> FSignal;
  std::unique_ptr<TServer> FServer;  // last: its io thread records into the fields above
};

}  // namespace vyrsim
