// Side by side on loopback: our client (neNoSync and neAsynchronous) against two reference clients
// built on Boost.Beast and websocketpp, in the same run and against the same server: a Beast server
// in a child process, so its threads and memory stay out of the figures.
//   echo<size>[-bin]  one message out (text, or binary), its echo back, the next one sent when the
//                     echo arrived, each client driven its natural way: Beast synchronously on the
//                     benchmark thread, websocketpp by run_one on it, ours from its message handler
//                     (neNoSync: on the read thread; neAsynchronous: on the benchmark thread, which
//                     pumps the message loop)
//   burst<size>[-bin] the server sends a burst of messages as fast as it can and the client echoes
//                     each as it arrives (how venues send market data); messages per second
//   wss<size>         echo over TLS 1.3 (one cipher suite on the server) against a Beast TLS client
//   connect           TCP connect and opening handshake (the close happens outside the timing)
//   memory            resident bytes per open idle connection (200 and 1000 at once), each client
//                     in a fresh process; and ours with 1000 connections each receiving 20 messages
//                     a second (CPU, resident memory, messages lost)
// Ratios are of wall time, printed as ours/reference in operations per second: above 1.0 is faster.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sys/resource.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vyrBench_Clients.h"
#include "vyrMainThread.h"
#include "vyrTestCerts.h"
#include "vyrWebSocket_Client.h"

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

int gPort = 0;     // the echo server's
int gTLSPort = 0;  // the same server over TLS
constexpr int cMemoryConnections[] = {200, 1000};
constexpr int cLoadConnections = 1000, cLoadTicks = 100, cLoadIntervalMs = 50;  // 20 messages a second each

// --- the Beast reference client ---

class TBeastClient final : public vyrbench::IReferenceClient {
public:
  bool Connect(int aPort) override {
    FStream = std::make_unique<websocket::stream<tcp::socket>>(FContext);
    boost::system::error_code error;
    FStream->next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(aPort)), error);
    if (error) return false;
    FStream->next_layer().set_option(tcp::no_delay(true));
    FStream->auto_fragment(false);
    FStream->read_message_max(64 << 20);
    FStream->text(true);
    FStream->handshake("127.0.0.1:" + std::to_string(aPort), "/", error);
    return !error;
  }
  void Close() override {
    boost::system::error_code error;
    FStream->close(websocket::close_code::normal, error);
    FStream.reset();
  }
  bool Echo(const std::string& aMessage, bool aBinary, int aCount) override {
    return EchoOn(*FStream, FBuffer, aMessage, aBinary, aCount);
  }
  bool Burst(std::size_t aSize, bool aBinary, int aCount) override {
    boost::system::error_code error;
    FStream->text(true);
    FStream->write(net::buffer(vyrbench::BurstCommand(aSize, aBinary, aCount)), error);
    for (int i = 0; i < aCount && !error; ++i) {
      FBuffer.clear();
      FStream->read(FBuffer, error);
      if (error || FBuffer.size() != aSize || FStream->got_binary() != aBinary) return false;
      FStream->binary(aBinary);
      FStream->write(FBuffer.data(), error);
    }
    return !error;
  }

  template <class TStream>
  static bool EchoOn(TStream& aStream, boost::beast::flat_buffer& aBuffer, const std::string& aMessage, bool aBinary,
                     int aCount) {
    boost::system::error_code error;
    aStream.binary(aBinary);
    for (int i = 0; i < aCount; ++i) {
      aStream.write(net::buffer(aMessage), error);
      aBuffer.clear();
      aStream.read(aBuffer, error);
      if (error || aBuffer.size() != aMessage.size() || aStream.got_binary() != aBinary) return false;
    }
    return true;
  }

private:
  net::io_context FContext;
  std::unique_ptr<websocket::stream<tcp::socket>> FStream;
  boost::beast::flat_buffer FBuffer;
};

