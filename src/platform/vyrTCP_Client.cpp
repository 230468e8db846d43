#include "vyrTCP_Client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "vyrPlatform_Exceptions.h"

namespace vyr {

namespace {

// A receive asks for the first size, and for twice as much each time the last one filled its room.
constexpr std::size_t cFirstRecv = 512;
constexpr std::size_t cLargestRecv = 256 * 1024;

[[noreturn]] void ThrowSocketError(int aError) {
  throw TvyrSocketException(aError, "Socket Error # " + std::to_string(aError) + " " + std::strerror(aError) + ".");
}

}  // namespace

// How long a write may wait for the peer to take its bytes. Shared by the client and every socket
// stream it made, so a close can shorten the wait of a write already under way.
struct TvyrTCPClient::TWriteBounds {
  std::atomic<int> TimeoutMs{cDefaultWriteTimeoutMs};
  // No write waits past this instant (steady clock ticks); the maximum while none is set.
  std::atomic<std::chrono::steady_clock::rep> CutOff{std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
};

namespace {

using TClock = std::chrono::steady_clock;

// The longest a waiting write sleeps before it looks at the cut-off again.
constexpr auto cWriteSlice = std::chrono::milliseconds(100);

// The bottom stage: the socket itself. Writes never block: each waits for room with a deadline.
class TvyrSocketStream final : public IvyrByteStream {
public:
  TvyrSocketStream(int aSocket, std::shared_ptr<TvyrTCPClient::TWriteBounds> aBounds)
      : FSocket(aSocket), FBounds(std::move(aBounds)) {}

  std::size_t Recv(std::span<std::uint8_t> aBuffer) override {
    for (;;) {
      const ssize_t n = ::recv(FSocket, aBuffer.data(), aBuffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) throw TvyrSocketException(ETIMEDOUT, "Read timed out.");
      ThrowSocketError(errno);
    }
  }

