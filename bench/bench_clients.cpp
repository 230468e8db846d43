// Side by side on loopback: our client (neNoSync and neAsynchronous) against two reference clients
// built on Boost.Beast and websocketpp, in the same run and against the same server: a Beast echo
// server in a child process, so its threads and memory stay out of the figures.
//   echo<size>  one text message out, its echo back, the next one sent when the echo arrived, each
//               client driven its natural way: Beast synchronously on the benchmark thread,
//               websocketpp by run_one on it, ours from its message handler (neNoSync: on the read
//               thread; neAsynchronous: on the benchmark thread, which pumps the message loop)
//   connect     TCP connect and opening handshake (the close happens outside the timing)
//   memory      resident bytes per open connection, 200 at once, each client in a fresh process
// Ratios are of wall time, printed as ours/reference in operations per second: above 1.0 is faster.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vyrBench_Clients.h"
#include "vyrMainThread.h"
#include "vyrWebSocket_Client.h"

namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

int gPort = 0;  // the echo server's
constexpr int cMemoryConnections = 200;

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
  bool Echo(const std::string& aMessage, int aCount) override {
    boost::system::error_code error;
    for (int i = 0; i < aCount; ++i) {
      FStream->write(net::buffer(aMessage), error);
      FBuffer.clear();
      FStream->read(FBuffer, error);
      if (error || FBuffer.size() != aMessage.size()) return false;
    }
    return true;
  }

private:
  net::io_context FContext;
  std::unique_ptr<websocket::stream<tcp::socket>> FStream;
  boost::beast::flat_buffer FBuffer;
};

// --- ours ---

