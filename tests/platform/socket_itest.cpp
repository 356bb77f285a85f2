// The socket seam on real loopback connections: port read-back, time-outs and failure codes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/socket.hpp"

namespace rz::platform {
namespace {

using namespace std::chrono_literals;

TEST(Socket, ConnectsAcceptsAndReportsEndOfStream) {
  Result<Listener> listener = Listener::bind_loopback_v4(0, 16);
  ASSERT_TRUE(listener);
  const Result<std::uint16_t> port = listener->local_port();
  ASSERT_TRUE(port);
  ASSERT_NE(*port, 0);

  Result<Socket> client = connect_loopback_v4(*port);
  ASSERT_TRUE(client);
  Result<AcceptedSocket> accepted = listener->accept();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->family, PeerFamily::kIpv4);
  ASSERT_TRUE(accepted->socket.set_timeouts(2s, 2s));

  ASSERT_TRUE(client->send_all("ping"));
  client->shutdown_send();
  std::string got;
  char buffer[16];
  for (;;) {
    const Result<std::size_t> n = accepted->socket.receive(buffer);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buffer, *n);
  }
  EXPECT_EQ(got, "ping");

  // Moving keeps one owner; the moved-from socket is empty.
  Socket moved = std::move(accepted->socket);
  EXPECT_TRUE(moved.valid());
  EXPECT_FALSE(accepted->socket.valid());  // NOLINT(bugprone-use-after-move)
}

TEST(Socket, TimesOutAndFailsWithoutRaisingSignals) {
  Result<Listener> listener = Listener::bind_loopback_v4(0, 16);
  ASSERT_TRUE(listener);
  Result<Socket> client = connect_loopback_v4(*listener->local_port());
  ASSERT_TRUE(client);
  Result<AcceptedSocket> accepted = listener->accept();
  ASSERT_TRUE(accepted);

  ASSERT_TRUE(accepted->socket.set_timeouts(100ms, 100ms));
  char buffer[16];
  const auto started = std::chrono::steady_clock::now();
  const Result<std::size_t> silent = accepted->socket.receive(buffer);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().code, kSocketTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 90ms);

  // Writing to a peer that has gone away is an error, not a SIGPIPE that ends the process.
  client->close();
  Status sent;
  for (int i = 0; i < 50 && sent; ++i) sent = accepted->socket.send_all(std::string(65536, 'x'));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, kSocketIo);
}

TEST(Socket, RefusesAPortInUseAndAClosedPort) {
  Result<Listener> first = Listener::bind_loopback_v4(0, 16);
  ASSERT_TRUE(first);
  const std::uint16_t port = *first->local_port();
  const Result<Listener> second = Listener::bind_loopback_v4(port, 16);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, kSocketBind);

  first = Listener();  // closes the port
  const Result<Socket> client = connect_loopback_v4(port);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().code, kSocketConnect);
}

}  // namespace
}  // namespace rz::platform
