// The WinHTTP client against HTTPS servers of the build machine (tests/support/https_test_service.py,
// started by the CTest fixture https_test_service), trusted through the extra CA file only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/http_client.hpp"
#include "support/https_test_service.hpp"
#include "support/test_helpers.hpp"

namespace rz::store {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const test::HttpsTestService& service() { return test::https_test_service(); }

// The host is the same for all servers and only the port tells them apart, so what a case tests
// lies in the server behind the port.
std::string url(int port, const char* path) { return "https://localhost:" + std::to_string(port) + path; }

// Carries exactly two headers, which the header test counts on the server's side. The default body
// is a marker that the echo must return unchanged.
HttpRequest request(std::string to, std::string body = R"({"secret":"s3cr3t"})") {
  HttpRequest r;
  r.url = std::move(to);
  r.headers = {{"Origin", "https://localhost"}, {"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// A read of 0 bytes is the regular end and an error is a broken body. Text gathered before an
// error is dropped, so a caller cannot take a partial answer for a whole one.
Result<std::string> read_all(HttpResponse& response) {
  std::string out;
  std::uint8_t buffer[4096];
  while (true) {
    auto n = response.body->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

// Turns a failed post or read into an object with the key "failed", so tests can print the reason.
// Text that is not JSON gives a discarded value, not an exception, because parse is called with
// exceptions off.
Json echo(HttpClient& client, const HttpRequest& r) {
  auto response = client.post(r);
  if (!response) return Json{{"failed", response.error().detail}};
  auto text = read_all(*response);
  if (!text) return Json{{"failed", text.error().detail}};
  return Json::parse(*text, nullptr, false);
}

class WinHttpClient : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a missing service gives this one
  // message instead of a row of transport errors.
  void SetUp() override { ASSERT_NE(service().main, 0) << "the https_test_service fixture is not running"; }
};

TEST_F(WinHttpClient, SendsOnlyTheCallersHeadersAndReusesTheConnection) {
  HttpClient client(service().ca_file);
  // Set for the whole test: a client that took its proxy from the environment would send both
  // requests there and not to the service.
  const test::ScopedEnv proxy("HTTPS_PROXY", "http://127.0.0.1:9");
  const Json first = echo(client, request(url(service().main, "/echo")));
  const Json second = echo(client, request(url(service().main, "/echo")));
  ASSERT_FALSE(first.contains("failed")) << first.dump();
  ASSERT_FALSE(second.contains("failed")) << second.dump();
  EXPECT_EQ(first["body"], R"({"secret":"s3cr3t"})");
  EXPECT_EQ(first["path"], "/echo");
  std::vector<std::string> names;
  // Taken from the second request, since only that one could carry a cookie back. Each header is a
  // list with the name first.
  for (const auto& h : second["headers"]) names.push_back(h[0]);
  // The protocol's own lines (Host, Content-Length, Connection) and the caller's two; no
  // User-Agent, Accept or Cookie (the first answer set one).
  for (const char* absent : {"User-Agent", "Accept", "Cookie", "Proxy-Connection"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "Origin"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Content-Type"), 1);
  // Equal ports in both answers are the sign that the second request travelled on the first one's
  // connection.
  EXPECT_EQ(first["port"], second["port"]);
}

TEST_F(WinHttpClient, RedirectIsReturnedNotFollowed) {
  HttpClient client(service().ca_file);
  auto response = client.post(request(url(service().main, "/redirect")));
  ASSERT_TRUE(response) << response.error().detail;
  // A client that followed the redirect would return the answer of /echo here instead of the 302
  // and its location.
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("location"), "/echo");
}

TEST_F(WinHttpClient, BodyCutShortIsAReadFailure) {
  HttpClient client(service().ca_file);
  auto response = client.post(request(url(service().main, "/cut")));
  // The post itself succeeds because the head of the answer arrives whole; the missing bytes show
  // only while the body is read.
  ASSERT_TRUE(response) << response.error().detail;
  const auto body = read_all(*response);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().code, kHttpRead);
}

// Each row bounds the time from both sides: a failure that comes too early has another cause than
// the limit, one that comes too late means the limit did not work. In the first row the limit is
// 2000 ms and the window 1900 to 2900 ms, which closes before the answer is due at 3 s.
TEST_F(WinHttpClient, TimeLimits) {
  const HttpSettings kOneSecond{1s, 1s, 1s};
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::chrono::milliseconds> overall;
    HttpSettings settings;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
  } cases[] = {
      {"overall limit, answer after 3 s", url(service().main, "/slow"), 2000ms, HttpSettings{}, 1900ms,
       2900ms},
      {"read stall, answer never comes", url(service().main, "/silent"), std::nullopt, kOneSecond, 900ms,
       2500ms},
      // Before the first byte of the request the connect and write limits run together.
      {"TLS handshake never answered", url(service().mute, "/echo"), std::nullopt, kOneSecond, 900ms, 2500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are fixed when a client is made, so each row needs its own.
    HttpClient client(service().ca_file, c.settings);
    auto r = request(c.url);
    r.overall_timeout = c.overall;
    const auto start = std::chrono::steady_clock::now();
    // Only post is timed, so the limit has to strike before a response is handed out, not during a
    // later read of the body.
    const auto response = client.post(r);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, kHttpTransport);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
  }
  // Without an overall limit the slow answer arrives.
  HttpClient client(service().ca_file, HttpSettings{5s, 5s, 5s});
  // The service answers after 3 s, which fits within limits of 5 s each.
  const Json slow = echo(client, request(url(service().main, "/slow")));
  EXPECT_FALSE(slow.contains("failed")) << slow.dump();
}

TEST_F(WinHttpClient, UntrustedServersGetNoBody) {
  // Wine reports both an unknown CA and a wrong host name as a secure-channel error, Windows
  // documents another number: the failure class is what counts.
  struct Case {
    const char* name;
    std::string url;
    // An empty path means no extra CA file, which leaves the system store alone to decide.
    std::filesystem::path ca;
  } cases[] = {
      {"another CA, trusting ours", url(service().other_ca, "/echo"), service().ca_file},
      {"another CA, system store only", url(service().other_ca, "/echo"), {}},
      {"our CA, another host name", url(service().wrong_name, "/echo"), service().ca_file},
      {"our CA, system store only", url(service().main, "/echo"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(c.ca);
    const auto response = client.post(request(c.url, R"({"secret":"must-not-leave"})"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, kHttpTransport);
    // The code is the same for every transport failure, so the detail has to show that TLS was the
    // reason and not, say, a refused connection.
    EXPECT_NE(response.error().detail.find("SSL"), std::string::npos) << response.error().detail;
  }
  // Only the first case gets as far as sending the request's head (the chain is checked after the
  // handshake); the servers record what arrived once the connection is gone.
  HttpClient client(service().ca_file);
  // Declared outside the lambda because the failure message and the loop below use the last
  // answer.
  Json bodies;
  EXPECT_TRUE(test::eventually(
      [&] {
        // The record may lag behind the closed connections, so it is asked for again until it has
        // an entry. A failed echo is an object and not an array, so it counts as not ready yet.
        bodies = echo(client, request(url(service().main, "/bodies")));
        return bodies.is_array() && !bodies.empty();
      },
      5s))
      << bodies.dump();
  // An empty string stands for a request whose head arrived without its body.
  for (const auto& body : bodies) EXPECT_EQ(body, "") << "a body reached an untrusted server";
}

TEST_F(WinHttpClient, ServersBelowTls12AreRefused) {
  // A trusted certificate and a good name: only the protocol version is wrong.
  HttpClient client(service().ca_file);
  const auto response = client.post(request(url(service().old_tls, "/echo")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, kHttpTransport);
}

// Making the client reports nothing; the unusable file shows at the request. The server is the one
// that other tests reach with the right CA file, so the refusal comes from this file alone.
TEST_F(WinHttpClient, ExtraCaFileWithoutCertificateRefusesEveryRequest) {
  const std::filesystem::path empty =
      std::filesystem::absolute(RZ_TEST_BINARY_DIR "/https-test-service/empty.pem");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // client is made.
  std::ofstream(empty) << "no certificate here\n";
  HttpClient client(empty);
  const auto response = client.post(request(url(service().main, "/echo")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, kHttpTransport);
}

TEST_F(WinHttpClient, OnlyHttpsUrls) {
  HttpClient client(service().ca_file);
  // One well-formed address with the wrong scheme and one text that is no URL: both must come back
  // as an error result with the ordinary transport code.
  for (const std::string& bad : {std::string("http://localhost:") + std::to_string(service().main) + "/echo",
                                 std::string("not a url")}) {
    SCOPED_TRACE(bad);
    const auto response = client.post(request(bad));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, kHttpTransport);
  }
}

}  // namespace
}  // namespace rz::store