  void Send(std::span<const std::uint8_t> aData) override {
    const int timeout = FBounds->TimeoutMs.load();
    const auto deadline = timeout > 0 ? TClock::now() + std::chrono::milliseconds(timeout) : TClock::time_point::max();
    while (!aData.empty()) {
      const ssize_t n = ::send(FSocket, aData.data(), aData.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        aData = aData.subspan(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) ThrowSocketError(errno);
      const auto limit = std::min(deadline, TClock::time_point(TClock::duration(FBounds->CutOff.load())));
      const auto now = TClock::now();
      if (now >= limit) throw TvyrSocketException(ETIMEDOUT, "Write timed out.");
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min<TClock::duration>(limit - now, cWriteSlice));
      pollfd p{FSocket, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) < 0 && errno != EINTR) ThrowSocketError(errno);
    }
  }

private:
  int FSocket;
  std::shared_ptr<TvyrTCPClient::TWriteBounds> FBounds;
};

std::string AddressText(const sockaddr_storage& aAddress) {
  char text[INET6_ADDRSTRLEN] = {};
  if (aAddress.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(aAddress).sin_addr, text, sizeof text);
  else if (aAddress.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(aAddress).sin6_addr, text, sizeof text);
  return text;
}

int AddressPort(const sockaddr_storage& aAddress) {
  if (aAddress.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(aAddress).sin_port);
  if (aAddress.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(aAddress).sin6_port);
  return 0;
}

// Per-call bound on the socket's blocking reads; 0 = none.
void SetReadTimeout(int aSocket, int aMilliseconds) {
  const timeval tv{aMilliseconds / 1000, (aMilliseconds % 1000) * 1000};
  ::setsockopt(aSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

TvyrTCPClient::TvyrTCPClient() : FWriteBounds(std::make_shared<TWriteBounds>()) {}

TvyrTCPClient::~TvyrTCPClient() {
  const int s = FSocket.exchange(-1);
  if (s >= 0) ::close(s);
}

void TvyrTCPClient::BindLocal(int aSocket, int aFamily) {
  const bool range = BoundPortMin > 0 && BoundPortMax >= BoundPortMin;
  if (BoundIP.empty() && BoundPort == 0 && !range) return;
  sockaddr_storage local{};
  socklen_t length = 0;
  if (aFamily == AF_INET6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(local);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    if (!BoundIP.empty() && ::inet_pton(AF_INET6, BoundIP.c_str(), &a.sin6_addr) != 1)
      throw TvyrSocketException(EINVAL, "Invalid bound address " + BoundIP + ".");
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(local);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!BoundIP.empty() && ::inet_pton(AF_INET, BoundIP.c_str(), &a.sin_addr) != 1)
      throw TvyrSocketException(EINVAL, "Invalid bound address " + BoundIP + ".");
    length = sizeof a;
  }
  const auto tryPort = [&](int aPort) {
    if (aFamily == AF_INET6)
      reinterpret_cast<sockaddr_in6&>(local).sin6_port = htons(static_cast<std::uint16_t>(aPort));
    else
      reinterpret_cast<sockaddr_in&>(local).sin_port = htons(static_cast<std::uint16_t>(aPort));
    return ::bind(aSocket, reinterpret_cast<sockaddr*>(&local), length) == 0;
  };
  if (BoundPort != 0 || !range) {
    if (!tryPort(BoundPort)) ThrowSocketError(errno);
    return;
  }
  for (int port = BoundPortMin; port <= BoundPortMax; ++port)  // first free port of the range
    if (tryPort(port)) return;
  throw TvyrSocketException(EADDRINUSE, "Could not bind socket to a port in the range " + std::to_string(BoundPortMin) +
                                            "-" + std::to_string(BoundPortMax) + ".");
}

int TvyrTCPClient::OpenSocket(const std::string& aHost, int aPort) {
  // Both families, as a URL may name an IPv6 literal or a host with only IPv6 addresses; the
  // family IPVersion names is tried first.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(aPort);
  if (const int rc = ::getaddrinfo(aHost.c_str(), service.c_str(), &hints, &found); rc != 0)
    throw TvyrSocketException(rc == EAI_SYSTEM ? errno : EHOSTUNREACH,
                              "Host not found: " + aHost + " (" + ::gai_strerror(rc) + ").");
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  std::vector<const addrinfo*> candidates;
  for (const addrinfo* a = addresses.get(); a; a = a->ai_next)
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6) candidates.push_back(a);
  const int preferred = IPVersion == TvyrIPVersion::Id_IPv6 ? AF_INET6 : AF_INET;
  std::stable_partition(candidates.begin(), candidates.end(),
                        [preferred](const addrinfo* a) { return a->ai_family == preferred; });

  int lastError = ECONNREFUSED;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const addrinfo* a = candidates[i];
    const bool last = i + 1 == candidates.size();
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      lastError = errno;
      continue;
    }
    try {
      BindLocal(s, a->ai_family);
      if (!UseNagle) {
        const int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      if (LingerState >= 0) {
        const linger l{1, LingerState};
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      if (ConnectTimeout > 0) {  // non-blocking connect, bounded by poll
        const int flags = ::fcntl(s, F_GETFL);
        ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
        int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
          pollfd p{s, POLLOUT, 0};
          do rc = ::poll(&p, 1, ConnectTimeout);
          while (rc < 0 && errno == EINTR);
          if (rc == 0) throw TvyrSocketException(ETIMEDOUT, "Connect timed out.");
          int error = 0;
          socklen_t length = sizeof error;
          ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
          if (error != 0) ThrowSocketError(error);
        } else if (rc != 0) {
          ThrowSocketError(errno);
        }
        ::fcntl(s, F_SETFL, flags);
      } else {
        int rc;
        do rc = ::connect(s, a->ai_addr, a->ai_addrlen);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) ThrowSocketError(errno);
      }
      return s;
    } catch (const TvyrSocketException& e) {
      ::close(s);
      lastError = e.ErrorCode();
      if (last) throw;
    }
  }
  ThrowSocketError(lastError);
}

void TvyrTCPClient::Connect() {
  if (Connected()) throw TvyrException("Already connected.");
  {
    std::scoped_lock lock(FStreamLock);
    FStream.reset();
    const int old = FSocket.exchange(-1);
    if (old >= 0) ::close(old);
  }
  InputBufferClear();
  WriteBufferCancel();
  FPeerClosed = false;
  FLocallyClosed = false;
  FWriteBroken = false;
  FWriteBounds->CutOff = TClock::time_point::max().time_since_epoch().count();

  std::string connectHost = Host;
  int connectPort = Port;
  if (!Stages.empty()) {
    if (auto [host, port] = Stages.front()->ConnectAddress(); !host.empty()) {
      connectHost = host;
      connectPort = port;
    }
  }
  std::unique_ptr<IvyrByteStream> stream = OpenStageSocket(connectHost, connectPort);
  try {
    stream = OpenStages(std::move(stream), connectHost, connectPort);
  } catch (...) {
    std::scoped_lock lock(FStreamLock);
    ::close(FSocket.exchange(-1));
    throw;
  }
  {
    std::scoped_lock lock(FStreamLock);
    FStream = std::move(stream);
  }
  FConnected = true;
  if (OnConnected) OnConnected();
}

