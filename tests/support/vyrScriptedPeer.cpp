#include "vyrScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vyrtest {

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t cMaxRequest = 64 * 1024;
constexpr std::uint64_t cMaxFramePayload = 256ull * 1024 * 1024;  // a bad length must not allocate gigabytes
constexpr std::array<std::uint8_t, 4> cServerMask{0x37, 0xFA, 0x21, 0x3D};  // RFC 6455 5.7's example key

class TStepFailure : public std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The peer is being destroyed: the script ends where it stands.
class TStopped : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TFd {
public:
  TFd() = default;
  explicit TFd(int aFd) : FFd(aFd) {}
  TFd(TFd&& aOther) noexcept : FFd(std::exchange(aOther.FFd, -1)) {}
  TFd& operator=(TFd&& aOther) noexcept {
    if (this != &aOther) {
      Reset();
      FFd = std::exchange(aOther.FFd, -1);
    }
    return *this;
  }
  ~TFd() { Reset(); }
  int Get() const { return FFd; }
  void Reset() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

private:
  int FFd = -1;
};

using TSslCtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using TSslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

std::string ErrnoText(const char* aCall) { return std::string(aCall) + ": " + std::strerror(errno); }

std::string SslErrorText() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? "no OpenSSL error queued" : text;
}

// Printable preview of bytes for failure texts.
std::string Preview(std::string_view aBytes, std::size_t aMax = 60) {
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < aBytes.size() && i < aMax; ++i) {
    const auto c = static_cast<unsigned char>(aBytes[i]);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') (out += '\\') += static_cast<char>(c);
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else (((out += "\\x") += cHex[c >> 4]) += cHex[c & 15]);
  }
  out += aBytes.size() > aMax ? "\"..." : "\"";
  return out;
}