// The Beast client over TLS, trusting the test CA like ours.
class TBeastTLSClient {
public:
  TBeastTLSClient() : FTLS(ssl::context::tls_client) {
    FTLS.load_verify_file(vyrtest::CaFile());
    FTLS.set_verify_mode(ssl::verify_peer);
  }
  bool Connect() {
    FStream = std::make_unique<websocket::stream<boost::beast::ssl_stream<tcp::socket>>>(FContext, FTLS);
    boost::system::error_code error;
    auto& socket = boost::beast::get_lowest_layer(*FStream);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(gTLSPort)), error);
    if (error) return false;
    socket.set_option(tcp::no_delay(true));
    FStream->next_layer().handshake(ssl::stream_base::client, error);
    if (error) return false;
    FStream->auto_fragment(false);
    FStream->read_message_max(64 << 20);
    FStream->handshake("127.0.0.1:" + std::to_string(gTLSPort), "/", error);
    return !error;
  }
  void Close() {
    boost::system::error_code error;
    FStream->close(websocket::close_code::normal, error);
    FStream.reset();
  }
  bool Echo(const std::string& aMessage, bool aBinary, int aCount) {
    return TBeastClient::EchoOn(*FStream, FBuffer, aMessage, aBinary, aCount);
  }
  bool Burst(std::size_t, bool, int) { return false; }  // bursts are measured in the clear only

private:
  net::io_context FContext;
  ssl::context FTLS;
  std::unique_ptr<websocket::stream<boost::beast::ssl_stream<tcp::socket>>> FStream;
  boost::beast::flat_buffer FBuffer;
};

// --- ours ---

class TOurClient {
public:
  explicit TOurClient(vyr::TwsNotifyEvent aMode, bool aTLS = false)
      : FAsync(aMode == vyr::TwsNotifyEvent::neAsynchronous) {
    // A main thread of its own only where events are delivered on one: an application has one
    // loop, so a loop per client would be charged to the connections in the memory figures.
    if (FAsync) {
      FLoop = std::make_shared<vyr::TvyrMessageLoop>();
      FClient.SetMainThread(FLoop);
    }
    FClient.SetNotifyEvents(aMode);
    if (aTLS) {
      FClient.SetURL("wss://127.0.0.1:" + std::to_string(gTLSPort) + "/");
      FClient.TLSOptions.RootCertFile = vyrtest::CaFile();
    } else {
      FClient.SetURL("ws://127.0.0.1:" + std::to_string(gPort) + "/");
    }
    FClient.UseNagle = false;
    FClient.OnConnect = [this](vyr::TvyrWSConnection&) { Signal(FOpen); };
    FClient.OnMessage = [this](vyr::TvyrWSConnection&, const std::string& aText) {
      if (FCountOnly) {
        ++FReceived;
        return;
      }
      if (FBinary || aText.size() != FSize) FBad = true;
      if (FBursting) FClient.WriteData(aText);  // every message of a burst goes back as it came
      Next();
    };
    FClient.OnBinary = [this](vyr::TvyrWSConnection&, const vyr::TvyrBytes& aData) {
      if (!FBinary || aData.size() != FSize) FBad = true;
      if (FBursting) FClient.WriteData(aData);
      Next();
    };
  }
  ~TOurClient() { FClient.SetActive(false); }