std::unique_ptr<IvyrByteStream> TvyrTCPClient::OpenStageSocket(const std::string& aHost, int aPort) {
  const int s = OpenSocket(aHost, aPort);
  {
    std::scoped_lock lock(FStreamLock);
    // A reconnecting stage has dropped the stream of the old socket before it asked for a new one.
    if (const int old = FSocket.exchange(s); old >= 0) ::close(old);
  }
  const int stageTimeout = ConnectTimeout > 0 ? ConnectTimeout : cStageTimeoutMs;
  if (!Stages.empty()) SetReadTimeout(s, stageTimeout);
  FWriteBounds->TimeoutMs = Stages.empty() ? FWriteTimeout.load() : stageTimeout;
  return std::make_unique<TvyrSocketStream>(s, FWriteBounds);
}

std::unique_ptr<IvyrByteStream> TvyrTCPClient::OpenStages(std::unique_ptr<IvyrByteStream> aStream,
                                                          const std::string& aConnectHost, int aConnectPort) {
  for (std::size_t i = 0; i < Stages.size(); ++i) {
    if (i == 0)
      aStream = Stages[i]->OpenOnSocket(std::move(aStream), Host, Port,
                                        [&] { return OpenStageSocket(aConnectHost, aConnectPort); });
    else
      aStream = Stages[i]->Open(std::move(aStream), Host, Port);
  }
  // From here the read thread waits with poll, and writes take the send timeout.
  if (!Stages.empty()) SetReadTimeout(FSocket.load(), 0);
  FWriteBounds->TimeoutMs = FWriteTimeout.load();
  return aStream;
}

bool TvyrTCPClient::Connected() const {
  if (!FConnected) return false;
  return !FPeerClosed || !InputBufferIsEmpty();
}

void TvyrTCPClient::ShutdownStages() {
  std::shared_ptr<IvyrByteStream> stream;
  {
    std::scoped_lock lock(FStreamLock);
    stream = FStream;
  }
  if (!stream || FLocallyClosed) return;
  std::scoped_lock lock(FWriteLock);  // no frame may follow the close_notify
  stream->Shutdown();
}

void TvyrTCPClient::CutOffWrites(int aWithinMs) {
  const auto cutOff = (TClock::now() + std::chrono::milliseconds(std::max(0, aWithinMs))).time_since_epoch().count();
  auto current = FWriteBounds->CutOff.load();
  while (cutOff < current && !FWriteBounds->CutOff.compare_exchange_weak(current, cutOff)) {
  }
}

void TvyrTCPClient::Disconnect() {
  CutOffWrites(0);  // a write waiting for room ends too, whatever the peer does
  {
    std::scoped_lock lock(FStreamLock);
    FLocallyClosed = true;
    // shutdown wakes a reader blocked in poll; the descriptor itself is closed only when the next
    // connect or the destructor runs, so it cannot be reused under a thread still holding it.
    if (const int s = FSocket.load(); s >= 0) ::shutdown(s, SHUT_RDWR);
  }
  if (FConnected.exchange(false) && OnDisconnected) OnDisconnected();
}

bool TvyrTCPClient::InputBufferIsEmpty() const {
  std::scoped_lock lock(FInputLock);
  return FInputStart >= FInputEnd;
}

std::size_t TvyrTCPClient::InputBufferSize() const {
  std::scoped_lock lock(FInputLock);
  return FInputEnd - FInputStart;
}

