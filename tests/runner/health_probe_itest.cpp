// One health request against a real loopback HTTP server, on each system's backend.
#include "runner/health_probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/plain_http_server.hpp"
#include "support/test_helpers.hpp"

namespace rz::runner {
namespace {

using std::chrono::milliseconds;
using test::HttpReply;
using test::PlainHttpServer;
using ::testing::HasSubstr;

// Covers a whole probe, from the call to its result, and not a single read.
constexpr milliseconds kLimit{600};
// Far beyond kLimit, so that a probe that waits for these answers cannot pass for one that gave up.
constexpr milliseconds kLate{15000};
// What a probe may take beyond its limit on a loaded machine.
constexpr milliseconds kSlack{4000};

struct Timed {
  std::optional<int> status;
  milliseconds took;
};

Timed timed_probe(std::uint16_t port, std::string_view path, milliseconds limit = kLimit) {
  // The steady clock is not moved by changes to the system time, which could otherwise distort the
  // measured duration.
  const auto start = std::chrono::steady_clock::now();
  const auto status = probe_health(port, path, limit);
  return {status, std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start)};
}

TEST(HealthProbe, TheAnswersStatusDecidesAndNoRedirectIsFollowed) {
  // The target of the redirect below; it would answer 200, so a probe that followed the redirect
  // would wrongly find the app healthy.
  PlainHttpServer elsewhere([](const std::string&) { return HttpReply{}; });
  ASSERT_TRUE(elsewhere.valid());
  const struct {
    int status;
    std::string headers;
    bool healthy;
  } cases[] = {
      {200, "", true},
      {204, "", true},
      {299, "", true},
      {301, "Location: http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/health\r\n", false},
      {404, "", false},
      {500, "", false},
      {503, "Retry-After: 1\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    PlainHttpServer server([&](const std::string&) { return test::answer(c.status, c.headers); });
    ASSERT_TRUE(server.valid());
    const auto status = probe_health(server.port(), "/health", kLimit);
    // An empty optional equals no number, so a probe that got no answer fails here as well.
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(is_healthy(status), c.healthy);
    // One request per probe: not even the 503 with its Retry-After header is tried again.
    EXPECT_EQ(server.requests().size(), 1U);
  }
  // Counts connections, not requests, so that merely connecting to the target would show.
  EXPECT_EQ(elsewhere.connections(), 0);

  // A large body does not stand in the way of the answer.
  PlainHttpServer large([](const std::string&) {
    HttpReply reply;
    // 4 << 20 is 4194304 bytes, or 4 MiB.
    reply.body.assign(std::size_t{4} << 20, 'x');
    return reply;
  });
  ASSERT_TRUE(large.valid());
  // The generous limit keeps a slow transfer on a loaded machine from failing a test that is about
  // size.
  EXPECT_EQ(probe_health(large.port(), "/health", kLate), 200);
}

TEST(HealthProbe, AsksOnlyTheGivenLoopbackPortWithAPlainGetAndNoProxy) {
  PlainHttpServer proxy([](const std::string&) { return HttpReply{}; });
  ASSERT_TRUE(proxy.valid());
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Clients differ in which spelling they read, so both are set, along with the variable for all
  // protocols. Each points at a server that would answer 200, so the status alone would not reveal
  // a detour.
  const test::ScopedEnv http_proxy("http_proxy", proxy_url.c_str());
  const test::ScopedEnv upper_proxy("HTTP_PROXY", proxy_url.c_str());
  const test::ScopedEnv all_proxy("ALL_PROXY", proxy_url.c_str());
  PlainHttpServer server([](const std::string&) { return HttpReply{}; });
  ASSERT_TRUE(server.valid());

  EXPECT_TRUE(is_healthy(probe_health(server.port(), "/health?ready=1", kLimit)));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_THAT(requests[0], ::testing::StartsWith("GET /health?ready=1 HTTP/1.1\r\n"));
  EXPECT_THAT(requests[0], HasSubstr("\r\nHost: 127.0.0.1:" + std::to_string(server.port())));
  EXPECT_EQ(proxy.connections(), 0);
}

TEST(HealthProbe, APathThatWouldNotMakeALoopbackRequestIsNotSent) {
  PlainHttpServer server([](const std::string&) { return HttpReply{}; });
  ASSERT_TRUE(server.valid());
  // The first two lack the leading slash, a space would end the request target early, a line break
  // would add a header of the sender's choice, and a tab is a control character.
  for (const std::string_view path : {"", "health", "/a b", "/x\r\nHost: example.com", "/\t"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(probe_health(server.port(), path, kLimit), std::nullopt);
  }
  // The server was ready to answer, so zero connections show that the path is refused before
  // anything is opened.
  EXPECT_EQ(server.connections(), 0);
}

TEST(HealthProbe, NoAnswerWithinTheLimitIsNoStatus) {
  const struct {
    const char* name;
    HttpReply reply;
  } cases[] = {
      {"silent peer", test::silent_reply()},
      {"late answer", test::late_reply(kLate)},
      // Each byte within the limit, the whole answer far beyond it.
      {"trickled answer", test::trickled_reply(kLimit / 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlainHttpServer server([&](const std::string&) { return c.reply; });
    ASSERT_TRUE(server.valid());
    // The trickled bytes come 600 / 3 = 200 ms apart, so a time-out that started anew with each
    // read would never fire; the limit has to hold for the whole exchange.
    const Timed probe = timed_probe(server.port(), "/health");
    EXPECT_EQ(probe.status, std::nullopt);
    // At most 4600 ms, well below the 15000 ms at which the late answer would arrive.
    EXPECT_LT(probe.took, kLimit + kSlack);
    // The request did arrive, so the missing status comes from the wait and not from a failed
    // connection.
    EXPECT_EQ(server.requests().size(), 1U);
  }

  // Nothing listens: refused at once rather than waited for.
  const std::uint16_t closed_port = [] {
    // The server is destroyed when the lambda returns, which leaves a port number that was just in
    // use and now has no listener.
    PlainHttpServer gone([](const std::string&) { return HttpReply{}; });
    return gone.port();
  }();
  // With a limit of 15 s and a bound of 4 s, a probe that sat out its limit would fail.
  const Timed refused = timed_probe(closed_port, "/health", kLate);
  EXPECT_EQ(refused.status, std::nullopt);
  EXPECT_LT(refused.took, kSlack);
}

}  // namespace
}  // namespace rz::runner
