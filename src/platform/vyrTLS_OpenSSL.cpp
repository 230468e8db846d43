#include "vyrTLS_OpenSSL.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "vyrFiles.h"
#include "vyrPlatform_Exceptions.h"

namespace vyr {

namespace {

using TSslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;
using TBioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using TLibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, decltype(&OSSL_LIB_CTX_free)>;

constexpr std::size_t cRecordHeader = 5;
constexpr std::size_t cReadChunk = 32 * 1024;
// A large write is encrypted and sent this much at a time: the memory BIO and the output buffers
// then stay this size and are reused, instead of growing by copying and being faulted in afresh
// for every large message.
constexpr std::size_t cWritePiece = 64 * 1024;

// The reasons OpenSSL queued on this thread, oldest first; empties the queue.
std::string OpenSSLErrors() {
  std::string text;
  while (const unsigned long e = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(e, line, sizeof line);
    const char* reason = ERR_reason_error_string(e);
    if (!text.empty()) text += "; ";
    text += reason ? reason : line;
  }
  return text;
}

int ProtocolOf(TwsTLSVersions aVersion) {
  switch (aVersion) {
    case TwsTLSVersions::tlsUndefined: return 0;
    case TwsTLSVersions::tls1_0: return TLS1_VERSION;
    case TwsTLSVersions::tls1_1: return TLS1_1_VERSION;
    case TwsTLSVersions::tls1_2: return TLS1_2_VERSION;
    case TwsTLSVersions::tls1_3: return TLS1_3_VERSION;
  }
  return 0;
}

bool IsAddress(const std::string& aHost) {
  in6_addr a6{};
  in_addr a4{};
  return ::inet_pton(AF_INET, aHost.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, aHost.c_str(), &a6) == 1;
}

std::string ExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(n));
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

// A library context with the legacy and default providers loaded.
class TLegacyContext {
public:
  explicit TLegacyContext(const std::string& aFolder) {
    if (!FContext) throw TvyrException("Could not create an OpenSSL library context: " + OpenSSLErrors());
    if (!aFolder.empty()) OSSL_PROVIDER_set_default_search_path(FContext.get(), aFolder.c_str());
    // An explicit load switches off the implicit default provider, so it is loaded next to legacy.
    FLegacy = OSSL_PROVIDER_load(FContext.get(), "legacy");
    FDefault = FLegacy ? OSSL_PROVIDER_load(FContext.get(), "default") : nullptr;
    if (!FDefault) {
      const std::string errors = OpenSSLErrors();
      Unload();
      throw TvyrException("Could not load the OpenSSL legacy provider from " +
                          (aFolder.empty() ? std::string("OpenSSL's modules folder") : aFolder) + ": " + errors);
    }
  }
  ~TLegacyContext() { Unload(); }
  TLegacyContext(const TLegacyContext&) = delete;
  TLegacyContext& operator=(const TLegacyContext&) = delete;
  OSSL_LIB_CTX* Get() const { return FContext.get(); }

private:
  void Unload() {
    if (FDefault) OSSL_PROVIDER_unload(FDefault);
    if (FLegacy) OSSL_PROVIDER_unload(FLegacy);
    FDefault = FLegacy = nullptr;
  }
  TLibCtxPtr FContext{OSSL_LIB_CTX_new(), &OSSL_LIB_CTX_free};
  OSSL_PROVIDER* FLegacy = nullptr;
  OSSL_PROVIDER* FDefault = nullptr;
};

// One library context per legacy-provider folder, for the life of the process: loading a provider
// into OpenSSL's default context would change every other TLS and digest user in the process.
OSSL_LIB_CTX* LegacyLibraryContext(const std::string& aFolder) {
  static std::mutex lock;  // guards contexts
  static std::map<std::string, std::unique_ptr<TLegacyContext>> contexts;
  std::scoped_lock guard(lock);
  auto& context = contexts[aFolder];
  if (!context) {
    try {
      context = std::make_unique<TLegacyContext>(aFolder);
    } catch (...) {
      contexts.erase(aFolder);
      throw;
    }
  }
  return context->Get();
}

std::string LegacyProviderFolder(const TvyrOpenSSLLegacyProvider_Options& aOptions) {
  switch (aOptions.LibPath) {
    case TwsOpenSSLLibPath::oslpNone: return {};  // OpenSSL's own modules folder
    case TwsOpenSSLLibPath::oslpDefaultFolder: return ExecutableFolder();
    case TwsOpenSSLLibPath::oslpCustomPath: return aOptions.LibPathCustom;
  }
  return {};
}

int PasswordCallback(char* aBuffer, int aSize, int /*aWriting*/, void* aPassword) {
  const auto& password = *static_cast<const std::string*>(aPassword);
  const int n = static_cast<int>(std::min<std::size_t>(password.size(), static_cast<std::size_t>(aSize)));
  std::memcpy(aBuffer, password.data(), static_cast<std::size_t>(n));
  return n;
}

// RFC 7301 3.1: each name as one length byte and its bytes.
std::string ALPNWire(const std::vector<std::string>& aNames) {
  std::string wire;
  for (const auto& name : aNames) {
    if (name.empty() || name.size() > 255) throw TvyrException("Invalid ALPN protocol name \"" + name + "\".");
    wire += static_cast<char>(name.size());
    wire += name;
  }
  return wire;
}

std::string NameText(const X509_NAME* aName) {
  TBioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || !aName) return {};
  X509_NAME_print_ex(bio.get(), aName, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long n = BIO_ctrl(bio.get(), BIO_CTRL_INFO, 0, &data);
  return n > 0 && data ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

class TvyrTLSStream;

int StreamIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// One TLS session over the stream below. The session itself is guarded by FSessionLock, held only
// around OpenSSL calls, never while the socket blocks. Ciphertext leaves through FOut in the order it
// was produced; the thread holding FSendLock sends it.
class TvyrTLSStream final : public IvyrByteStream {
public:
  TvyrTLSStream(std::unique_ptr<IvyrByteStream> aBelow, SSL_CTX* aContext, TvyrSSLVerifyPeer aOnVerifyPeer)
      : FBelow(std::move(aBelow)), FOnVerifyPeer(std::move(aOnVerifyPeer)) {
    FSession.reset(SSL_new(aContext));
    if (!FSession) throw TvyrException("Could not create a TLS session: " + OpenSSLErrors());
    FRead = BIO_new(BIO_s_mem());
    FWrite = BIO_new(BIO_s_mem());
    if (!FRead || !FWrite) {
      BIO_free(FRead);
      BIO_free(FWrite);
      throw TvyrException("Could not create a TLS session: " + OpenSSLErrors());
    }
    // An empty read BIO means "not yet", never the end: the end comes from the stream below.
    BIO_set_mem_eof_return(FRead, -1);
    BIO_set_mem_eof_return(FWrite, -1);
    SSL_set_bio(FSession.get(), FRead, FWrite);  // the session owns both from here
    SSL_set_ex_data(FSession.get(), StreamIndex(), this);
    SSL_set_connect_state(FSession.get());
  }

  SSL* Session() { return FSession.get(); }
  const std::string& VerifyFailure() const { return FVerifyFailure; }

  // The client side of the handshake, on the connecting thread; nothing else uses the session yet.
  void Handshake(const std::string& aHost) {
    for (;;) {
      ERR_clear_error();
      const int rc = SSL_do_handshake(FSession.get());
      const int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(FSession.get(), rc);
      const std::string failure = error == SSL_ERROR_NONE ? std::string() : OpenSSLErrors();
      SendHandshakeOutput();  // also carries the alert of a failed handshake to the server
      if (error == SSL_ERROR_NONE) return;
      if (error != SSL_ERROR_WANT_READ) throw TvyrSocketException(EPROTO, HandshakeFailure(aHost, failure));
      std::uint8_t chunk[cReadChunk];
      const std::size_t n = FBelow->Recv(chunk);
      if (n == 0 || n == cNothingYet)
        throw TvyrSocketException(ECONNRESET, "TLS handshake with " + aHost + " failed: the server closed the connection.");
      BIO_write(FRead, chunk, static_cast<int>(n));
    }
  }

  std::size_t Recv(std::span<std::uint8_t> aBuffer) override {
    // Called after a wait on the socket, or because HasPending said so. When only our own buffers
    // had something, the stream below may have nothing, so it is not read in this call.
    bool mayReadBelow = !OwnPending() || FBelow->HasPending();
    for (;;) {
      std::size_t n = 0;
      int error = SSL_ERROR_NONE;
      std::string failure;
      bool sender = false;
      {
        std::scoped_lock lock(FSessionLock);
        ERR_clear_error();
        if (!SSL_read_ex(FSession.get(), aBuffer.data(), aBuffer.size(), &n)) {
          error = SSL_get_error(FSession.get(), 0);
          failure = OpenSSLErrors();
        }
        DrainOutputLocked();  // a key update answer, say
        sender = !FOut.empty() && FSendLock.try_lock();
      }
      if (sender) {
        std::unique_lock send(FSendLock, std::adopt_lock);
        SendOutput(send);
      }
      switch (error) {
        case SSL_ERROR_NONE: return n;
        case SSL_ERROR_ZERO_RETURN: return 0;  // close_notify
        case SSL_ERROR_WANT_READ: break;
        default: throw TvyrSocketException(EPROTO, "TLS read failed: " + (failure.empty() ? "protocol error" : failure) + ".");
      }
      if (!mayReadBelow) return cNothingYet;
      mayReadBelow = false;
      FChunk.resize(cReadChunk);
      const std::size_t got = FBelow->Recv(FChunk);
      if (got == 0 || got == cNothingYet) return got;
      std::scoped_lock lock(FSessionLock);
      BIO_write(FRead, FChunk.data(), static_cast<int>(got));
    }
  }

  void Send(std::span<const std::uint8_t> aData) override {
    std::unique_lock send(FSendLock);
    for (;;) {
      std::span<const std::uint8_t> piece = aData.first(std::min(aData.size(), cWritePiece));
      aData = aData.subspan(piece.size());
      {
        std::scoped_lock lock(FSessionLock);
        while (!piece.empty()) {
          ERR_clear_error();
          std::size_t written = 0;
          if (!SSL_write_ex(FSession.get(), piece.data(), piece.size(), &written))
            throw TvyrSocketException(EPROTO, "TLS write failed: " + OpenSSLErrors() + ".");
          piece = piece.subspan(written);
        }
        DrainOutputLocked();
      }
      if (aData.empty()) break;
      SendOutput(send, true);
    }
    SendOutput(send);
  }

  bool HasPending() const override { return OwnPending() || FBelow->HasPending(); }

  void Shutdown() override {
    std::unique_lock send(FSendLock);
    {
      std::scoped_lock lock(FSessionLock);
      ERR_clear_error();
      SSL_shutdown(FSession.get());
      ERR_clear_error();
      DrainOutputLocked();
    }
    try {
      SendOutput(send);
    } catch (const TvyrSocketException&) {
      // The close_notify is a courtesy: a socket that cannot take it is being closed anyway.
    }
    FBelow->Shutdown();
  }

  int Verify(int aOk, X509_STORE_CTX* aStore) { return VerifyPeer(FOnVerifyPeer, aOk, aStore, FVerifyFailure); }

private:
  // Plaintext already decrypted, or a whole record waiting in the read BIO.
  bool OwnPending() const {
    std::scoped_lock lock(FSessionLock);
    if (SSL_pending(FSession.get()) > 0) return true;
    // The read BIO is at a record boundary whenever it holds anything: OpenSSL (no read-ahead) takes
    // a record's bytes only once it has all of them, or else takes everything there is.
    char* data = nullptr;
    const long n = BIO_ctrl(FRead, BIO_CTRL_INFO, 0, &data);
    if (n < static_cast<long>(cRecordHeader) || !data) return false;
    const auto length = static_cast<std::size_t>((static_cast<unsigned char>(data[3]) << 8) |
                                                 static_cast<unsigned char>(data[4]));
    return static_cast<std::size_t>(n) >= cRecordHeader + length;
  }

  std::string HandshakeFailure(const std::string& aHost, const std::string& aOpenSSL) {
    std::string text = "TLS handshake with " + aHost + " failed: ";
    const long verify = SSL_get_verify_result(FSession.get());
    if (!FVerifyFailure.empty())
      text += "certificate rejected (" + FVerifyFailure + ")";
    else if (verify != X509_V_OK)
      text += std::string("certificate verify failed (") + X509_verify_cert_error_string(verify) + ")";
    else
      text += aOpenSSL.empty() ? std::string("protocol error") : aOpenSSL;
    return text + ".";
  }

  void DrainOutputLocked() {
    const std::size_t pending = BIO_ctrl_pending(FWrite);
    if (pending == 0) return;
    const std::size_t at = FOut.size();
    FOut.resize(at + pending);
    const int n = BIO_read(FWrite, FOut.data() + at, static_cast<int>(pending));
    FOut.resize(at + static_cast<std::size_t>(std::max(n, 0)));
  }

  void SendHandshakeOutput() {  // no other thread has the session yet
    TvyrBytes out;
    DrainOutputLocked();
    out.swap(FOut);
    if (!out.empty()) FBelow->Send(out);
  }

  // Sends FOut until it is empty; aSend holds FSendLock and is released under the session lock
  // (unless aKeep), so a reader that queues bytes either sees the lock free or has them sent by
  // this loop. The two buffers trade places, so each keeps its memory for the next write.
  void SendOutput(std::unique_lock<std::mutex>& aSend, bool aKeep = false) {
    for (;;) {
      {
        std::scoped_lock lock(FSessionLock);
        if (FOut.empty()) {
          if (!aKeep) aSend.unlock();
          return;
        }
        FSending.clear();
        FSending.swap(FOut);
      }
      FBelow->Send(FSending);
    }
  }

  std::unique_ptr<IvyrByteStream> FBelow;
  TvyrSSLVerifyPeer FOnVerifyPeer;
  std::string FVerifyFailure;  // written during the handshake only
  TSslPtr FSession{nullptr, &SSL_free};
  BIO* FRead = nullptr;   // owned by FSession
  BIO* FWrite = nullptr;  // owned by FSession
  mutable std::mutex FSessionLock;  // guards FSession, FOut; order: FSendLock before FSessionLock
  std::mutex FSendLock;             // held by the one thread sending FOut
  TvyrBytes FOut;
  TvyrBytes FSending;  // what the holder of FSendLock is sending
  TvyrBytes FChunk;  // read thread only
};

int VerifyCallback(int aOk, X509_STORE_CTX* aStore) {
  auto* session = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(aStore, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* stream = session ? static_cast<TvyrTLSStream*>(SSL_get_ex_data(session, StreamIndex())) : nullptr;
  return stream ? stream->Verify(aOk, aStore) : aOk;
}

}  // namespace

void ConfigureClientContext(SSL_CTX* aContext, const TvyrWSTLS_Options& aOptions, const std::string* aPassword,
                            SSL_verify_cb aVerifyCallback) {
  const auto& openSSL = aOptions.OpenSSL_Options;
  // A server-asked renegotiation would make a write wait for a read; TLS 1.3 has none anyway.
  SSL_CTX_set_options(aContext, SSL_OP_NO_RENEGOTIATION);

  int minimum = TLS1_VERSION;
  int maximum = TLS1_3_VERSION;
  if (aOptions.Version != TwsTLSVersions::tlsUndefined) minimum = maximum = ProtocolOf(aOptions.Version);
  if (openSSL.VersionMin != TwsTLSVersions::tlsUndefined && openSSL.VersionMin <= aOptions.Version)
    minimum = ProtocolOf(openSSL.VersionMin);
  SSL_CTX_set_min_proto_version(aContext, minimum);
  SSL_CTX_set_max_proto_version(aContext, maximum);

  if (!aOptions.ALPNProtocols.empty()) {
    const std::string wire = ALPNWire(aOptions.ALPNProtocols);
    if (SSL_CTX_set_alpn_protos(aContext, reinterpret_cast<const unsigned char*>(wire.data()),
                                static_cast<unsigned>(wire.size())) != 0)  // 0 is success here
      throw TvyrException("Could not set the ALPN protocols: " + OpenSSLErrors());
  }
  if (!openSSL.CurveList.empty() &&
      SSL_CTX_ctrl(aContext, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>(openSSL.CurveList.c_str())) != 1)
    throw TvyrException("Invalid curve list \"" + openSSL.CurveList + "\": " + OpenSSLErrors());

  // The password callback must be in place before the key is read.
  SSL_CTX_set_default_passwd_cb(aContext, &PasswordCallback);
  SSL_CTX_set_default_passwd_cb_userdata(aContext, const_cast<std::string*>(aPassword));
  if (!aOptions.RootCertFile.empty()) {
    // OpenSSL would read a device or a FIFO until memory runs out, or wait on it for good.
    CheckRegularFile(aOptions.RootCertFile, cMaxCAFileSize);
    if (SSL_CTX_load_verify_locations(aContext, aOptions.RootCertFile.c_str(), nullptr) != 1)
      throw TvyrException("Could not load the root certificates " + aOptions.RootCertFile + ": " + OpenSSLErrors());
  } else if (aOptions.VerifyCertificate && SSL_CTX_set_default_verify_paths(aContext) != 1) {
    throw TvyrException("Could not load the system's trusted certificates: " + OpenSSLErrors());
  }
  if (!aOptions.CertFile.empty() && SSL_CTX_use_certificate_chain_file(aContext, aOptions.CertFile.c_str()) != 1)
    throw TvyrException("Could not load the certificate " + aOptions.CertFile + ": " + OpenSSLErrors());
  if (!aOptions.KeyFile.empty() &&
      SSL_CTX_use_PrivateKey_file(aContext, aOptions.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    throw TvyrException("Could not load the private key " + aOptions.KeyFile + ": " + OpenSSLErrors());

  if (aOptions.VerifyCertificate) {
    SSL_CTX_set_verify(aContext, SSL_VERIFY_PEER, aVerifyCallback);
    // Depth 0 would refuse any chain with an intermediate CA, which nearly every public server has;
    // so 0, the default, keeps OpenSSL's limit.
    if (aOptions.VerifyDepth > 0) SSL_CTX_set_verify_depth(aContext, aOptions.VerifyDepth);
  } else {
    SSL_CTX_set_verify(aContext, SSL_VERIFY_NONE, nullptr);
  }
}

void SetVerifyHost(X509_VERIFY_PARAM* aParam, const std::string& aName) {
  X509_VERIFY_PARAM_set_hostflags(aParam, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const bool set = IsAddress(aName) ? X509_VERIFY_PARAM_set1_ip_asc(aParam, aName.c_str()) == 1
                                    : X509_VERIFY_PARAM_set1_host(aParam, aName.data(), aName.size()) == 1;
  if (!set) throw TvyrException("Invalid host name to verify \"" + aName + "\".");
}

int VerifyPeer(const TvyrSSLVerifyPeer& aOnVerifyPeer, int aOk, X509_STORE_CTX* aStore, std::string& aFailure) {
  if (!aOnVerifyPeer) return aOk;
  const X509* certificate = X509_STORE_CTX_get_current_cert(aStore);
  try {
    return aOnVerifyPeer(NameText(certificate ? X509_get_subject_name(certificate) : nullptr), aOk == 1,
                         X509_STORE_CTX_get_error_depth(aStore), X509_STORE_CTX_get_error(aStore))
               ? 1
               : 0;
  } catch (const std::exception& e) {  // must not cross OpenSSL's C frames: it rejects instead
    aFailure = e.what();
    return 0;
  }
}

TvyrOpenSSLStage::TvyrOpenSSLStage(const TvyrWSTLS_Options& aOptions, TvyrSSLVerifyPeer aOnVerifyPeer)
    : FVerify(aOptions.VerifyCertificate), FPassword(aOptions.Password), FOnVerifyPeer(std::move(aOnVerifyPeer)) {
  OPENSSL_init_ssl(0, nullptr);
  ERR_clear_error();
  const auto& openSSL = aOptions.OpenSSL_Options;
  // APIVersion, LibPath, LibPathCustom and UnixSymLinks choose which OpenSSL libraries get loaded;
  // here the system's OpenSSL 3 is linked at build time, so they have nothing left to choose.
  OSSL_LIB_CTX* library =
      openSSL.LegacyProvider.Enabled ? LegacyLibraryContext(LegacyProviderFolder(openSSL.LegacyProvider)) : nullptr;
  FContext.reset(SSL_CTX_new_ex(library, nullptr, TLS_client_method()));
  if (!FContext) throw TvyrException("Could not create the TLS context: " + OpenSSLErrors());
  ConfigureClientContext(FContext.get(), aOptions, &FPassword, &VerifyCallback);
}

TvyrOpenSSLStage::~TvyrOpenSSLStage() = default;

std::unique_ptr<IvyrByteStream> TvyrOpenSSLStage::Open(std::unique_ptr<IvyrByteStream> aBelow, const std::string& aHost,
                                                       int /*aPort*/) {
  auto stream = std::make_unique<TvyrTLSStream>(std::move(aBelow), FContext.get(), FOnVerifyPeer);
  SSL* session = stream->Session();
  const bool address = IsAddress(aHost);
  // RFC 6066 3: the server name is a host name; addresses are not sent.
  if (!address && !aHost.empty() &&
      SSL_ctrl(session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(aHost.c_str())) != 1)
    throw TvyrException("Invalid TLS server name \"" + aHost + "\": " + OpenSSLErrors());
  if (FVerify) SetVerifyHost(SSL_get0_param(session), VerifyHost.empty() ? aHost : VerifyHost);
  stream->Handshake(aHost);

  const unsigned char* alpn = nullptr;
  unsigned alpnLength = 0;
  SSL_get0_alpn_selected(session, &alpn, &alpnLength);
  std::scoped_lock lock(FResultLock);
  FSelectedALPN.assign(reinterpret_cast<const char*>(alpn), alpn ? alpnLength : 0);
  FNegotiatedVersion = SSL_get_version(session);
  return stream;
}

std::string TvyrOpenSSLStage::SelectedALPN() const {
  std::scoped_lock lock(FResultLock);
  return FSelectedALPN;
}

std::string TvyrOpenSSLStage::NegotiatedVersion() const {
  std::scoped_lock lock(FResultLock);
  return FNegotiatedVersion;
}

int TvyrOpenSSLStage::MinProtocolVersion() const { return static_cast<int>(SSL_CTX_get_min_proto_version(FContext.get())); }

int TvyrOpenSSLStage::MaxProtocolVersion() const { return static_cast<int>(SSL_CTX_get_max_proto_version(FContext.get())); }

std::unique_ptr<IvyrByteStream> TvyrSChannelStage::Open(std::unique_ptr<IvyrByteStream> /*aBelow*/,
                                                        const std::string& /*aHost*/, int /*aPort*/) {
  throw TvyrException(cErrSChannelUnavailable);
}

std::shared_ptr<IvyrTransportStage> CreateTLSStage(const TvyrWSTLS_Options& aOptions,
                                                   const TvyrTLSHandlerEvents& aEvents, TwsSSLHandlerType aType) {
  std::shared_ptr<IvyrTransportStage> handler;
  if (aEvents.OnSSLGetHandler) aEvents.OnSSLGetHandler(aType, handler);
  if (handler) return handler;
  if (aOptions.IOHandler == TwsTLSIOHandler::iohSChannel) return std::make_shared<TvyrSChannelStage>();
  auto own = std::make_shared<TvyrOpenSSLStage>(aOptions, aEvents.OnSSLVerifyPeer);
  if (aEvents.OnSSLAfterCreateHandler) aEvents.OnSSLAfterCreateHandler(aType, *own);
  return own;
}

}  // namespace vyr