bool TvyrTCPClient::CheckForDataOnSource(int aTimeoutMs, int aWakeFd) {
  std::shared_ptr<IvyrByteStream> stream;
  {
    std::scoped_lock lock(FStreamLock);
    stream = FStream;
  }
  if (!stream || FLocallyClosed || FPeerClosed) return !InputBufferIsEmpty();
  if (!stream->HasPending()) {
    pollfd p[2] = {{FSocket.load(), POLLIN, 0}, {aWakeFd, POLLIN, 0}};
    int rc;
    do rc = ::poll(p, aWakeFd >= 0 ? 2 : 1, aTimeoutMs);
    while (rc < 0 && errno == EINTR);
    if (rc <= 0) return !InputBufferIsEmpty();
    if (p[1].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto drained = ::read(aWakeFd, &count, sizeof count);
    }
    if (p[0].revents == 0) return !InputBufferIsEmpty();
  }
  std::scoped_lock receiving(FRecvLock);
  const std::span<std::uint8_t> room = InputRoom();
  const std::size_t n = stream->Recv(room);
  if (n == IvyrByteStream::cNothingYet) return !InputBufferIsEmpty();
  if (n == 0) {
    FPeerClosed = true;
  } else {
    FRecvSize = n == room.size() ? std::min(cLargestRecv, FRecvSize * 2) : FRecvSize;
    std::scoped_lock lock(FInputLock);
    FInputEnd += n;
  }
  if (n > 0)
    for (const auto& intercept : Intercepts) intercept->Received(room.first(n));
  return !InputBufferIsEmpty();
}

std::span<std::uint8_t> TvyrTCPClient::InputRoom() {
  std::scoped_lock lock(FInputLock);
  if (FRecvSize == 0) FRecvSize = cFirstRecv;
  if (FInputStart == FInputEnd) FInputStart = FInputEnd = 0;
  if (FInputCapacity - FInputEnd < FRecvSize) {
    const std::size_t buffered = FInputEnd - FInputStart;
    if (FInputCapacity - buffered >= FRecvSize) {
      std::memmove(FInput.get(), FInput.get() + FInputStart, buffered);
    } else {
      auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(buffered + FRecvSize);
      if (buffered > 0) std::memcpy(larger.get(), FInput.get() + FInputStart, buffered);
      FInput = std::move(larger);
      FInputCapacity = buffered + FRecvSize;
    }
    FInputStart = 0;
    FInputEnd = buffered;
  }
  return {FInput.get() + FInputEnd, FInputCapacity - FInputEnd};
}

void TvyrTCPClient::CheckForDisconnect() {
  if (FLocallyClosed) throw TvyrSocketAlreadyClosed();
  if (FPeerClosed && InputBufferIsEmpty()) throw TvyrConnClosedGracefully();
}

std::size_t TvyrTCPClient::ConsumeInput(const std::function<std::size_t(std::span<const std::uint8_t>)>& aReader) {
  std::scoped_lock receiving(FRecvLock);
  std::scoped_lock lock(FInputLock);
  const std::span<const std::uint8_t> available(FInput.get() + FInputStart, FInputEnd - FInputStart);
  const std::size_t used = std::min(aReader(available), available.size());
  FInputStart += used;
  if (FInputStart == FInputEnd) FInputStart = FInputEnd = 0;
  return used;
}

std::string TvyrTCPClient::ReadLn() {
  std::string line;
  ReadLn(line, static_cast<std::size_t>(-1), std::chrono::steady_clock::time_point::max());
  return line;
}

TvyrTCPClient::TLineRead TvyrTCPClient::ReadLn(std::string& aLine, std::size_t aMaxLength,
                                               std::chrono::steady_clock::time_point aDeadline) {
  const auto start = std::chrono::steady_clock::now();
  const auto readDeadline = ReadTimeout >= 0 ? start + std::chrono::milliseconds(ReadTimeout)
                                             : std::chrono::steady_clock::time_point::max();
  for (;;) {
    bool found = false, tooLong = false;
    ConsumeInput([&](std::span<const std::uint8_t> aData) -> std::size_t {
      const auto lf = std::find(aData.begin(), aData.end(), std::uint8_t{'\n'});
      if (lf == aData.end()) {
        tooLong = aData.size() > aMaxLength;
        return 0;
      }
      if (static_cast<std::size_t>(lf - aData.begin()) > aMaxLength) {
        tooLong = true;
        return 0;
      }
      found = true;
      aLine.assign(aData.begin(), lf);
      return static_cast<std::size_t>(lf - aData.begin()) + 1;
    });
    if (found) {
      if (!aLine.empty() && aLine.back() == '\r') aLine.pop_back();
      return TLineRead::lrLine;
    }
    if (tooLong) return TLineRead::lrTooLong;
    if (FLocallyClosed) throw TvyrSocketAlreadyClosed();
    if (FPeerClosed) throw TvyrConnClosedGracefully();
    const auto now = std::chrono::steady_clock::now();
    if (now >= readDeadline) throw TvyrSocketException(ETIMEDOUT, "Read timed out.");
    if (now >= aDeadline) return TLineRead::lrDeadline;
    // short slices, so a local disconnect is noticed
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(readDeadline, aDeadline) - now);
    CheckForDataOnSource(static_cast<int>(std::clamp<long long>(left.count(), 1, 10)));
  }
}

