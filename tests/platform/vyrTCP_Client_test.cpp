// The TCP client's receive buffer against a real loopback echo peer.
#include <gtest/gtest.h>

#include <string>

#include "vyrPlatformPeers.h"
#include "vyrTransportTestHelpers.h"

using namespace vyr;
using namespace vyrtest;

// An idle connection gives its receive buffer back; input not yet consumed must survive that, and
// receiving afterwards must start afresh.
TEST(TCPClient, ReleasingTheIdleBufferKeepsUnreadInput) {
  TEchoServer echo;
  auto client = MakeClient("127.0.0.1", echo.Port(), {});
  client->Connect();
  std::string sent(3000, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  client->Write(sent);

  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (client->InputBufferSize() + got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    client->CheckForDataOnSource(10);
    // Half of what arrived is consumed; the rest stays buffered across a release.
    client->ConsumeInput([&](std::span<const std::uint8_t> aData) {
      const std::size_t half = aData.size() / 2;
      got.append(reinterpret_cast<const char*>(aData.data()), half);
      return half;
    });
    client->ReleaseIdleInput();
  }
  client->ReleaseIdleInput();
  got += ReadSome(*client, sent.size() - got.size());
  EXPECT_EQ(got, sent);

  client->ReleaseIdleInput();  // nothing buffered: the buffer goes
  EXPECT_EQ(client->InputBufferSize(), 0u);
  client->Write(std::string_view("again"));
  EXPECT_EQ(ReadSome(*client, 5), "again");
}
