#include "vyrPlatformPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vyrtest {

namespace {

sockaddr_in Loopback(int aPort) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(aPort));
  return a;
}

int BoundPort(int aSocket) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  ::getsockname(aSocket, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

std::string SslErrors() {
  std::string text;
  while (const unsigned long e = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(e, line, sizeof line);
    text += line;
    text += "; ";
  }
  return text;
}

// A P-256 key and a self-signed certificate for localhost, made in memory.
void UseSelfSigned(SSL_CTX* aContext) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) throw std::runtime_error("cannot make a key: " + SslErrors());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_sign(cert.get(), key.get(), EVP_sha256());
  if (SSL_CTX_use_certificate(aContext, cert.get()) != 1 || SSL_CTX_use_PrivateKey(aContext, key.get()) != 1)
    throw std::runtime_error("cannot use the certificate: " + SslErrors());
}

int SelectALPN(SSL* /*aSsl*/, const unsigned char** aOut, unsigned char* aOutLength, const unsigned char* aIn,
               unsigned aInLength, void* aServer) {
  const auto& wire = *static_cast<const std::string*>(aServer);
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, aOutLength, reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size()), aIn, aInLength) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *aOut = selected;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

bool TPeerSocket::WaitReadable() {
  pollfd p{FSocket, POLLIN, 0};
  int rc;
  do rc = ::poll(&p, 1, static_cast<int>(FTimeout.count()));
  while (rc < 0 && errno == EINTR);
  return rc > 0;
}