void TvyrTCPClient::InputBufferClear() {
  std::scoped_lock lock(FInputLock);
  FInputStart = FInputEnd = 0;
}

void TvyrTCPClient::ReleaseIdleInput() {
  std::scoped_lock receiving(FRecvLock);
  std::scoped_lock lock(FInputLock);
  if (FInputStart != FInputEnd) return;
  FInput.reset();
  FInputCapacity = FInputStart = FInputEnd = 0;
  FRecvSize = 0;
}

void TvyrTCPClient::WriteBufferOpen() {
  std::scoped_lock lock(FWriteLock);
  FBuffering = true;
}

void TvyrTCPClient::WriteBufferFlush() {
  std::scoped_lock lock(FWriteLock);
  if (FWriteBuffer.empty()) return;
  TvyrBytes pending;
  pending.swap(FWriteBuffer);
  SendRaw(pending);
}

void TvyrTCPClient::WriteBufferClose() {
  std::scoped_lock lock(FWriteLock);
  FBuffering = false;
  TvyrBytes pending;
  pending.swap(FWriteBuffer);
  if (!pending.empty()) SendRaw(pending);
}

void TvyrTCPClient::WriteBufferCancel() {
  std::scoped_lock lock(FWriteLock);
  FBuffering = false;
  FWriteBuffer.clear();
}

void TvyrTCPClient::Write(std::span<const std::uint8_t> aData) {
  std::scoped_lock lock(FWriteLock);
  if (FBuffering)
    FWriteBuffer.insert(FWriteBuffer.end(), aData.begin(), aData.end());
  else
    SendRaw(aData);
}

void TvyrTCPClient::Write(std::string_view aText) {
  Write(std::span(reinterpret_cast<const std::uint8_t*>(aText.data()), aText.size()));
}

void TvyrTCPClient::SendRaw(std::span<const std::uint8_t> aData) {
  std::shared_ptr<IvyrByteStream> stream;
  {
    std::scoped_lock lock(FStreamLock);
    stream = FStream;
  }
  if (!stream || FLocallyClosed) throw TvyrSocketException(ENOTCONN, "Not Connected.");
  // A write that ran out of time may have left part of its bytes: nothing may follow them.
  if (FWriteBroken) throw TvyrSocketException(ETIMEDOUT, "Write timed out.");
  try {
    stream->Send(aData);
  } catch (const TvyrSocketException& e) {
    if (e.ErrorCode() == ETIMEDOUT) FWriteBroken = true;
    throw;
  }
  for (const auto& intercept : Intercepts) intercept->Sent(aData);
}

void TvyrTCPClient::SetSendTimeout(int aMilliseconds) {
  FWriteTimeout = aMilliseconds > 0 ? aMilliseconds : cDefaultWriteTimeoutMs;
  FWriteBounds->TimeoutMs = FWriteTimeout.load();
}

void TvyrTCPClient::SetKeepAlive(int aTimeMs, int aIntervalMs) {
  const int s = FSocket.load();
  const int one = 1;
  const int idle = std::max(1, aTimeMs / 1000);
  const int interval = std::max(1, aIntervalMs / 1000);
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

std::string TvyrTCPClient::PeerIP() const {
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  return ::getpeername(FSocket.load(), reinterpret_cast<sockaddr*>(&a), &length) == 0 ? AddressText(a) : std::string();
}

int TvyrTCPClient::PeerPort() const {
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  return ::getpeername(FSocket.load(), reinterpret_cast<sockaddr*>(&a), &length) == 0 ? AddressPort(a) : 0;
}

std::string TvyrTCPClient::LocalIP() const {
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  return ::getsockname(FSocket.load(), reinterpret_cast<sockaddr*>(&a), &length) == 0 ? AddressText(a) : std::string();
}

int TvyrTCPClient::LocalPort() const {
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  return ::getsockname(FSocket.load(), reinterpret_cast<sockaddr*>(&a), &length) == 0 ? AddressPort(a) : 0;
}

}  // namespace vyr
