#pragma once
// The simulator kit a venue module is built from: JSON reading and writing, answer templates, time
// and randomness, the run-time PKI, and TSimKit — the listeners (TLS WebSocket streams and HTTPS REST
// routers), their sessions, io thread and the module's records. A module brings only its routes,
// its stream handler, its signature check and its sample answers.
// This header exposes no Boost type.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyrVenueSim.h"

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

// ---- answer templates -----------------------------------------------------------------------------

// A sample answer with placeholders: ${name} takes the value escaped for a JSON string (the template
// holds the quotes), #{name} takes it as it is (numbers, lists, objects). Throws std::logic_error for a
// placeholder without a value, so that a typo in a template shows at once.
std::string FillTemplate(std::string_view aTemplate,
                         std::initializer_list<std::pair<std::string_view, std::string>> aValues);

// ---- time, randomness ---------------------------------------------------------------------------

std::string RandomHex(std::size_t aBytes, bool aUpper = false);
std::string RandomUuid();                                          // version 4, lower case
std::string IsoTime(std::chrono::system_clock::time_point aTime);  // 2023-02-09T20:32:50.714964855Z
long long UnixSeconds();
std::string Fixed(double aValue, int aDecimals);  // "." whatever the locale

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

// Writes aContent to aPath with mode 0600, replacing what was there.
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

// One request as a route handler sees it.
struct TSimCall {
  const TSimRequest& Request;
  std::string Path;   // below the router's base path, without the query: "/orders/historical/abc"
  std::string Query;  // after '?', as sent
  std::vector<std::pair<std::string, std::string>> Params;  // from the pattern: {"id", "abc"}

  std::string Param(std::string_view aName) const;  // "" when the pattern has no such part
  // The value of aName in the query ("a=1&b=2"), as sent; nullopt when it is not there.
  std::optional<std::string> QueryValue(std::string_view aName) const;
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

struct TSimRouter {
  std::string BasePath;  // "/api/v3/brokerage"; part of the listener's URL
  std::vector<TSimRoute> Routes;  // the first matching row answers, so literal rows go before patterns
  std::function<std::string(const TSimCall& aCall)> Authenticate;  // why the call fails; "" when it passes
  // The venue's form of a refusal: 401 with Authenticate's reason, 404 with NotFound.
  std::function<TSimAnswer(int aStatus, const std::string& aWhy)> Refuse;
  std::string NotFound = "no such route";

  TSimAnswer Answer(const TSimRequest& aRequest) const;
};

// ---- the kit of one module ------------------------------------------------------------------------

class TSimKit {
public:
  explicit TSimKit(const TSimContext& aContext);
  ~TSimKit();  // stops
  TSimKit(const TSimKit&) = delete;
  TSimKit& operator=(const TSimKit&) = delete;

  const TSimContext& Context() const;
  // A TLS WebSocket listener on 127.0.0.1; its URL is wss://127.0.0.1:PORT (path "/").
  void AddStream(const std::string& aName, TSimStreamHandlerFactory aHandlers);
  // An HTTPS listener on 127.0.0.1 answering with aRouter; its URL is https://127.0.0.1:PORT + BasePath.
  void AddRest(const std::string& aName, TSimRouter aRouter);
  std::string Url(std::string_view aName) const;  // throws std::out_of_range for an unknown name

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