std::string Lower(std::string_view aText) {
  std::string out(aText);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string Trim(std::string_view aText) {
  const auto first = aText.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = aText.find_last_not_of(" \t");
  return std::string(aText.substr(first, last - first + 1));
}

std::vector<std::string> SplitLines(std::string_view aRequest) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < aRequest.size()) {
    auto end = aRequest.find("\r\n", pos);
    if (end == std::string_view::npos) end = aRequest.size();
    if (end == pos) break;  // the empty line ends the head
    lines.emplace_back(aRequest.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

std::optional<std::string> FindHeader(std::string_view aRequest, std::string_view aName) {
  const auto name = Lower(aName);
  const auto lines = SplitLines(aRequest);
  for (std::size_t i = 1; i < lines.size(); ++i) {  // line 0 is the request line
    const auto colon = lines[i].find(':');
    if (colon != std::string::npos && Lower(Trim(std::string_view(lines[i]).substr(0, colon))) == name)
      return Trim(std::string_view(lines[i]).substr(colon + 1));
  }
  return std::nullopt;
}

std::string OpcodeText(const TPeerFrame& aFrame) {
  std::string text = "opcode " + std::to_string(aFrame.Opcode);
  if (aFrame.Opcode == 8 && aFrame.Payload.size() >= 2) return text + " (close code " + std::to_string(aFrame.CloseCode()) + ")";
  return text + " (" + std::to_string(aFrame.Payload.size()) + " bytes)";
}

}  // namespace

int TPeerFrame::CloseCode() const {
  if (Payload.size() < 2) return -1;
  return static_cast<unsigned char>(Payload[0]) << 8 | static_cast<unsigned char>(Payload[1]);
}

std::string TPeerFrame::CloseReason() const { return Payload.size() > 2 ? Payload.substr(2) : std::string(); }

// ---------------------------------------------------------------------------------------------

class TScriptedPeer::TImpl {
public:
  explicit TImpl(TScriptedPeerOptions aOptions);
  ~TImpl();

  void Add(std::string aName, std::function<void()> aRun);
  void Signal();

  // Step bodies, run on the script thread.
  void StepReadRequest();
  void StepAnswer(std::string aAnswer);
  void StepSend(const std::string& aBytes, std::size_t aChunk);
  TPeerFrame StepReadFrame();
  void StepExpectFrame(int aOpcode, const std::string& aPayload);
  void StepExpectClose(int aCode);
  void StepExpectTcpClose();
  void StepClose();
  void StepReset();
  std::string StepReadRaw(std::size_t aCount);
  void StepWaitSignal();
  void StepTrickle(const std::string& aBytes, std::chrono::milliseconds aGap);
  void StepFlood(const std::string& aBytes);
  void StepAcceptNext();
  void PlanAnotherAccept() { FAcceptAgain = true; }

  std::string Url(std::string_view aPath) const;
  int Port() const { return FPort; }
  std::string Request() const;
  std::vector<TPeerFrame> Frames() const;
  std::string Raw() const;
  bool WaitFinished(std::chrono::milliseconds aTimeout) const;
  std::string Failures() const;
  std::chrono::milliseconds Timeout() const { return FOptions.Timeout; }

private:
  struct TStep {
    std::string Name;
    std::function<void()> Run;
  };
  enum class TRecv { rcData, rcEnd, rcReset };

  void Run();
  void AcceptClient();
  void WaitForClient();
  void TlsHandshake();
  void Finish(std::size_t aStep, std::string aFailure);
  // Waits until the socket is ready for aEvents; false at the deadline. Throws TStopped.
  bool WaitReady(short aEvents, TClock::time_point aDeadline);
  TRecv RecvSome(std::string& aInto, TClock::time_point aDeadline, const std::string& aWhat);
  void Fill(std::size_t aCount, TClock::time_point aDeadline, const std::string& aWhat);
  void SendAll(std::string_view aBytes, TClock::time_point aDeadline);
  // SendAll, but false instead of a failure when the deadline came first.
  bool SendBefore(std::string_view aBytes, TClock::time_point aDeadline);
  void NeedConnection() const;
  TClock::time_point Deadline() const { return TClock::now() + FOptions.Timeout; }

  TScriptedPeerOptions FOptions;
  TFd FListen;
  TFd FWake;  // eventfd: written once by the destructor, wakes every poll of the script thread
  int FPort = 0;
  TSslCtxPtr FSslCtx{nullptr, SSL_CTX_free};
  std::atomic<bool> FAcceptAgain{false};  // an AcceptNext step is queued: keep listening

  // Used by the script thread only.
  TFd FConn;
  TSslPtr FSsl{nullptr, SSL_free};
  std::string FInput;  // read from the client, not yet consumed by a step

  mutable std::mutex FLock;  // guards everything below
  mutable std::condition_variable FChanged;  // FDone, FSignals or FStopping changed
  std::vector<TStep> FSteps;
  std::string FRequest;
  std::vector<TPeerFrame> FFrames;
  std::string FRaw;
  std::size_t FCurrent = 0;  // index of the step running (or failed)
  bool FAccepted = false;
  bool FDone = false;
  bool FOk = false;
  std::string FFailure;
  int FSignals = 0;
  int FSignalsUsed = 0;
  bool FStopping = false;

  std::jthread FThread;  // last: starts after the fields it uses, joined before they die
};

TScriptedPeer::TImpl::TImpl(TScriptedPeerOptions aOptions) : FOptions(std::move(aOptions)) {
  const int family = FOptions.Ipv6 ? AF_INET6 : AF_INET;
  FListen = TFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (FListen.Get() < 0) throw std::runtime_error(ErrnoText("socket"));
  sockaddr_storage address{};
  socklen_t length = 0;
  if (FOptions.Ipv6) {
    const int one = 1;
    ::setsockopt(FListen.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    std::memcpy(&address, &a6, sizeof a6);
    length = sizeof a6;
  } else {
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&address, &a4, sizeof a4);
    length = sizeof a4;
  }
  if (::bind(FListen.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) throw std::runtime_error(ErrnoText("bind"));
  if (::listen(FListen.Get(), 4) != 0) throw std::runtime_error(ErrnoText("listen"));
  length = sizeof address;
  ::getsockname(FListen.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  FPort = FOptions.Ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                        : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);

  FWake = TFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (FWake.Get() < 0) throw std::runtime_error(ErrnoText("eventfd"));

  if (FOptions.Tls) {
    FSslCtx.reset(SSL_CTX_new(TLS_server_method()));
    if (!FSslCtx || SSL_CTX_use_certificate_chain_file(FSslCtx.get(), CertFile(FOptions.Cert).c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(FSslCtx.get(), KeyFile(FOptions.Cert).c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("TScriptedPeer: cannot load " + CertFile(FOptions.Cert) + ": " + SslErrorText());
  }
  FThread = std::jthread([this] { Run(); });
}

TScriptedPeer::TImpl::~TImpl() {
  {
    std::scoped_lock lock(FLock);
    FStopping = true;
  }
  FChanged.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(FWake.Get(), &one, sizeof one);
  if (FThread.joinable()) FThread.join();
}

void TScriptedPeer::TImpl::Add(std::string aName, std::function<void()> aRun) {
  std::scoped_lock lock(FLock);
  FSteps.push_back({std::move(aName), std::move(aRun)});
}

void TScriptedPeer::TImpl::Signal() {
  {
    std::scoped_lock lock(FLock);
    ++FSignals;
  }
  FChanged.notify_all();
}

void TScriptedPeer::TImpl::Run() {
  // A write to a socket the client already closed must fail with EPIPE here, not kill the test
  // program. Blocking the signal on this thread only keeps the client's own handling honest.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  try {
    AcceptClient();
  } catch (const TStopped&) {
    Finish(0, "accept: the peer was destroyed before a client connected");
    return;
  } catch (const std::exception& e) {
    Finish(0, std::string("accept: ") + e.what());
    return;
  }
  for (std::size_t i = 0;; ++i) {
    std::function<void()> run;
    {
      std::scoped_lock lock(FLock);
      FCurrent = i;
      if (i == FSteps.size()) break;
      run = FSteps[i].Run;
    }
    try {
      run();
    } catch (const TStopped&) {
      Finish(i, "the peer was destroyed while the step ran");
      return;
    } catch (const std::exception& e) {
      Finish(i, e.what());
      return;
    }
  }
  Finish(0, {});
}

void TScriptedPeer::TImpl::Finish(std::size_t aStep, std::string aFailure) {
  {
    std::scoped_lock lock(FLock);
    if (!aFailure.empty()) FCurrent = aStep;
    FOk = aFailure.empty();
    FFailure = std::move(aFailure);
    FDone = true;
  }
  FChanged.notify_all();
}

void TScriptedPeer::TImpl::AcceptClient() {
  WaitForClient();
  if (!FAcceptAgain) FListen.Reset();  // one connection only: later clients are refused
  if (FSslCtx) TlsHandshake();
  std::scoped_lock lock(FLock);
  FAccepted = true;
}

void TScriptedPeer::TImpl::StepAcceptNext() {
  FSsl.reset();
  FConn.Reset();
  FInput.clear();
  if (FListen.Get() < 0) throw TStepFailure("no longer listening");
  WaitForClient();
  if (FSslCtx) TlsHandshake();
}

void TScriptedPeer::TImpl::StepTrickle(const std::string& aBytes, std::chrono::milliseconds aGap) {
  NeedConnection();
  const int one = 1;
  ::setsockopt(FConn.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (std::size_t i = 0; i < aBytes.size(); ++i) {
    if (i > 0) {
      pollfd wake{FWake.Get(), POLLIN, 0};
      if (::poll(&wake, 1, static_cast<int>(aGap.count())) > 0) throw TStopped("stopped");
    }
    SendAll(std::string_view(aBytes).substr(i, 1), Deadline());
  }
}

void TScriptedPeer::TImpl::WaitForClient() {
  const auto deadline = TClock::now() + FOptions.AcceptTimeout;
  for (;;) {
    pollfd fds[2] = {{FListen.Get(), POLLIN, 0}, {FWake.Get(), POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) throw TStepFailure("no connection within " + std::to_string(FOptions.AcceptTimeout.count()) + " ms");
    if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) throw TStepFailure(ErrnoText("poll"));
    if (fds[1].revents) throw TStopped("stopped");
    if (!fds[0].revents) continue;
    const int fd = ::accept4(FListen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      throw TStepFailure(ErrnoText("accept"));
    }
    FConn = TFd(fd);
    break;
  }
}

void TScriptedPeer::TImpl::TlsHandshake() {
  FSsl.reset(SSL_new(FSslCtx.get()));
  SSL_set_fd(FSsl.get(), FConn.Get());
  const auto tlsDeadline = Deadline();
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_accept(FSsl.get());
    if (rc == 1) return;
    const int error = SSL_get_error(FSsl.get(), rc);
    bool ready = false;
    if (error == SSL_ERROR_WANT_READ) ready = WaitReady(POLLIN, tlsDeadline);
    else if (error == SSL_ERROR_WANT_WRITE) ready = WaitReady(POLLOUT, tlsDeadline);
    else throw TStepFailure("TLS handshake failed: " + SslErrorText());
    if (!ready) throw TStepFailure("TLS handshake not done within " + std::to_string(FOptions.Timeout.count()) + " ms");
  }
}

bool TScriptedPeer::TImpl::WaitReady(short aEvents, TClock::time_point aDeadline) {
  for (;;) {
    pollfd fds[2] = {{FConn.Get(), aEvents, 0}, {FWake.Get(), POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(aDeadline - TClock::now()).count();
    if (left <= 0) return false;
    if (::poll(fds, 2, static_cast<int>(left)) < 0) {
      if (errno == EINTR) continue;
      throw TStepFailure(ErrnoText("poll"));
    }
    if (fds[1].revents) throw TStopped("stopped");
    if (fds[0].revents) return true;  // readable, writable, hang-up or error: the next call tells which
  }
}

void TScriptedPeer::TImpl::NeedConnection() const {
  if (FConn.Get() < 0) throw TStepFailure("the connection was already reset by this peer");
}

TScriptedPeer::TImpl::TRecv TScriptedPeer::TImpl::RecvSome(std::string& aInto, TClock::time_point aDeadline,
                                                           const std::string& aWhat) {
  NeedConnection();
  char buffer[16384];
  for (;;) {
    bool ready = true;
    if (FSsl) {
      ERR_clear_error();
      const int n = SSL_read(FSsl.get(), buffer, sizeof buffer);
      if (n > 0) {
        aInto.append(buffer, static_cast<std::size_t>(n));
        return TRecv::rcData;
      }
      const int error = SSL_get_error(FSsl.get(), n);
      if (error == SSL_ERROR_ZERO_RETURN) return TRecv::rcEnd;
      if (error == SSL_ERROR_WANT_READ) ready = WaitReady(POLLIN, aDeadline);
      else if (error == SSL_ERROR_WANT_WRITE) ready = WaitReady(POLLOUT, aDeadline);
      else return TRecv::rcReset;  // the TCP stream ended without close_notify, or was reset
    } else {
      const auto n = ::recv(FConn.Get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        aInto.append(buffer, static_cast<std::size_t>(n));
        return TRecv::rcData;
      }
      if (n == 0) return TRecv::rcEnd;
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) return TRecv::rcReset;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw TStepFailure(ErrnoText("recv"));
      ready = WaitReady(POLLIN, aDeadline);
    }
    if (!ready)
      throw TStepFailure("timed out after " + std::to_string(FOptions.Timeout.count()) + " ms waiting for " + aWhat);
  }
}

void TScriptedPeer::TImpl::Fill(std::size_t aCount, TClock::time_point aDeadline, const std::string& aWhat) {
  while (FInput.size() < aCount) {
    const auto progress = " (" + std::to_string(FInput.size()) + " of " + std::to_string(aCount) + " bytes)";
    switch (RecvSome(FInput, aDeadline, aWhat + progress)) {
      case TRecv::rcData: break;
      case TRecv::rcEnd: throw TStepFailure("the client closed the connection while we waited for " + aWhat + progress);
      case TRecv::rcReset: throw TStepFailure("the client reset the connection while we waited for " + aWhat + progress);
    }
  }
}

void TScriptedPeer::TImpl::SendAll(std::string_view aBytes, TClock::time_point aDeadline) {
  if (!SendBefore(aBytes, aDeadline))
    throw TStepFailure("send blocked for " + std::to_string(FOptions.Timeout.count()) + " ms");
}

void TScriptedPeer::TImpl::StepFlood(const std::string& aBytes) {
  constexpr std::size_t cMaxFlood = 512u * 1024 * 1024;
  for (std::size_t sent = 0; sent < cMaxFlood; sent += aBytes.size())
    if (!SendBefore(aBytes, Deadline())) return;  // the client stopped reading
  throw TStepFailure("the client read 512 MiB without stalling");
}

bool TScriptedPeer::TImpl::SendBefore(std::string_view aBytes, TClock::time_point aDeadline) {
  NeedConnection();
  while (!aBytes.empty()) {
    bool ready = true;
    if (FSsl) {
      ERR_clear_error();
      const int n = SSL_write(FSsl.get(), aBytes.data(), static_cast<int>(aBytes.size()));
      if (n > 0) {
        aBytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      const int error = SSL_get_error(FSsl.get(), n);
      if (error == SSL_ERROR_WANT_WRITE) ready = WaitReady(POLLOUT, aDeadline);
      else if (error == SSL_ERROR_WANT_READ) ready = WaitReady(POLLIN, aDeadline);
      else throw TStepFailure("TLS write failed: " + SslErrorText());
    } else {
      const auto n = ::send(FConn.Get(), aBytes.data(), aBytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        aBytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw TStepFailure(ErrnoText("send"));
      ready = WaitReady(POLLOUT, aDeadline);
    }
    if (!ready) return false;
  }
  return true;
}

void TScriptedPeer::TImpl::StepReadRequest() {
  const auto deadline = Deadline();
  std::size_t end;
  while ((end = FInput.find("\r\n\r\n")) == std::string::npos) {
    if (FInput.size() > cMaxRequest) throw TStepFailure("request head longer than 64 KiB: " + Preview(FInput));
    const std::string what = "the request's empty line; got " + Preview(FInput);
    switch (RecvSome(FInput, deadline, what)) {
      case TRecv::rcData: break;
      case TRecv::rcEnd: throw TStepFailure("the client closed the connection before the request's empty line; got " + Preview(FInput));
      case TRecv::rcReset: throw TStepFailure("the client reset the connection before the request's empty line; got " + Preview(FInput));
    }
  }
  std::scoped_lock lock(FLock);
  FRequest = FInput.substr(0, end + 4);
  FInput.erase(0, end + 4);
}

void TScriptedPeer::TImpl::StepAnswer(std::string aAnswer) {
  StepReadRequest();
  const std::string placeholder = "{accept}";
  if (aAnswer.find(placeholder) != std::string::npos) {
    const auto key = FindHeader(Request(), "Sec-WebSocket-Key");
    if (!key) throw TStepFailure("the request has no Sec-WebSocket-Key line");
    const auto accept = TScriptedPeer::AcceptFor(*key);
    for (auto pos = aAnswer.find(placeholder); pos != std::string::npos; pos = aAnswer.find(placeholder, pos + accept.size()))
      aAnswer.replace(pos, placeholder.size(), accept);
  }
  SendAll(aAnswer, Deadline());
}

void TScriptedPeer::TImpl::StepSend(const std::string& aBytes, std::size_t aChunk) {
  const auto deadline = Deadline();
  if (aChunk == 0 || aChunk >= aBytes.size()) return SendAll(aBytes, deadline);
  NeedConnection();
  const int one = 1;  // Nagle off, so that each write leaves as its own segment
  ::setsockopt(FConn.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (std::size_t pos = 0; pos < aBytes.size(); pos += aChunk)
    SendAll(std::string_view(aBytes).substr(pos, aChunk), deadline);
}

TPeerFrame TScriptedPeer::TImpl::StepReadFrame() {
  const auto deadline = Deadline();
  Fill(2, deadline, "a frame header");
  const auto b0 = static_cast<std::uint8_t>(FInput[0]);
  const auto b1 = static_cast<std::uint8_t>(FInput[1]);
  const std::size_t lengthBytes = (b1 & 0x7F) == 126 ? 2 : (b1 & 0x7F) == 127 ? 8 : 0;
  const bool masked = (b1 & 0x80) != 0;
  const std::size_t headerSize = 2 + lengthBytes + (masked ? 4 : 0);
  Fill(headerSize, deadline, "a frame header");
  std::uint64_t length = b1 & 0x7F;
  if (lengthBytes > 0) {
    length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) length = length << 8 | static_cast<std::uint8_t>(FInput[2 + i]);
  }
  if (length > cMaxFramePayload) throw TStepFailure("the client announced a frame of " + std::to_string(length) + " bytes");
  Fill(headerSize + length, deadline, "a frame payload of " + std::to_string(length) + " bytes");

  TPeerFrame frame;
  frame.Fin = (b0 & 0x80) != 0;
  frame.Rsv = static_cast<std::uint8_t>((b0 >> 4) & 7);
  frame.Opcode = b0 & 0x0F;
  frame.Masked = masked;
  frame.Header = FInput.substr(0, headerSize);
  frame.Payload = FInput.substr(headerSize, length);
  if (masked) {
    for (std::size_t i = 0; i < 4; ++i) frame.Mask[i] = static_cast<std::uint8_t>(FInput[2 + lengthBytes + i]);
    for (std::size_t i = 0; i < frame.Payload.size(); ++i)
      frame.Payload[i] = static_cast<char>(static_cast<std::uint8_t>(frame.Payload[i]) ^ frame.Mask[i % 4]);
  }
  FInput.erase(0, headerSize + length);
  {
    std::scoped_lock lock(FLock);
    FFrames.push_back(frame);
  }
  if (!masked) throw TStepFailure("the client sent an unmasked frame: " + OpcodeText(frame));
  return frame;
}

void TScriptedPeer::TImpl::StepExpectFrame(int aOpcode, const std::string& aPayload) {
  const auto frame = StepReadFrame();
  if (frame.Opcode != aOpcode || frame.Payload != aPayload)
    throw TStepFailure("got opcode " + std::to_string(frame.Opcode) + " with " + std::to_string(frame.Payload.size()) +
                       " bytes " + Preview(frame.Payload) + " instead of opcode " + std::to_string(aOpcode) + " with " +
                       std::to_string(aPayload.size()) + " bytes " + Preview(aPayload));
}

void TScriptedPeer::TImpl::StepExpectClose(int aCode) {
  if (aCode == TScriptedPeer::cNoCloseFrame) {
    if (FInput.empty()) {
      switch (RecvSome(FInput, Deadline(), "the client to close TCP")) {
        case TRecv::rcData: break;
        case TRecv::rcEnd:
        case TRecv::rcReset: return;
      }
    }
    std::string described;
    try {
      described = "a frame, " + OpcodeText(StepReadFrame());
    } catch (const TStepFailure&) {
      described = std::to_string(FInput.size()) + " bytes " + Preview(FInput);
    }
    throw TStepFailure("got " + described + " instead of a TCP close without a close frame");
  }
  const auto frame = StepReadFrame();
  if (frame.Opcode != 8) throw TStepFailure("got " + OpcodeText(frame) + " instead of a close frame");
  if (aCode == TScriptedPeer::cEmptyCloseFrame) {
    if (!frame.Payload.empty())
      throw TStepFailure("got a close frame with " + std::to_string(frame.Payload.size()) + " payload bytes instead of an empty one");
    return;
  }
  if (frame.Payload.size() < 2)
    throw TStepFailure("got a close frame without a code (" + std::to_string(frame.Payload.size()) + " payload bytes)");
  if (frame.CloseCode() != aCode) throw TStepFailure("got close code " + std::to_string(frame.CloseCode()));
}

void TScriptedPeer::TImpl::StepExpectTcpClose() {
  const auto deadline = Deadline();
  std::size_t dropped = FInput.size();
  FInput.clear();
  for (;;) {
    std::string scratch;
    const std::string what = "the client to close TCP (" + std::to_string(dropped) + " bytes read meanwhile)";
    switch (RecvSome(scratch, deadline, what)) {
      case TRecv::rcData: dropped += scratch.size(); break;
      case TRecv::rcEnd:
      case TRecv::rcReset: return;
    }
  }
}

void TScriptedPeer::TImpl::StepClose() {
  NeedConnection();
  if (FSsl) SSL_shutdown(FSsl.get());  // one close_notify; the answer is not awaited
  ::shutdown(FConn.Get(), SHUT_WR);    // the socket itself lives until the peer is destroyed
}

void TScriptedPeer::TImpl::StepReset() {
  NeedConnection();
  const linger abortive{1, 0};  // a zero linger time makes close() send RST
  ::setsockopt(FConn.Get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  FSsl.reset();
  FConn.Reset();
}

std::string TScriptedPeer::TImpl::StepReadRaw(std::size_t aCount) {
  Fill(aCount, Deadline(), std::to_string(aCount) + " raw bytes");
  auto bytes = FInput.substr(0, aCount);
  FInput.erase(0, aCount);
  std::scoped_lock lock(FLock);
  FRaw += bytes;
  return bytes;
}

void TScriptedPeer::TImpl::StepWaitSignal() {
  std::unique_lock lock(FLock);
  if (!FChanged.wait_for(lock, FOptions.Timeout, [&] { return FStopping || FSignals > FSignalsUsed; }))
    throw TStepFailure("no Signal() within " + std::to_string(FOptions.Timeout.count()) + " ms");
  if (FStopping) throw TStopped("stopped");
  ++FSignalsUsed;
}

std::string TScriptedPeer::TImpl::Url(std::string_view aPath) const {
  std::string url = FOptions.Tls ? "wss://" : "ws://";
  url += FOptions.Ipv6 ? "[::1]" : "127.0.0.1";
  url += ":" + std::to_string(FPort);
  url += aPath;
  return url;
}

std::string TScriptedPeer::TImpl::Request() const {
  std::scoped_lock lock(FLock);
  return FRequest;
}

std::vector<TPeerFrame> TScriptedPeer::TImpl::Frames() const {
  std::scoped_lock lock(FLock);
  return FFrames;
}

std::string TScriptedPeer::TImpl::Raw() const {
  std::scoped_lock lock(FLock);
  return FRaw;
}

bool TScriptedPeer::TImpl::WaitFinished(std::chrono::milliseconds aTimeout) const {
  std::unique_lock lock(FLock);
  FChanged.wait_for(lock, aTimeout, [&] { return FDone; });
  return FDone && FOk;
}

std::string TScriptedPeer::TImpl::Failures() const {
  std::scoped_lock lock(FLock);
  if (FDone && FOk) return {};
  auto name = [&](std::size_t i) { return "step " + std::to_string(i + 1) + " " + FSteps[i].Name; };
  std::string text;
  std::size_t firstUnreached = FCurrent;
  if (!FAccepted) {
    text = FDone ? FFailure : "waiting for the client to connect";
  } else if (!FDone) {
    text = FCurrent < FSteps.size() ? "still running " + name(FCurrent) : "still running";
    firstUnreached = FCurrent + 1;
  } else {
    text = (FCurrent < FSteps.size() ? name(FCurrent) + ": " : std::string()) + FFailure;
    firstUnreached = FCurrent + 1;
  }
  for (std::size_t i = firstUnreached; i < FSteps.size(); ++i) text += (i == firstUnreached ? "; not reached: " : ", ") + name(i);
  return text;
}

// ---------------------------------------------------------------------------------------------

TScriptedPeer::TScriptedPeer(TScriptedPeerOptions aOptions) : FImpl(std::make_unique<TImpl>(std::move(aOptions))) {}
TScriptedPeer::~TScriptedPeer() = default;

TScriptedPeer& TScriptedPeer::AcceptHandshake() { return AcceptHandshake(StandardAnswer()); }

TScriptedPeer& TScriptedPeer::AcceptHandshake(std::string aAnswer) {
  const bool standard = aAnswer == StandardAnswer();
  FImpl->Add(standard ? "AcceptHandshake" : "AcceptHandshake(" + Preview(aAnswer, 40) + ")",
             [impl = FImpl.get(), answer = std::move(aAnswer)] { impl->StepAnswer(answer); });
  return *this;
}

TScriptedPeer& TScriptedPeer::ReadRequest() {
  FImpl->Add("ReadRequest", [impl = FImpl.get()] { impl->StepReadRequest(); });
  return *this;
}

TScriptedPeer& TScriptedPeer::Send(std::string aBytes) {
  FImpl->Add("Send(" + std::to_string(aBytes.size()) + " bytes)",
             [impl = FImpl.get(), bytes = std::move(aBytes)] { impl->StepSend(bytes, 0); });
  return *this;
}

TScriptedPeer& TScriptedPeer::SendSplit(std::string aBytes, std::size_t aChunk) {
  FImpl->Add("SendSplit(" + std::to_string(aBytes.size()) + " bytes, " + std::to_string(aChunk) + ")",
             [impl = FImpl.get(), bytes = std::move(aBytes), aChunk] { impl->StepSend(bytes, aChunk == 0 ? 1 : aChunk); });
  return *this;
}

TScriptedPeer& TScriptedPeer::Trickle(std::string aBytes, std::chrono::milliseconds aGap) {
  FImpl->Add("Trickle(" + std::to_string(aBytes.size()) + " bytes, " + std::to_string(aGap.count()) + " ms)",
             [impl = FImpl.get(), bytes = std::move(aBytes), aGap] { impl->StepTrickle(bytes, aGap); });
  return *this;
}

TScriptedPeer& TScriptedPeer::Flood(std::string aBytes) {
  FImpl->Add("Flood(" + std::to_string(aBytes.size()) + " bytes)",
             [impl = FImpl.get(), bytes = std::move(aBytes)] { impl->StepFlood(bytes); });
  return *this;
}

TScriptedPeer& TScriptedPeer::AcceptNext() {
  FImpl->PlanAnotherAccept();
  FImpl->Add("AcceptNext", [impl = FImpl.get()] { impl->StepAcceptNext(); });
  return *this;
}

TScriptedPeer& TScriptedPeer::ReadFrame() {
  FImpl->Add("ReadFrame", [impl = FImpl.get()] { impl->StepReadFrame(); });
  return *this;
}

TScriptedPeer& TScriptedPeer::ExpectFrame(int aOpcode, std::string aPayload) {
  FImpl->Add("ExpectFrame(" + std::to_string(aOpcode) + ", " + Preview(aPayload, 20) + ")",
             [impl = FImpl.get(), aOpcode, payload = std::move(aPayload)] { impl->StepExpectFrame(aOpcode, payload); });
  return *this;
}

TScriptedPeer& TScriptedPeer::ExpectClose(int aCode) {
  const std::string name = aCode == cNoCloseFrame      ? "ExpectClose(no close frame)"
                           : aCode == cEmptyCloseFrame ? "ExpectClose(empty)"
                                                       : "ExpectClose(" + std::to_string(aCode) + ")";
  FImpl->Add(name, [impl = FImpl.get(), aCode] { impl->StepExpectClose(aCode); });
  return *this;
}

TScriptedPeer& TScriptedPeer::ExpectTcpClose() {
  FImpl->Add("ExpectTcpClose", [impl = FImpl.get()] { impl->StepExpectTcpClose(); });
  return *this;
}

TScriptedPeer& TScriptedPeer::Close() {
  FImpl->Add("Close", [impl = FImpl.get()] { impl->StepClose(); });
  return *this;
}

TScriptedPeer& TScriptedPeer::Reset() {
  FImpl->Add("Reset", [impl = FImpl.get()] { impl->StepReset(); });
  return *this;
}

TScriptedPeer& TScriptedPeer::ReadRaw(std::size_t aCount) {
  FImpl->Add("ReadRaw(" + std::to_string(aCount) + ")", [impl = FImpl.get(), aCount] { impl->StepReadRaw(aCount); });
  return *this;
}

TScriptedPeer& TScriptedPeer::ExpectRaw(std::string aBytes) {
  FImpl->Add("ExpectRaw(" + Preview(aBytes, 20) + ")", [impl = FImpl.get(), bytes = std::move(aBytes)] {
    const auto got = impl->StepReadRaw(bytes.size());
    if (got != bytes) throw TStepFailure("got " + Preview(got));
  });
  return *this;
}

TScriptedPeer& TScriptedPeer::WaitSignal() {
  FImpl->Add("WaitSignal", [impl = FImpl.get()] { impl->StepWaitSignal(); });
  return *this;
}

void TScriptedPeer::Signal() { FImpl->Signal(); }

std::string TScriptedPeer::ServerFrame(bool aFin, int aOpcode, std::string_view aPayload, int aRsv, bool aMasked) {
  std::string frame;
  frame += static_cast<char>((aFin ? 0x80 : 0) | (aRsv & 7) << 4 | (aOpcode & 0x0F));
  const char maskBit = aMasked ? static_cast<char>(0x80) : 0;
  const std::uint64_t length = aPayload.size();
  if (length < 126) {
    frame += static_cast<char>(maskBit | static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    frame += static_cast<char>(maskBit | 126);
    for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift & 0xFF);
  } else {
    frame += static_cast<char>(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift & 0xFF);
  }
  if (!aMasked) return frame.append(aPayload);
  frame.append(reinterpret_cast<const char*>(cServerMask.data()), cServerMask.size());
  for (std::size_t i = 0; i < aPayload.size(); ++i)
    frame += static_cast<char>(static_cast<std::uint8_t>(aPayload[i]) ^ cServerMask[i % 4]);
  return frame;
}

std::string TScriptedPeer::ClosePayload(int aCode, std::string_view aReason) {
  std::string payload;
  payload += static_cast<char>(aCode >> 8 & 0xFF);
  payload += static_cast<char>(aCode & 0xFF);
  return payload.append(aReason);
}

std::string TScriptedPeer::AcceptFor(std::string_view aKey) {
  const std::string input = std::string(aKey) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";  // RFC 6455 4.2.2
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &digestSize, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 failed: " + SslErrorText());
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int encodedSize = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestSize));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(encodedSize));
}

std::string TScriptedPeer::StandardAnswer(std::string_view aExtraLines) {
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: {accept}\r\n";
  return answer.append(aExtraLines).append("\r\n");
}

std::string TScriptedPeer::Url(std::string_view aPath) const { return FImpl->Url(aPath); }
int TScriptedPeer::Port() const { return FImpl->Port(); }
std::string TScriptedPeer::Request() const { return FImpl->Request(); }
std::vector<std::string> TScriptedPeer::RequestLines() const { return SplitLines(FImpl->Request()); }
std::optional<std::string> TScriptedPeer::RequestHeader(std::string_view aName) const {
  return FindHeader(FImpl->Request(), aName);
}
std::vector<TPeerFrame> TScriptedPeer::Frames() const { return FImpl->Frames(); }
std::string TScriptedPeer::Raw() const { return FImpl->Raw(); }
bool TScriptedPeer::WaitFinished(std::chrono::milliseconds aTimeout) const { return FImpl->WaitFinished(aTimeout); }
bool TScriptedPeer::Finished() const { return FImpl->WaitFinished(FImpl->Timeout()); }
std::string TScriptedPeer::Failures() const { return FImpl->Failures(); }

}  // namespace vyrtest