  // Activation and the wait for OnConnect (an event, not the 1 ms polling of Connect(timeout)).
  bool Connect() {
    FOpen = false;
    FClient.SetActive(true);
    return WaitFor(FOpen);
  }
  void Close() { FClient.SetActive(false); }
  bool Echo(const std::string& aMessage, bool aBinary, int aCount) {
    Begin(aMessage.size(), aBinary, false, aCount);
    FMessage = &aMessage;
    if (aBinary)
      FClient.WriteData(std::span(reinterpret_cast<const std::uint8_t*>(aMessage.data()), aMessage.size()));
    else
      FClient.WriteData(aMessage);
    return WaitFor(FDone) && !FBad;
  }
  bool Burst(std::size_t aSize, bool aBinary, int aCount) {
    Begin(aSize, aBinary, true, aCount);
    FClient.WriteData(vyrbench::BurstCommand(aSize, aBinary, aCount));
    return WaitFor(FDone) && !FBad;
  }
  // Load: asks the server for aTicks messages, one every aIntervalMs, and only counts them.
  void StartTicks(int aTicks, int aIntervalMs) {
    Begin(64, false, false, aTicks);
    FCountOnly = true;
    FClient.WriteData("ticks " + std::to_string(aTicks) + " " + std::to_string(aIntervalMs) + " 64");
  }
  int Received() const { return FReceived; }

private:
  void Begin(std::size_t aSize, bool aBinary, bool aBursting, int aCount) {
    FSize = aSize;
    FBinary = aBinary;
    FBursting = aBursting;
    FLeft = aCount;
    FReceived = 0;
    FBad = false;
    FDone = false;
  }
  // After each message: an echo round sends the next message, and the last message ends the round.
  void Next() {
    if (FLeft.fetch_sub(1) > 1) {
      if (FBursting) return;
      if (FBinary)
        FClient.WriteData(std::span(reinterpret_cast<const std::uint8_t*>(FMessage->data()), FMessage->size()));
      else
        FClient.WriteData(*FMessage);
      return;
    }
    Signal(FDone);
  }
  void Signal(bool& aFlag) {
    {
      std::scoped_lock lock(FLock);
      aFlag = true;
    }
    FChanged.notify_one();
  }
  bool WaitFor(bool& aFlag) {
    if (FAsync) return FLoop->PumpUntil([&] { return Flag(aFlag); }, std::chrono::seconds(30));
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(30), [&] { return aFlag; });
  }
  bool Flag(const bool& aFlag) {
    std::scoped_lock lock(FLock);
    return aFlag;
  }

  std::shared_ptr<vyr::TvyrMessageLoop> FLoop;
  bool FAsync;
  vyr::TvyrWebSocketClient FClient;
  std::mutex FLock;  // guards FOpen and FDone
  std::condition_variable FChanged;
  bool FOpen = false, FDone = false;
  const std::string* FMessage = nullptr;
  std::size_t FSize = 0;
  bool FBinary = false, FBursting = false, FCountOnly = false;
  std::atomic<int> FLeft{0}, FReceived{0};
  std::atomic<bool> FBad{false};
};

// --- echo and connect benchmarks ---

int BatchFor(std::size_t aSize) { return aSize <= 4096 ? 128 : aSize <= 65536 ? 16 : 2; }
int BurstFor(std::size_t aSize) { return aSize <= 4096 ? 256 : aSize <= 65536 ? 32 : 4; }

