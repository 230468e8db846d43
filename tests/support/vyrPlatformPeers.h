#pragma once
// Peers for the transport tests and benchmarks, written against the socket API and OpenSSL directly
// so that they share no code with what they test: a TCP echo server, a TLS echo server, a scripted
// raw server (a fake proxy), and a runner for real proxy daemons. All listen on 127.0.0.1 only.
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyrtest {

// A connected socket of a peer, with reads and writes bounded by a deadline.
class TPeerSocket {
public:
  TPeerSocket(int aSocket, std::chrono::milliseconds aTimeout) : FSocket(aSocket), FTimeout(aTimeout) {}
  int Handle() const { return FSocket; }
  // Exactly aCount bytes; throws std::runtime_error on close or timeout.
  std::string Read(std::size_t aCount);
  std::string ReadLine();  // up to and including LF
  // Lines up to and including the empty line.
  std::string ReadHead();
  void Send(const std::string& aBytes);
  // Echoes until the other side closes or a read times out.
  void Echo();

private:
  bool WaitReadable();
  int FSocket;
  std::chrono::milliseconds FTimeout;
};

// Listens on 127.0.0.1 (OS-chosen port) and runs aServe on its own thread for each connection it
// accepts. The destructor stops accepting, shuts every connection down and joins the threads.
class TLoopbackServer {
public:
  using TServe = std::function<void(TPeerSocket& aSocket)>;
  explicit TLoopbackServer(TServe aServe, std::chrono::milliseconds aTimeout = std::chrono::milliseconds(5000));
  ~TLoopbackServer();
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;
  int Port() const { return FPort; }
  int Accepted() const { return FAccepted; }
  // Texts of exceptions thrown by aServe, in order.
  std::vector<std::string> Failures() const;

private:
  void Run();
  TServe FServe;
  std::chrono::milliseconds FTimeout;
  int FListen = -1;
  int FPort = 0;
  std::atomic<int> FAccepted{0};
  mutable std::mutex FLock;  // guards FConnections, FFailures, FWorkers
  std::vector<int> FConnections;
  std::vector<std::string> FFailures;
  std::list<std::thread> FWorkers;
  std::atomic<bool> FStopping{false};
  std::thread FAcceptThread;  // last: joined before the fields it uses die
};

// A plain TCP echo server.
class TEchoServer {
public:
  TEchoServer() : FServer([](TPeerSocket& aSocket) { aSocket.Echo(); }) {}
  int Port() const { return FServer.Port(); }

private:
  TLoopbackServer FServer;
};

struct TTLSServerOptions {
  std::string CertFile, KeyFile;  // PEM; both empty: a fresh self-signed localhost certificate
  int MinVersion = TLS1_2_VERSION;
  int MaxVersion = TLS1_3_VERSION;
  std::vector<std::string> ALPN;  // the server's preference order; empty: no ALPN
  std::string ClientCAFile;       // set: a client certificate signed by it is required
};

// A TLS echo server on OpenSSL. It records what each handshake showed it.
class TTLSEchoServer {
public:
  explicit TTLSEchoServer(TTLSServerOptions aOptions = {});
  ~TTLSEchoServer();
  int Port() const { return FServer->Port(); }
  std::string LastServerName() const;     // SNI of the last handshake ("" when none was sent)
  std::string LastVersion() const;        // "TLSv1.3"
  std::string LastClientSubject() const;  // subject of the client certificate, one line
  int Handshakes() const { return FHandshakes; }
  int CleanCloses() const { return FCleanCloses; }  // sessions the client ended with close_notify

private:
  void Serve(TPeerSocket& aSocket);
  TTLSServerOptions FOptions;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> FContext{nullptr, &SSL_CTX_free};
  mutable std::mutex FLock;  // guards the Last… fields
  std::string FLastServerName, FLastVersion, FLastClientSubject;
  std::atomic<int> FHandshakes{0};
  std::atomic<int> FCleanCloses{0};
  std::unique_ptr<TLoopbackServer> FServer;  // last: stops before the context goes
};

// A port that was free a moment ago, for daemons that cannot be told to take port 0.
int FreeLoopbackPort();

// Runs a daemon (its own process group) until destroyed: SIGTERM to the group, then SIGKILL if it
// has not ended within a bound. Its output goes to LogFile().
class TDaemon {
public:
  // Starts aArgs and waits (bounded) until 127.0.0.1:aPort accepts; throws when it does not.
  TDaemon(std::vector<std::string> aArgs, int aPort, std::string aLogFile,
          std::chrono::milliseconds aStartTimeout = std::chrono::milliseconds(15000));
  ~TDaemon();
  TDaemon(const TDaemon&) = delete;
  TDaemon& operator=(const TDaemon&) = delete;
  int Port() const { return FPort; }
  const std::string& LogFile() const { return FLogFile; }

private:
  void Stop();
  int FPid = -1;
  int FPort;
  std::string FLogFile;
};

// A fresh directory under the temporary folder, removed with its files when destroyed.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& aName) const { return FPath + "/" + aName; }
  // Writes aText to aName and returns its path.
  std::string Write(const std::string& aName, const std::string& aText) const;

private:
  std::string FPath;
};

std::string ReadFileText(const std::string& aPath);

// The real proxy daemons, each on a run-time port with a generated configuration.
struct TTinyproxy {
  TTempDir Dir;
  int Port = FreeLoopbackPort();
  std::unique_ptr<TDaemon> Daemon;
  explicit TTinyproxy(const std::string& aBasicAuth = {}) {
    // No ConnectPort line: CONNECT to every port is allowed.
    const std::string config = "Port " + std::to_string(Port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                               "Allow 127.0.0.1\nLogLevel Info\n" +
                               (aBasicAuth.empty() ? "" : "BasicAuth " + aBasicAuth + "\n");
    Daemon = std::make_unique<TDaemon>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", Dir.Write("tinyproxy.conf", config)}, Port,
        Dir.File("tinyproxy.log"));
  }
};

struct TDante {
  TTempDir Dir;
  int Port = FreeLoopbackPort();
  std::unique_ptr<TDaemon> Daemon;
  TDante() {
    const std::string config = "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(Port) +
                               "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                               "user.privileged: root\nuser.unprivileged: nobody\n"
                               "client pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }\n"
                               "socks pass { from: 127.0.0.1/32 to: 0.0.0.0/0 command: connect }\n";
    Daemon = std::make_unique<TDaemon>(
        std::vector<std::string>{"danted", "-N", "1", "-f", Dir.Write("danted.conf", config)}, Port,
        Dir.File("danted.log"));
  }
};

struct TMicrosocks {
  TTempDir Dir;
  int Port = FreeLoopbackPort();
  TDaemon Daemon;
  TMicrosocks(const std::string& aUser, const std::string& aPassword)
      : Daemon({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(Port), "-u", aUser, "-P", aPassword}, Port,
               Dir.File("microsocks.log")) {}
};


}  // namespace vyrtest
