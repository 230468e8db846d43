// The websocketpp reference client of bench_clients (compiled as C++17, see vyrBench_Clients.h):
// one asio endpoint per client, driven on the calling thread with run_one, so no thread hand-off
// sits between a message and the next send.
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <vector>

#include "vyrBench_Clients.h"

namespace vyrbench {

namespace {

using TEndpoint = websocketpp::client<websocketpp::config::asio_client>;

// Silences every access and error log channel and sets up asio. The post-init handler then turns
// on TCP_NODELAY for each connection; it passes an error code, so a failed set_option does not
// throw. The handler holds the endpoint by reference, so the endpoint must outlive its
// connections.
void Configure(TEndpoint& aEndpoint) {
  aEndpoint.clear_access_channels(websocketpp::log::alevel::all);
  aEndpoint.clear_error_channels(websocketpp::log::elevel::all);
  aEndpoint.init_asio();
  // After the TCP connect: before it the socket is not open yet.
  aEndpoint.set_tcp_post_init_handler([&aEndpoint](websocketpp::connection_hdl aHandle) {
    boost::system::error_code error;
    aEndpoint.get_con_from_hdl(aHandle)->get_socket().set_option(boost::asio::ip::tcp::no_delay(true), error);
  });
}

// Each handler only sets a flag or counts down FLeft. The public calls drive the endpoint with
// run_one on the calling thread until those fields show they are done, so one thread touches all
// state.
class TWebSocketppClient final : public IReferenceClient {
public:
  TWebSocketppClient() {
    Configure(FEndpoint);
    FEndpoint.set_open_handler([this](websocketpp::connection_hdl) { FOpen = true; });
    FEndpoint.set_fail_handler([this](websocketpp::connection_hdl) { FFailed = true; });
    FEndpoint.set_close_handler([this](websocketpp::connection_hdl) { FClosed = true; });
    // A reply whose length or opcode differs from FSize and FBinary sets FBad but is still
    // counted. In echo mode each reply sends the next message while replies remain. With aCount 3,
    // Echo sends once; replies one and two bring FLeft to 2 and 1 and each sends again; reply
    // three brings it to 0 and sends nothing.
    FEndpoint.set_message_handler([this](websocketpp::connection_hdl aHandle, TEndpoint::message_ptr aMessage) {
      const bool binary = aMessage->get_opcode() == websocketpp::frame::opcode::binary;
      if (aMessage->get_payload().size() != FSize || binary != FBinary) FBad = true;
      if (FBursting) {  // every message of a burst goes back as it came
        Send(aHandle, aMessage->get_payload());
        --FLeft;
      } else if (--FLeft > 0) {
        Send(aHandle, *FMessage);
      }
    });
  }
  bool Connect(int aPort) override {
    // Cleared so that a later Connect on the same object does not see the open or close of an
    // earlier connection.
    FOpen = FFailed = FClosed = false;
    websocketpp::lib::error_code error;
    auto connection = FEndpoint.get_connection("ws://127.0.0.1:" + std::to_string(aPort) + "/", error);
    if (error) return false;
    FHandle = connection->get_handle();
    FEndpoint.connect(connection);
    while (!FOpen && !FFailed) FEndpoint.run_one();
    return FOpen;
  }
  void Close() override {
    websocketpp::lib::error_code error;
    // If close reports an error, the wait below is skipped.
    FEndpoint.close(FHandle, websocketpp::close::status::normal, "", error);
    while (!FClosed && !error && !FEndpoint.stopped()) FEndpoint.run_one();
    FEndpoint.reset();  // run_one stops the service when it runs out of work
  }
  bool Echo(const std::string& aMessage, bool aBinary, int aCount) override {
    // The message handler resends through this pointer, so the caller's string must stay alive
    // while Echo runs.
    FMessage = &aMessage;
    FSize = aMessage.size();
    FBinary = aBinary;
    FBursting = false;
    FBad = false;
    FLeft = aCount;
    Send(FHandle, aMessage);
    while (FLeft > 0 && !FClosed && !FFailed) FEndpoint.run_one();
    // The loop also ends on close or failure; FLeft then stays above zero and the result is false.
    return FLeft == 0 && !FBad;
  }
  bool Burst(std::size_t aSize, bool aBinary, int aCount) override {
    // The command goes as text whatever aBinary is; only the replies sent back through Send carry
    // the binary opcode.
    const std::string command = BurstCommand(aSize, aBinary, aCount);
    FSize = aSize;
    FBinary = aBinary;
    FBursting = true;
    FBad = false;
    FLeft = aCount;
    websocketpp::lib::error_code error;
    FEndpoint.send(FHandle, command, websocketpp::frame::opcode::text, error);
    if (error) return false;
    while (FLeft > 0 && !FClosed && !FFailed) FEndpoint.run_one();
    return FLeft == 0 && !FBad;
  }

private:
  // The opcode comes from FBinary, so echoes in a burst go back with the type the server was asked
  // for. A send error only sets FBad, and the wait loops go on.
  void Send(websocketpp::connection_hdl aHandle, const std::string& aPayload) {
    websocketpp::lib::error_code error;
    FEndpoint.send(aHandle, aPayload, FBinary ? websocketpp::frame::opcode::binary : websocketpp::frame::opcode::text,
                   error);
    if (error) FBad = true;
  }
  TEndpoint FEndpoint;
  websocketpp::connection_hdl FHandle;
  const std::string* FMessage = nullptr;
  std::size_t FSize = 0;
  // Replies still expected; Echo and Burst stop waiting when it reaches zero.
  int FLeft = 0;
  bool FOpen = false, FFailed = false, FClosed = false, FBad = false, FBinary = false, FBursting = false;
};

}  // namespace

std::unique_ptr<IReferenceClient> NewWebSocketppClient() { return std::make_unique<TWebSocketppClient>(); }

// Opens aCount connections on one endpoint and pumps until each has opened, failed or closed. It
// calls aWhileOpen only if every one opened, then closes them all and pumps until all have ended
// or the service stops. Returns whether all opened.
bool WithWebSocketppConnections(int aPort, int aCount, const std::function<void()>& aWhileOpen) {
  TEndpoint endpoint;
  Configure(endpoint);
  int open = 0, ended = 0;
  endpoint.set_open_handler([&](websocketpp::connection_hdl) { ++open; });
  // Fail and close both count as ended, so the wait on open + ended terminates even when connects
  // fail.
  endpoint.set_fail_handler([&](websocketpp::connection_hdl) { ++ended; });
  endpoint.set_close_handler([&](websocketpp::connection_hdl) { ++ended; });
  std::vector<websocketpp::connection_hdl> handles;
  for (int i = 0; i < aCount; ++i) {
    websocketpp::lib::error_code error;
    auto connection = endpoint.get_connection("ws://127.0.0.1:" + std::to_string(aPort) + "/", error);
    if (error) return false;
    handles.push_back(connection->get_handle());
    endpoint.connect(connection);
  }
  while (open + ended < aCount) endpoint.run_one();
  const bool all = open == aCount;
  if (all) aWhileOpen();
  for (const auto& handle : handles) {
    websocketpp::lib::error_code error;
    endpoint.close(handle, websocketpp::close::status::normal, "", error);
  }
  while (ended < aCount && !endpoint.stopped()) endpoint.run_one();
  return all;
}

}  // namespace vyrbench