std::string MessageOf(std::size_t aSize) {
  std::string text(aSize, 'x');
  for (std::size_t i = 0; i < aSize; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// What one cell runs: a round of echoes or a burst, counted in messages.
struct TCell {
  std::size_t Size = 0;
  bool Binary = false;
  bool Burst = false;
};

template <class TClient>
void RunCell(benchmark::State& aState, TClient& aClient, const TCell& aCell) {
  const std::string message = MessageOf(aCell.Size);
  const int batch = aCell.Burst ? BurstFor(aCell.Size) : BatchFor(aCell.Size);
  const auto round = [&](int aCount) {
    return aCell.Burst ? aClient.Burst(aCell.Size, aCell.Binary, aCount) : aClient.Echo(message, aCell.Binary, aCount);
  };
  if (!round(4)) return aState.SkipWithError("warm-up round failed");
  while (aState.KeepRunningBatch(batch))
    if (!round(batch)) return aState.SkipWithError("round failed");
  aState.SetItemsProcessed(aState.iterations());
  aState.SetBytesProcessed(aState.iterations() * static_cast<std::int64_t>(aCell.Size));
}

void CellBeast(benchmark::State& aState, const TCell& aCell) {
  TBeastClient client;
  if (!client.Connect(gPort)) return aState.SkipWithError("connect failed");
  RunCell(aState, client, aCell);
  client.Close();
}

void CellWebSocketpp(benchmark::State& aState, const TCell& aCell) {
  auto client = vyrbench::NewWebSocketppClient();
  if (!client->Connect(gPort)) return aState.SkipWithError("connect failed");
  RunCell(aState, *client, aCell);
  client->Close();
}

void CellOurs(benchmark::State& aState, const TCell& aCell, vyr::TwsNotifyEvent aMode) {
  TOurClient client(aMode);
  if (!client.Connect()) return aState.SkipWithError("connect failed");
  RunCell(aState, client, aCell);
  client.Close();
}

void TLSBeast(benchmark::State& aState, std::size_t aSize) {
  TBeastTLSClient client;
  if (!client.Connect()) return aState.SkipWithError("connect failed");
  RunCell(aState, client, {aSize, false, false});
  client.Close();
}

void TLSOurs(benchmark::State& aState, std::size_t aSize, vyr::TwsNotifyEvent aMode) {
  TOurClient client(aMode, true);
  if (!client.Connect()) return aState.SkipWithError("connect failed");
  RunCell(aState, client, {aSize, false, false});
  client.Close();
}

template <class TClient>
void ConnectLoop(benchmark::State& aState, TClient& aClient) {
  for (auto _ : aState) {
    if (!aClient.Connect()) return aState.SkipWithError("connect failed");
    aState.PauseTiming();
    aClient.Close();
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations());
}

// Gives the reference clients the Connect() of ours.
struct TConnectAdapter {
  vyrbench::IReferenceClient& Client;
  bool Connect() { return Client.Connect(gPort); }
  void Close() { Client.Close(); }
};

void ConnectBeast(benchmark::State& aState) {
  TBeastClient client;
  TConnectAdapter adapter{client};
  ConnectLoop(aState, adapter);
}
void ConnectWebSocketpp(benchmark::State& aState) {
  auto client = vyrbench::NewWebSocketppClient();
  TConnectAdapter adapter{*client};
  ConnectLoop(aState, adapter);
}
void ConnectOurs(benchmark::State& aState, vyr::TwsNotifyEvent aMode) {
  TOurClient client(aMode);
  ConnectLoop(aState, client);
}

struct TSize {
  const char* Name;
  std::size_t Bytes;
};
constexpr TSize cSizes[] = {{"16", 16}, {"256", 256}, {"4K", 4096}, {"64K", 65536}, {"1M", 1 << 20}};
constexpr TSize cTLSSizes[] = {{"4K", 4096}, {"64K", 65536}, {"1M", 1 << 20}};
constexpr const char* cClients[] = {"beast", "websocketpp", "ours-nosync", "ours-async"};

// Every group in table order: echo and burst, text and binary, each size; then wss and connect.
std::vector<std::pair<std::string, std::size_t>> Groups() {
  std::vector<std::pair<std::string, std::size_t>> groups;
  for (const char* kind : {"echo", "burst"})
    for (const char* suffix : {"", "-bin"})
      for (const auto& size : cSizes) groups.emplace_back(std::string(kind) + size.Name + suffix, size.Bytes);
  for (const auto& size : cTLSSizes) groups.emplace_back(std::string("wss") + size.Name, size.Bytes);
  groups.emplace_back("connect", 0);
  return groups;
}

// Our two delivery modes, each a client of the table.
constexpr std::pair<const char*, vyr::TwsNotifyEvent> cOurModes[] = {{"ours-nosync", vyr::TwsNotifyEvent::neNoSync},
                                                                     {"ours-async", vyr::TwsNotifyEvent::neAsynchronous}};

template <class TRun>
void Add(const std::string& aName, TRun aRun) {
  benchmark::RegisterBenchmark(aName.c_str(), std::move(aRun))->UseRealTime();
}

void RegisterAll() {
  for (const char* kind : {"echo", "burst"})
    for (const bool binary : {false, true})
      for (const auto& size : cSizes) {
        const std::string group = std::string(kind) + size.Name + (binary ? "-bin" : "");
        const TCell cell{size.Bytes, binary, std::string(kind) == "burst"};
        Add(group + "/beast", [cell](benchmark::State& s) { CellBeast(s, cell); });
        Add(group + "/websocketpp", [cell](benchmark::State& s) { CellWebSocketpp(s, cell); });
        for (const auto& [client, mode] : cOurModes)
          Add(group + "/" + client, [cell, mode](benchmark::State& s) { CellOurs(s, cell, mode); });
      }
  for (const auto& size : cTLSSizes) {
    const std::string group = std::string("wss") + size.Name;
    const std::size_t bytes = size.Bytes;
    Add(group + "/beast", [bytes](benchmark::State& s) { TLSBeast(s, bytes); });
    for (const auto& [client, mode] : cOurModes)
      Add(group + "/" + client, [bytes, mode](benchmark::State& s) { TLSOurs(s, bytes, mode); });
  }
  Add("connect/beast", ConnectBeast);
  Add("connect/websocketpp", ConnectWebSocketpp);
  for (const auto& [client, mode] : cOurModes)
    Add(std::string("connect/") + client, [mode](benchmark::State& s) { ConnectOurs(s, mode); });
}

// Keeps the wall time per operation of each run (the fastest of repetitions: the least disturbed).
class TWallReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    ConsoleReporter::ReportRuns(aRuns);
    for (const Run& run : aRuns) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const double ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      std::string name = run.benchmark_name();  // "group/client/real_time": the suffix goes
      if (const auto second = name.find('/', name.find('/') + 1); second != std::string::npos) name.resize(second);
      auto [it, inserted] = NsPerOp.emplace(name, ns);
      if (!inserted) it->second = std::min(it->second, ns);
    }
  }
  std::map<std::string, double> NsPerOp;
};