std::string TPeerSocket::Read(std::size_t aCount) {
  std::string data;
  while (data.size() < aCount) {
    if (!WaitReadable()) throw std::runtime_error("peer: read timed out after " + std::to_string(data.size()) + " bytes");
    char chunk[4096];
    const ssize_t n = ::recv(FSocket, chunk, std::min(sizeof chunk, aCount - data.size()), 0);
    if (n <= 0) throw std::runtime_error("peer: connection closed after " + std::to_string(data.size()) + " bytes");
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return data;
}

std::string TPeerSocket::ReadLine() {
  std::string line;
  while (line.empty() || line.back() != '\n') line += Read(1);
  return line;
}

std::string TPeerSocket::ReadHead() {
  std::string head;
  for (;;) {
    const std::string line = ReadLine();
    head += line;
    if (line == "\r\n" || line == "\n") return head;
  }
}

void TPeerSocket::Send(const std::string& aBytes) {
  std::size_t done = 0;
  while (done < aBytes.size()) {
    const ssize_t n = ::send(FSocket, aBytes.data() + done, aBytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("peer: send failed");
    done += static_cast<std::size_t>(n);
  }
}

void TPeerSocket::Echo() {
  for (;;) {
    if (!WaitReadable()) return;
    char chunk[64 * 1024];
    const ssize_t n = ::recv(FSocket, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    Send(std::string(chunk, static_cast<std::size_t>(n)));
  }
}

TLoopbackServer::TLoopbackServer(TServe aServe, std::chrono::milliseconds aTimeout)
    : FServe(std::move(aServe)), FTimeout(aTimeout) {
  // OpenSSL writes to a peer's socket with write(): a client that has gone must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(0);
  if (FListen < 0 || ::bind(FListen, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 16) != 0)
    throw std::runtime_error(std::string("peer: cannot listen: ") + std::strerror(errno));
  FPort = BoundPort(FListen);
  FAcceptThread = std::thread([this] { Run(); });
}

TLoopbackServer::~TLoopbackServer() {
  FStopping = true;
  ::shutdown(FListen, SHUT_RDWR);  // wakes accept
  FAcceptThread.join();
  std::list<std::thread> workers;
  {
    std::scoped_lock lock(FLock);
    for (const int s : FConnections) ::shutdown(s, SHUT_RDWR);  // wakes every worker's wait
    workers.swap(FWorkers);
  }
  for (auto& w : workers) w.join();
  for (const int s : FConnections) ::close(s);
  ::close(FListen);
}

std::vector<std::string> TLoopbackServer::Failures() const {
  std::scoped_lock lock(FLock);
  return FFailures;
}

void TLoopbackServer::Run() {
  while (!FStopping) {
    const int s = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ++FAccepted;
    std::scoped_lock lock(FLock);
    FConnections.push_back(s);
    FWorkers.emplace_back([this, s] {
      TPeerSocket socket(s, FTimeout);
      try {
        FServe(socket);
      } catch (const std::exception& e) {
        std::scoped_lock failureLock(FLock);
        FFailures.push_back(e.what());
      }
      ::shutdown(s, SHUT_RDWR);  // the client sees the end; the descriptor closes with the server
    });
  }
}

TTLSEchoServer::TTLSEchoServer(TTLSServerOptions aOptions) : FOptions(std::move(aOptions)) {
  FContext.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* context = FContext.get();
  SSL_CTX_set_min_proto_version(context, FOptions.MinVersion);
  SSL_CTX_set_max_proto_version(context, FOptions.MaxVersion);
  if (FOptions.CertFile.empty()) {
    UseSelfSigned(context);
  } else if (SSL_CTX_use_certificate_chain_file(context, FOptions.CertFile.c_str()) != 1 ||
             SSL_CTX_use_PrivateKey_file(context, FOptions.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("TLS peer: cannot load " + FOptions.CertFile + ": " + SslErrors());
  }
  if (!FOptions.ALPN.empty()) {
    std::string wire;
    for (const auto& name : FOptions.ALPN) wire += static_cast<char>(name.size()) + name;
    FOptions.ALPN = {wire};  // keep the wire form at a stable address for the callback
    SSL_CTX_set_alpn_select_cb(context, &SelectALPN, &FOptions.ALPN.front());
  }
  if (!FOptions.ClientCAFile.empty()) {
    SSL_CTX_load_verify_locations(context, FOptions.ClientCAFile.c_str(), nullptr);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  FServer = std::make_unique<TLoopbackServer>([this](TPeerSocket& aSocket) { Serve(aSocket); });
}

TTLSEchoServer::~TTLSEchoServer() { FServer.reset(); }

std::string TTLSEchoServer::LastServerName() const {
  std::scoped_lock lock(FLock);
  return FLastServerName;
}

std::string TTLSEchoServer::LastVersion() const {
  std::scoped_lock lock(FLock);
  return FLastVersion;
}

std::string TTLSEchoServer::LastClientSubject() const {
  std::scoped_lock lock(FLock);
  return FLastClientSubject;
}

void TTLSEchoServer::Serve(TPeerSocket& aSocket) {
  const timeval tv{5, 0};  // a client that stops talking cannot hold the worker
  ::setsockopt(aSocket.Handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(FContext.get()), &SSL_free);
  SSL_set_fd(ssl.get(), aSocket.Handle());
  const int accepted = SSL_accept(ssl.get());
  {
    std::scoped_lock lock(FLock);
    const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
    FLastServerName = name ? name : "";
    FLastVersion = SSL_get_version(ssl.get());
    if (X509* peer = SSL_get1_peer_certificate(ssl.get())) {
      char line[256];
      X509_NAME_oneline(X509_get_subject_name(peer), line, sizeof line);
      FLastClientSubject = line;
      X509_free(peer);
    }
  }
  if (accepted != 1) {
    ERR_clear_error();
    return;
  }
  ++FHandshakes;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const int n = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0) {
      if (SSL_get_error(ssl.get(), n) == SSL_ERROR_ZERO_RETURN) ++FCleanCloses;
      break;
    }
    if (SSL_write(ssl.get(), buffer.data(), n) != n) break;
  }
  SSL_shutdown(ssl.get());
  ERR_clear_error();
}

int FreeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(0);
  ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  const int port = BoundPort(s);
  ::close(s);
  return port;
}

TDaemon::TDaemon(std::vector<std::string> aArgs, int aPort, std::string aLogFile,
                 std::chrono::milliseconds aStartTimeout)
    : FPort(aPort), FLogFile(std::move(aLogFile)) {
  std::vector<char*> argv;
  for (auto& a : aArgs) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, FLogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);  // its own group: the daemon's children go with it
  const int rc = ::posix_spawnp(&FPid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("cannot start " + aArgs[0] + ": " + std::strerror(rc));

  const auto deadline = std::chrono::steady_clock::now() + aStartTimeout;
  for (;;) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(aPort);
    const bool up = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (up) return;
    int status = 0;
    const bool ended = ::waitpid(FPid, &status, WNOHANG) == FPid;
    if (ended) FPid = -1;
    if (ended || std::chrono::steady_clock::now() >= deadline) {
      Stop();
      throw std::runtime_error(aArgs[0] + " did not listen on port " + std::to_string(aPort) + ":\n" +
                               ReadFileText(FLogFile));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a port: nothing to wait on
  }
}

TDaemon::~TDaemon() { Stop(); }

void TDaemon::Stop() {
  if (FPid <= 0) return;
  ::kill(-FPid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-FPid, SIGKILL);
      ::waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-FPid, SIGKILL);  // children of the group that outlived their parent
  FPid = -1;
}

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vyr-platform-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;  // a leftover temporary folder is not worth failing a test over
  std::filesystem::remove_all(FPath, ignored);
}

std::string TTempDir::Write(const std::string& aName, const std::string& aText) const {
  const std::string path = File(aName);
  std::ofstream(path, std::ios::binary) << aText;
  return path;
}

std::string ReadFileText(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vyrtest
