// ws-echo [--deflate] [--validate-utf8] URL
// Connects to URL and echoes every text and binary message back as the same type until the
// connection ends. Exit status: 0 after a connection that opened, 1 when connecting or the
// handshake failed, 2 on bad usage. Errors go to stderr.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "vyrWebSocket_Client.h"

namespace {

int Usage() {
  std::cerr << "usage: ws-echo [--deflate] [--validate-utf8] URL\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool deflate = false, validate = false;
  std::string url;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--deflate")
      deflate = true;
    else if (arg == "--validate-utf8")
      validate = true;
    else if (arg.rfind("--", 0) == 0 || !url.empty())
      return Usage();
    else
      url = arg;
  }
  if (url.empty()) return Usage();
  const auto scheme = url.substr(0, url.find("://"));
  if (url.find("://") == std::string::npos || (scheme != "ws" && scheme != "wss")) return Usage();

  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::atomic<bool> opened{false};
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
  (void)deflate;  // compression is offered once the extension is available
  client.SetURL(url);
  client.OnConnect = [&](vyr::TvyrWSConnection&) { opened = true; };
  client.OnMessage = [&](vyr::TvyrWSConnection&, const std::string& aText) { client.WriteData(aText); };
  client.OnBinary = [&](vyr::TvyrWSConnection&, const vyr::TvyrBytes& aData) { client.WriteData(aData); };
  client.OnDisconnect = [&](vyr::TvyrWSConnection&, int) { finish(); };
  client.OnError = [&](vyr::TvyrWSConnection*, const std::string& aError) { std::cerr << aError << "\n"; };
  client.OnException = [&](vyr::TvyrWSConnection* aConnection, const std::exception& E) {
    std::cerr << E.what() << "\n";
    if (!aConnection && !client.Active()) finish();  // the connect itself failed: no disconnect follows
  };
  client.SetActive(true);
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return done; });
  }
  client.SetActive(false);
  return opened ? 0 : 1;
}