// --- memory per connection, each client in a fresh process ---

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// In the child: opens aCount connections with aClient and prints the resident bytes they added.
// One connection is opened first, outside the count, so code and libraries paged in on first use
// (and allocator arenas) are not charged to the connections. The figure is taken once the last
// connection has been idle for a while (our read threads give back their receive buffers after an
// idle second), the same wait for every client.
int MeasureMemory(const std::string& aClient, int aCount) {
  constexpr auto cSettle = std::chrono::milliseconds(1500);
  std::size_t before = 0, during = 0;
  bool ok = true;
  if (aClient == "beast") {
    net::io_context context;
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> streams;
    for (int i = 0; i <= aCount && ok; ++i) {
      if (i == 1) before = ResidentBytes();
      auto& s = *streams.emplace_back(std::make_unique<websocket::stream<tcp::socket>>(context));
      boost::system::error_code error;
      s.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(gPort)), error);
      if (!error) s.handshake("127.0.0.1:" + std::to_string(gPort), "/", error);
      ok = !error;
    }
    std::this_thread::sleep_for(cSettle);
    during = ResidentBytes();
    for (auto& s : streams) {
      boost::system::error_code error;
      s->close(websocket::close_code::normal, error);
    }
  } else if (aClient == "websocketpp") {
    ok = vyrbench::WithWebSocketppConnections(gPort, 1, [&] {
      before = ResidentBytes();
      ok = vyrbench::WithWebSocketppConnections(gPort, aCount, [&] {
        std::this_thread::sleep_for(cSettle);
        during = ResidentBytes();
      });
    }) && ok;
  } else {
    std::vector<std::unique_ptr<TOurClient>> clients;
    for (int i = 0; i <= aCount && ok; ++i) {
      if (i == 1) before = ResidentBytes();
      ok = clients.emplace_back(std::make_unique<TOurClient>(vyr::TwsNotifyEvent::neNoSync))->Connect();
    }
    std::this_thread::sleep_for(cSettle);
    during = ResidentBytes();
    clients.clear();
  }
  if (!ok || during < before) return 1;
  std::printf("%zu\n", (during - before) / static_cast<std::size_t>(aCount));
  return 0;
}

double CPUSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// In the child: aCount of our connections (neNoSync), each sent cLoadTicks messages by the server,
// one every cLoadIntervalMs; prints CPU % of one core, resident KiB per connection and messages lost.
int MeasureLoad(int aCount) {
  const std::size_t before = ResidentBytes();
  std::vector<std::unique_ptr<TOurClient>> clients;
  for (int i = 0; i < aCount; ++i)
    if (!clients.emplace_back(std::make_unique<TOurClient>(vyr::TwsNotifyEvent::neNoSync))->Connect()) return 1;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = CPUSeconds();
  for (auto& client : clients) client->StartTicks(cLoadTicks, cLoadIntervalMs);
  const long expected = static_cast<long>(aCount) * cLoadTicks;
  const auto received = [&] {
    long total = 0;
    for (const auto& client : clients) total += client->Received();
    return total;
  };
  // The ticks take cLoadTicks * cLoadIntervalMs; a bounded wait beyond that for the last ones.
  const auto deadline = start + std::chrono::milliseconds(cLoadTicks * cLoadIntervalMs + 10000);
  std::size_t peak = 0;
  while (received() < expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peak = std::max(peak, ResidentBytes());
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CPUSeconds() - cpuStart;
  std::printf("%.1f %.1f %ld\n", 100.0 * cpu / wall, static_cast<double>(peak - before) / aCount / 1024,
              expected - received());
  clients.clear();
  return 0;
}

// In the parent: runs this program with aArgs in a fresh process; its output, or empty on failure.
std::string RunChild(const std::vector<std::string>& aArgs) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<std::string> args = {"/proc/self/exe"};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string out;
  char buffer[64];
  for (ssize_t n; rc == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return out;
}

double BytesPerConnection(const std::string& aClient, int aCount) {
  const std::string out = RunChild({"--memory-child", aClient, std::to_string(gPort), std::to_string(aCount)});
  return out.empty() ? 0 : std::stod(out);
}

// --- the echo server, in a child process ---

// Bytes of a masked client frame with aPayload bytes.
std::size_t ClientFrameSize(std::size_t aPayload) {
  return 2 + (aPayload < 126 ? 0 : aPayload <= 0xFFFF ? 2 : 8) + 4 + aPayload;
}

// One unmasked server frame, written as it is for every message of a burst.
std::vector<std::uint8_t> ServerFrame(std::size_t aSize, bool aBinary) {
  std::uint8_t header[10];
  std::size_t h = 0;
  header[h++] = aBinary ? 0x82 : 0x81;
  if (aSize < 126) {
    header[h++] = static_cast<std::uint8_t>(aSize);
  } else if (aSize <= 0xFFFF) {
    header[h++] = 126;
    header[h++] = static_cast<std::uint8_t>(aSize >> 8);
    header[h++] = static_cast<std::uint8_t>(aSize);
  } else {
    header[h++] = 127;
    for (int shift = 56; shift >= 0; shift -= 8) header[h++] = static_cast<std::uint8_t>(std::uint64_t{aSize} >> shift);
  }
  const std::string payload = MessageOf(aSize);
  std::vector<std::uint8_t> frame(header, header + h);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// A burst: one thread writes the frames as fast as the socket takes them while this one reads and
// drops the client's echoes (their size is known), so neither side waits on the other.
void ServeBurst(tcp::socket& aSocket, int aCount, std::size_t aSize, bool aBinary) {
  const std::vector<std::uint8_t> frame = ServerFrame(aSize, aBinary);
  std::thread writer([&] {
    boost::system::error_code error;
    for (int i = 0; i < aCount && !error; ++i) net::write(aSocket, net::buffer(frame), error);
  });
  std::size_t left = static_cast<std::size_t>(aCount) * ClientFrameSize(aSize);
  std::vector<std::uint8_t> sink(256 * 1024);
  boost::system::error_code error;
  while (left > 0 && !error) left -= aSocket.read_some(net::buffer(sink.data(), std::min(left, sink.size())), error);
  writer.join();
}

// Echoes every message; on the plain listener a text "burst N SIZE BINARY" starts a burst and
// "ticks N INTERVAL_MS SIZE" sends N texts spaced by the interval.
template <class TNext>
void ServeSession(websocket::stream<TNext>& aStream, bool aCommands) {
  aStream.auto_fragment(false);
  aStream.read_message_max(64 << 20);
  boost::system::error_code e;
  aStream.accept(e);
  boost::beast::flat_buffer buffer;
  while (!e) {
    aStream.read(buffer, e);
    if (e) break;  // the client closed or left: the connection's thread ends
    if (aCommands && aStream.got_text()) {
      const std::string text = boost::beast::buffers_to_string(buffer.data());
      int count = 0, interval = 0, binary = 0;
      std::size_t size = 0;
      if constexpr (std::is_same_v<TNext, tcp::socket>) {
        if (std::sscanf(text.c_str(), "burst %d %zu %d", &count, &size, &binary) == 3) {
          buffer.clear();
          ServeBurst(aStream.next_layer(), count, size, binary != 0);
          continue;
        }
      }
      if (std::sscanf(text.c_str(), "ticks %d %d %zu", &count, &interval, &size) == 3) {
        buffer.clear();
        const std::string tick = MessageOf(size);
        const auto start = std::chrono::steady_clock::now();
        aStream.text(true);
        for (int i = 0; i < count && !e; ++i) {
          std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<long>(i) * interval));
          aStream.write(net::buffer(tick), e);
        }
        continue;
      }
    }
    aStream.text(aStream.got_text());
    aStream.write(buffer.data(), e);
    buffer.clear();
  }
}