class TOurClient {
public:
  explicit TOurClient(vyr::TwsNotifyEvent aMode) : FLoop(std::make_shared<vyr::TvyrMessageLoop>()), FAsync(aMode == vyr::TwsNotifyEvent::neAsynchronous) {
    FClient.SetMainThread(FLoop);
    FClient.SetNotifyEvents(aMode);
    FClient.SetURL("ws://127.0.0.1:" + std::to_string(gPort) + "/");
    FClient.UseNagle = false;
    FClient.OnConnect = [this](vyr::TvyrWSConnection&) { Signal(FOpen); };
    FClient.OnMessage = [this](vyr::TvyrWSConnection&, const std::string& aText) {
      if (aText.size() != FMessage->size()) FBad = true;
      if (FLeft.fetch_sub(1) > 1)
        FClient.WriteData(*FMessage);
      else
        Signal(FDone);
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
  bool Echo(const std::string& aMessage, int aCount) {
    FMessage = &aMessage;
    FLeft = aCount;
    FBad = false;
    FDone = false;
    FClient.WriteData(aMessage);
    return WaitFor(FDone) && !FBad;
  }

private:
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
  std::atomic<int> FLeft{0};
  std::atomic<bool> FBad{false};
};

// --- echo and connect benchmarks ---

int BatchFor(std::size_t aSize) { return aSize <= 4096 ? 128 : aSize <= 65536 ? 16 : 2; }

std::string MessageOf(std::size_t aSize) {
  std::string text(aSize, 'x');
  for (std::size_t i = 0; i < aSize; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

template <class TClient>
void EchoLoop(benchmark::State& aState, TClient& aClient, std::size_t aSize) {
  const std::string message = MessageOf(aSize);
  const int batch = BatchFor(aSize);
  if (!aClient.Echo(message, 4)) return aState.SkipWithError("warm-up echo failed");
  while (aState.KeepRunningBatch(batch))
    if (!aClient.Echo(message, batch)) return aState.SkipWithError("echo failed");
  aState.SetItemsProcessed(aState.iterations());
  aState.SetBytesProcessed(aState.iterations() * static_cast<std::int64_t>(aSize));
}

void EchoBeast(benchmark::State& aState, std::size_t aSize) {
  TBeastClient client;
  if (!client.Connect(gPort)) return aState.SkipWithError("connect failed");
  EchoLoop(aState, client, aSize);
  client.Close();
}

void EchoWebSocketpp(benchmark::State& aState, std::size_t aSize) {
  auto client = vyrbench::NewWebSocketppClient();
  if (!client->Connect(gPort)) return aState.SkipWithError("connect failed");
  EchoLoop(aState, *client, aSize);
  client->Close();
}

void EchoOurs(benchmark::State& aState, std::size_t aSize, vyr::TwsNotifyEvent aMode) {
  TOurClient client(aMode);
  if (!client.Connect()) return aState.SkipWithError("connect failed");
  EchoLoop(aState, client, aSize);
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
constexpr TSize cSizes[] = {{"echo16", 16}, {"echo256", 256}, {"echo4K", 4096}, {"echo64K", 65536}, {"echo1M", 1 << 20}};

// The first variant of each group is its baseline in the console table; the ratios below use all.
void RegisterAll() {
  for (const auto& size : cSizes) {
    const std::string group = size.Name;
    const std::size_t bytes = size.Bytes;
    benchmark::RegisterBenchmark((group + "/beast").c_str(), [bytes](benchmark::State& s) { EchoBeast(s, bytes); })->UseRealTime();
    benchmark::RegisterBenchmark((group + "/websocketpp").c_str(), [bytes](benchmark::State& s) { EchoWebSocketpp(s, bytes); })->UseRealTime();
    benchmark::RegisterBenchmark((group + "/ours-nosync").c_str(), [bytes](benchmark::State& s) {
      EchoOurs(s, bytes, vyr::TwsNotifyEvent::neNoSync);
    })->UseRealTime();
    benchmark::RegisterBenchmark((group + "/ours-async").c_str(), [bytes](benchmark::State& s) {
      EchoOurs(s, bytes, vyr::TwsNotifyEvent::neAsynchronous);
    })->UseRealTime();
  }
  benchmark::RegisterBenchmark("connect/beast", ConnectBeast)->UseRealTime();
  benchmark::RegisterBenchmark("connect/websocketpp", ConnectWebSocketpp)->UseRealTime();
  benchmark::RegisterBenchmark("connect/ours-nosync", [](benchmark::State& s) { ConnectOurs(s, vyr::TwsNotifyEvent::neNoSync); })->UseRealTime();
  benchmark::RegisterBenchmark("connect/ours-async", [](benchmark::State& s) { ConnectOurs(s, vyr::TwsNotifyEvent::neAsynchronous); })->UseRealTime();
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
int MeasureMemory(const std::string& aClient, int aCount) {
  const std::size_t before = ResidentBytes();
  std::size_t during = 0;
  bool ok = false;
  if (aClient == "beast") {
    net::io_context context;
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> streams;
    ok = true;
    for (int i = 0; i < aCount && ok; ++i) {
      auto& s = *streams.emplace_back(std::make_unique<websocket::stream<tcp::socket>>(context));
      boost::system::error_code error;
      s.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(gPort)), error);
      if (!error) s.handshake("127.0.0.1:" + std::to_string(gPort), "/", error);
      ok = !error;
    }
    during = ResidentBytes();
    for (auto& s : streams) {
      boost::system::error_code error;
      s->close(websocket::close_code::normal, error);
    }
  } else if (aClient == "websocketpp") {
    ok = vyrbench::WithWebSocketppConnections(gPort, aCount, [&] { during = ResidentBytes(); });
  } else {
    std::vector<std::unique_ptr<TOurClient>> clients;
    ok = true;
    for (int i = 0; i < aCount && ok; ++i)
      ok = clients.emplace_back(std::make_unique<TOurClient>(vyr::TwsNotifyEvent::neNoSync))->Connect();
    during = ResidentBytes();
    clients.clear();
  }
  if (!ok) return 1;
  std::printf("%zu\n", (during - before) / static_cast<std::size_t>(aCount));
  return 0;
}

// In the parent: runs MeasureMemory in a fresh copy of this program; 0 when it failed.
double BytesPerConnection(const std::string& aClient) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  const std::string port = std::to_string(gPort), count = std::to_string(cMemoryConnections);
  std::vector<std::string> args = {"/proc/self/exe", "--memory-child", aClient, port, count};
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
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return 0;
  return std::stod(out);
}

// --- the echo server, in a child process ---

// A Beast echo server with Nagle off on every connection, one thread per connection: every client
// meets the same server, and no reply waits on a delayed acknowledgement.
[[noreturn]] void ServeEcho(tcp::acceptor& aAcceptor) {
  std::vector<std::thread> connections;  // never joined: the process ends by signal
  for (;;) {
    tcp::socket socket(aAcceptor.get_executor());
    boost::system::error_code error;
    aAcceptor.accept(socket, error);
    if (error) continue;
    socket.set_option(tcp::no_delay(true), error);
    connections.emplace_back([s = std::move(socket)]() mutable {
      websocket::stream<tcp::socket> ws(std::move(s));
      ws.auto_fragment(false);
      ws.read_message_max(64 << 20);
      boost::system::error_code e;
      ws.accept(e);
      boost::beast::flat_buffer buffer;
      while (!e) {
        ws.read(buffer, e);
        if (e) break;  // the client closed or left: the connection's thread ends
        ws.text(ws.got_text());
        ws.write(buffer.data(), e);
        buffer.clear();
      }
    });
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
    tcp::acceptor acceptor(context, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const int port = acceptor.local_endpoint().port();
    if (::write(portPipe[1], &port, sizeof port) != sizeof port) ::_exit(1);
    ::close(portPipe[1]);
    ServeEcho(acceptor);
  }
  ::close(portPipe[1]);
  if (::read(portPipe[0], &gPort, sizeof gPort) != sizeof gPort) std::exit(1);
  ::close(portPipe[0]);
  return pid;
}

void PrintRatios(const std::map<std::string, double>& aNs, const std::map<std::string, double>& aMemory) {
  std::printf("\n%-9s %-12s %14s %12s %12s %12s %12s\n", "group", "client", "ops/s", "MB/s", "/beast", "/websocketpp", "/faster ref");
  const auto get = [&](const std::string& aName) {
    const auto it = aNs.find(aName);
    return it == aNs.end() ? 0.0 : it->second;
  };
  std::vector<std::pair<std::string, std::size_t>> groups;
  for (const auto& size : cSizes) groups.emplace_back(size.Name, size.Bytes);
  groups.emplace_back("connect", 0);
  for (const auto& [group, bytes] : groups) {
    const double beast = get(group + "/beast"), wpp = get(group + "/websocketpp");
    const double faster = beast > 0 && wpp > 0 ? std::min(beast, wpp) : std::max(beast, wpp);
    for (const char* client : {"beast", "websocketpp", "ours-nosync", "ours-async"}) {
      const double ns = get(group + "/" + client);
      if (ns <= 0) continue;
      const double opsPerSecond = 1e9 / ns;
      std::printf("%-9s %-12s %14.0f %12.1f", group.c_str(), client, opsPerSecond, bytes ? opsPerSecond * static_cast<double>(bytes) / 1e6 : 0.0);
      if (std::string(client).rfind("ours", 0) == 0)
        std::printf(" %12.2f %12.2f %12.2f", beast > 0 ? beast / ns : 0.0, wpp > 0 ? wpp / ns : 0.0, faster > 0 ? faster / ns : 0.0);
      std::printf("\n");
    }
  }
  if (aMemory.empty()) return;
  std::printf("\nresident memory per open connection (%d at once), ours/reference (below 1.0 is leaner):\n", cMemoryConnections);
  for (const auto& [client, bytes] : aMemory) std::printf("  %-12s %10.1f KiB\n", client.c_str(), bytes / 1024);
  const auto at = [&](const char* aName) {
    const auto it = aMemory.find(aName);
    return it == aMemory.end() ? 0.0 : it->second;
  };
  if (at("ours") > 0 && at("beast") > 0) std::printf("  ours/beast       %6.2f\n", at("ours") / at("beast"));
  if (at("ours") > 0 && at("websocketpp") > 0) std::printf("  ours/websocketpp %6.2f\n", at("ours") / at("websocketpp"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--memory-child") {
    gPort = std::stoi(argv[3]);
    return MeasureMemory(argv[2], std::stoi(argv[4]));
  }
  bool memory = true;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-memory") memory = false;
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
    for (const char* client : {"beast", "websocketpp", "ours"})
      if (const double bytes = BytesPerConnection(client); bytes > 0) perConnection[client] = bytes;
  PrintRatios(reporter.NsPerOp, perConnection);
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return 0;
}
