// ws-echo [--deflate] [--validate-utf8] [--ca-file PATH] [--no-verify] [--tls-version 1.2|1.3]
//         [--proxy URL] URL
// ws-echo --version
// --proxy takes http://[user:pass@]host:port, socks4://, socks4a:// or socks5://[user:pass@]host:port.
// Connects to URL and echoes every text and binary message back as the same type until the
// connection ends. Exit status: 0 after a connection that opened and ended without a protocol
// failure, 1 when connecting or the handshake failed or the server broke the protocol, 2 on bad
// usage. Errors go to stderr.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "vyrPlatform_Exceptions.h"
#include "vyrVersion.h"
#include "vyrWebSocket_Client.h"

namespace {

int Usage() {
  std::cerr << "usage: ws-echo [--deflate] [--validate-utf8] [--ca-file PATH] [--no-verify] [--tls-version 1.2|1.3]\n"
               "               [--proxy URL] URL\n"
               "       ws-echo --version\n";
  return 2;
}

// http://[user:pass@]host:port and the socks schemes; false when the text is not such a URL.
bool ParseProxy(const std::string& aUrl, vyr::TvyrWSProxy_Options& aProxy) {
  const auto sep = aUrl.find("://");
  if (sep == std::string::npos) return false;
  const std::string scheme = aUrl.substr(0, sep);
  if (scheme == "http")
    aProxy.ProxyType = vyr::TwsProxy::pxyHTTP;
  else if (scheme == "socks4")
    aProxy.ProxyType = vyr::TwsProxy::pxySocks4;
  else if (scheme == "socks4a")
    aProxy.ProxyType = vyr::TwsProxy::pxySocks4A;
  else if (scheme == "socks5")
    aProxy.ProxyType = vyr::TwsProxy::pxySocks5;
  else
    return false;
  std::string rest = aUrl.substr(sep + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (const auto at = rest.rfind('@'); at != std::string::npos) {
    const std::string user = rest.substr(0, at);
    const auto colon = user.find(':');
    aProxy.Username = user.substr(0, colon);
    aProxy.Password = colon == std::string::npos ? std::string() : user.substr(colon + 1);
    rest.erase(0, at + 1);
  }
  const auto colon = rest.rfind(':');
  if (colon == std::string::npos || colon + 1 == rest.size()) return false;
  aProxy.Host = rest.substr(0, colon);
  try {
    aProxy.Port = std::stoi(rest.substr(colon + 1));
  } catch (const std::exception&) {
    return false;
  }
  aProxy.Enabled = true;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool deflate = false, validate = false;
  std::string url;
  vyr::TvyrWSTLS_Options tls;
  vyr::TvyrWSProxy_Options proxy;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--version") {
      std::cout << "ws-echo " VYR_VERSION "\n";
      return 0;
    } else if (arg == "--deflate") {
      deflate = true;
    } else if (arg == "--validate-utf8") {
      validate = true;
    } else if (arg == "--no-verify") {
      tls.VerifyCertificate = false;
    } else if (arg == "--ca-file" && hasValue) {
      tls.RootCertFile = argv[++i];
    } else if (arg == "--tls-version" && hasValue) {
      const std::string version = argv[++i];
      if (version == "1.2")
        tls.Version = vyr::TwsTLSVersions::tls1_2;
      else if (version == "1.3")
        tls.Version = vyr::TwsTLSVersions::tls1_3;
      else
        return Usage();
    } else if (arg == "--proxy" && hasValue) {
      if (!ParseProxy(argv[++i], proxy)) return Usage();
    } else if (arg.rfind("--", 0) == 0 || !url.empty()) {
      return Usage();
    } else {
      url = arg;
    }
  }
  if (url.empty()) return Usage();
  const auto scheme = url.substr(0, url.find("://"));
  if (url.find("://") == std::string::npos || (scheme != "ws" && scheme != "wss")) return Usage();

  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::atomic<bool> opened{false};
  std::atomic<bool> failed{false};  // a protocol or handshake failure was reported
  const auto finish = [&] {
    {
      std::scoped_lock guard(lock);
      done = true;
    }
    changed.notify_all();
  };

  vyr::TvyrWebSocketClient client;
  client.SetNotifyEvents(vyr::TwsNotifyEvent::neNoSync);  // events on the reading thread
  client.Options.CleanDisconnect = true;
  client.Options.ValidateUTF8 = validate;
  client.Extensions.PerMessage_Deflate.Enabled = deflate;
  try {
    client.SetURL(url);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return Usage();
  }
  client.TLSOptions = tls;
  client.Proxy = proxy;
  client.OnConnect = [&](vyr::TvyrWSConnection&) { opened = true; };
  client.OnMessage = [&](vyr::TvyrWSConnection&, const std::string& aText) { client.WriteData(aText); };
  client.OnBinary = [&](vyr::TvyrWSConnection&, const vyr::TvyrBytes& aData) { client.WriteData(aData); };
  client.OnDisconnect = [&](vyr::TvyrWSConnection&, int) { finish(); };
  client.OnError = [&](vyr::TvyrWSConnection*, const std::string& aError) { std::cerr << aError << "\n"; };
  client.OnException = [&](vyr::TvyrWSConnection* aConnection, const std::exception& E) {
    std::cerr << E.what() << "\n";
    if (dynamic_cast<const vyr::TvyrWSException*>(&E)) failed = true;
    if (!aConnection && !client.Active()) finish();  // the connect itself failed: no disconnect follows
  };
  client.SetActive(true);
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return done; });
  }
  client.SetActive(false);
  return opened && !failed ? 0 : 1;
}