// A Beast server with Nagle off on every connection, one thread per connection: every client meets
// the same server, and no reply waits on a delayed acknowledgement.
[[noreturn]] void ServeEcho(tcp::acceptor& aAcceptor, ssl::context* aTLS) {
  for (;;) {
    tcp::socket socket(aAcceptor.get_executor());
    boost::system::error_code error;
    aAcceptor.accept(socket, error);
    if (error) continue;
    socket.set_option(tcp::no_delay(true), error);
    // Detached: a thread kept unjoined holds its stack after it ends, and the connect cells open
    // thousands of sessions. A thread that cannot be made drops its connection.
    try {
      std::thread([s = std::move(socket), aTLS]() mutable {
        if (!aTLS) {
          websocket::stream<tcp::socket> ws(std::move(s));
          ServeSession(ws, true);
          return;
        }
        websocket::stream<boost::beast::ssl_stream<tcp::socket>> ws(std::move(s), *aTLS);
        boost::system::error_code e;
        ws.next_layer().handshake(ssl::stream_base::server, e);
        if (!e) ServeSession(ws, false);
      }).detach();
    } catch (const std::system_error&) {
    }
  }
}

pid_t StartServer() {
  int portPipe[2];
  if (::pipe(portPipe) != 0) std::exit(1);
  const pid_t pid = ::fork();  // before any thread of ours exists
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // ends with the benchmark, however that ends
    ::close(portPipe[0]);
    net::io_context context;
    tcp::acceptor plain(context, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    tcp::acceptor secure(context, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    // TLS 1.3 with one cipher suite: every TLS client is measured on the same cipher.
    ssl::context tls(ssl::context::tls_server);
    tls.use_certificate_chain_file(vyrtest::CertFile(vyrtest::TTestCert::tcServer));
    tls.use_private_key_file(vyrtest::KeyFile(vyrtest::TTestCert::tcServer), ssl::context::pem);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(tls.native_handle(), "TLS_AES_128_GCM_SHA256");
    const int ports[2] = {plain.local_endpoint().port(), secure.local_endpoint().port()};
    if (::write(portPipe[1], ports, sizeof ports) != sizeof ports) ::_exit(1);
    ::close(portPipe[1]);
    std::thread([&] { ServeEcho(secure, &tls); }).detach();
    ServeEcho(plain, nullptr);
  }
  ::close(portPipe[1]);
  int ports[2] = {0, 0};
  if (::read(portPipe[0], ports, sizeof ports) != sizeof ports) std::exit(1);
  ::close(portPipe[0]);
  gPort = ports[0];
  gTLSPort = ports[1];
  return pid;
}

struct TLoad {
  double CPUPercent = 0, KiBPerConnection = 0;
  long Lost = -1;
};

void PrintRatios(const std::map<std::string, double>& aNs, const std::map<std::string, double>& aMemory,
                 const TLoad& aLoad) {
  std::printf("\n%-12s %-12s %14s %12s %12s %12s %12s\n", "group", "client", "ops/s", "MB/s", "/beast", "/websocketpp", "/faster ref");
  const auto get = [&](const std::string& aName) {
    const auto it = aNs.find(aName);
    return it == aNs.end() ? 0.0 : it->second;
  };
  for (const auto& [group, bytes] : Groups()) {
    const double beast = get(group + "/beast"), wpp = get(group + "/websocketpp");
    const double faster = beast > 0 && wpp > 0 ? std::min(beast, wpp) : std::max(beast, wpp);
    for (const char* client : cClients) {
      const double ns = get(group + "/" + client);
      if (ns <= 0) continue;
      const double opsPerSecond = 1e9 / ns;
      std::printf("%-12s %-12s %14.0f %12.1f", group.c_str(), client, opsPerSecond, bytes ? opsPerSecond * static_cast<double>(bytes) / 1e6 : 0.0);
      if (std::string(client).rfind("ours", 0) == 0)
        std::printf(" %12.2f %12.2f %12.2f", beast > 0 ? beast / ns : 0.0, wpp > 0 ? wpp / ns : 0.0, faster > 0 ? faster / ns : 0.0);
      std::printf("\n");
    }
  }
  if (!aMemory.empty()) {
    std::printf("\nresident memory per open idle connection, ours/reference (below 1.0 is leaner):\n");
    for (const auto& [key, bytes] : aMemory) std::printf("  %-18s %10.1f KiB\n", key.c_str(), bytes / 1024);
    const auto at = [&](const std::string& aName) {
      const auto it = aMemory.find(aName);
      return it == aMemory.end() ? 0.0 : it->second;
    };
    for (const int count : cMemoryConnections) {
      const std::string n = "@" + std::to_string(count);
      if (at("ours" + n) > 0 && at("beast" + n) > 0) std::printf("  ours/beast%-8s %6.2f\n", n.c_str(), at("ours" + n) / at("beast" + n));
      if (at("ours" + n) > 0 && at("websocketpp" + n) > 0)
        std::printf("  ours/websocketpp%-2s %6.2f\n", n.c_str(), at("ours" + n) / at("websocketpp" + n));
    }
  }
  if (aLoad.Lost >= 0)
    std::printf("\nours, %d connections each receiving %d messages a second: %.1f %% of one core, %.1f KiB resident per "
                "connection, %ld messages lost\n",
                cLoadConnections, 1000 / cLoadIntervalMs, aLoad.CPUPercent, aLoad.KiBPerConnection, aLoad.Lost);
}

// Room for the memory and load children's connections (and the server's ends of them).
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  RaiseDescriptorLimit();
  if (argc == 5 && std::string(argv[1]) == "--memory-child") {
    gPort = std::stoi(argv[3]);
    return MeasureMemory(argv[2], std::stoi(argv[4]));
  }
  if (argc == 4 && std::string(argv[1]) == "--load-child") {
    gPort = std::stoi(argv[2]);
    return MeasureLoad(std::stoi(argv[3]));
  }
  bool memory = true, load = true;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-memory") memory = false;
    else if (std::string(argv[i]) == "--no-load") load = false;
    else args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  const pid_t server = StartServer();
  benchmark::Initialize(&count, args.data());
  RegisterAll();
  TWallReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::map<std::string, double> perConnection;
  if (memory)
    for (const int connections : cMemoryConnections)
      for (const char* client : {"beast", "websocketpp", "ours"})
        if (const double bytes = BytesPerConnection(client, connections); bytes > 0)
          perConnection[std::string(client) + "@" + std::to_string(connections)] = bytes;
  TLoad loadFigures;
  if (load) {
    const std::string out = RunChild({"--load-child", std::to_string(gPort), std::to_string(cLoadConnections)});
    if (!out.empty()) std::sscanf(out.c_str(), "%lf %lf %ld", &loadFigures.CPUPercent, &loadFigures.KiBPerConnection, &loadFigures.Lost);
  }
  PrintRatios(reporter.NsPerOp, perConnection, loadFigures);
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return 0;
}
