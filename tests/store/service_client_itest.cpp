// The service client against real HTTPS servers on loopback, trusted through an extra CA file only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "store/pairing.hpp"
#include "store/service_client.hpp"
#include "support/https_server.hpp"
#include "support/sent_headers.hpp"
#include "support/test_helpers.hpp"

// The largest single C++ allocation made on a thread while it tracks them: the client reads an answer
// on the calling thread, so this shows how much memory an answer can make it take at once.
namespace {
// Kept per thread so that allocations on the test server's threads, in the same process, do not
// count. Both start from constants, so operator new can read them even before main runs.
thread_local bool track_allocations = false;
thread_local std::size_t largest_allocation = 0;
}  // namespace

// Replaces the allocator of the whole test program. The default array form calls this one, so
// buffers made with new[] are measured too. It must not use new itself, or it would call itself
// without end.
void* operator new(std::size_t size) {
  if (track_allocations && size > largest_allocation) largest_allocation = size;
  // malloc(0) may return null, which would look like a lack of memory, while new must return a
  // valid pointer for size 0. So one byte is asked for instead.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The compiler sees free() on what new returned once these are inlined; here they belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The compiler may call this form when it knows the size. Both forms must give the memory back
// with free() because it came from malloc().
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace rz::store {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;
using test::RawHttpsServer;
using test::TestPki;

const std::string kSecret(64, 'c');

// Gives a valid answer of exactly the asked length. The head takes 28 bytes and the tail 2, so a
// size of 100 gets 70 letters of padding. The size must be at least 30, or the unsigned
// subtraction wraps round.
std::string status_answer_of_size(std::size_t size) {
  const std::string head = R"({"status":"unlinked","pad":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

class ServiceClientTest : public ::testing::Test {
 protected:
  HttpsServer server;
  ServiceClient client{server.origin(), server.pki().ca_file()};

  void answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    server.on_post("/api/pc-check", [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      for (const auto& [name, value] : headers) res.set_header(name, value);
      // An empty body sets no content and no content type, which serves the empty-body, redirect
      // and 204 cases.
      if (!body.empty()) res.set_content(body, "application/json");
    });
  }
};

TEST_F(ServiceClientTest, AnswerBodiesParseOrAreTemporary) {
  struct Case {
    const char* name;
    std::string body;
    bool parses;
  } cases[] = {
      {"empty body", "", false},
      {"exactly the limit", status_answer_of_size(kMaxAnswerBytes), true},
      {"one byte over the limit", status_answer_of_size(kMaxAnswerBytes + 1), false},
      {"unknown members ignored", R"({"status":"active","extra":{"a":[1,2]},"n":5})", true},
      {"white space around the value", " \r\n{\"status\":\"active\"}\n ", true},
      {"missing required member", R"({"reason":"x"})", false},
      {"required member of the wrong type", R"({"status":7})", false},
      {"optional member of the wrong type", R"({"status":"active","reason":1})", false},
      {"not an object", R"(["status"])", false},
      {"invalid JSON", R"({"status":"active")", false},
      {"a second value after the first", R"({"status":"active"} {})", false},
  };
  // The answer one byte over the limit is still valid JSON with a known shape, so only its length
  // can make it fail. The one at exactly the limit shows that the limit itself is allowed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(200, c.body);
    const auto result = check_device(client, kSecret);
    ASSERT_EQ(result.has_value(), c.parses) << (result ? "" : result.error().detail);
    if (!c.parses) {
      // The status was 200, yet an unusable body is an error that may pass, not a rejection. There
      // is no hint because the server sent no Retry-After.
      EXPECT_TRUE(result.error().is_temporary());
      EXPECT_FALSE(result.error().retry_hint);
    }
  }
}

TEST_F(ServiceClientTest, StatusesAreClassifiedWithTheirRetryHints) {
  struct Case {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    ServiceError::Kind kind;
    std::optional<std::uint32_t> hint;
  } cases[] = {
      {"404", 404, {{"Retry-After", "30"}}, ServiceError::Kind::kRejected, std::nullopt},
      {"400", 400, {}, ServiceError::Kind::kRejected, std::nullopt},
      {"429 with 30", 429, {{"Retry-After", "30"}}, ServiceError::Kind::kTemporary, 30},
      {"503 without hint", 503, {}, ServiceError::Kind::kTemporary, std::nullopt},
      {"503 with +45 and spaces", 503, {{"Retry-After", " +45 "}}, ServiceError::Kind::kTemporary, 45},
      {"503 with 600", 503, {{"Retry-After", "600"}}, ServiceError::Kind::kTemporary, 120},
      {"503 with a date",
       503,
       {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}},
       ServiceError::Kind::kTemporary,
       std::nullopt},
      {"503 with -5", 503, {{"Retry-After", "-5"}}, ServiceError::Kind::kTemporary, std::nullopt},
      {"503 with 1.5", 503, {{"Retry-After", "1.5"}}, ServiceError::Kind::kTemporary, std::nullopt},
      {"204", 204, {}, ServiceError::Kind::kTemporary, std::nullopt},
      {"201 with a body", 201, {}, ServiceError::Kind::kTemporary, std::nullopt},
  };
  // A hint is a whole number of seconds; blanks around it and a plus sign are accepted, and 600 is
  // cut to 120. A date, a negative number or a fraction gives no hint but leaves the error
  // temporary. The 404 drops its hint although the header was a valid 30.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body would parse as an active device, so the status alone causes the error, even for
    // 201. A 204 may not carry a body.
    answer(c.status, c.status == 204 ? "" : R"({"status":"active"})", c.headers);
    const auto result = check_device(client, kSecret);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().retry_hint, c.hint);
    if (c.kind == ServiceError::Kind::kRejected) {
      EXPECT_EQ(result.error().code, kHttp4xx);
    }
    // The detail is text for messages, and the tests print it themselves, so the secret that was
    // sent must not appear in it.
    EXPECT_EQ(result.error().detail.find(kSecret), std::string::npos);
  }
}

TEST_F(ServiceClientTest, RedirectIsReturnedNotFollowed) {
  // The target is on the same server and would give a valid answer. Following the redirect would
  // thus turn the error into a success and show up as a second request.
  answer(302, "", {{"Location", server.origin() + "/api/pc-start"}});
  server.on_post("/api/pc-start", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"active"})", "application/json");
  });
  const auto result = check_device(client, kSecret);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_temporary());
  EXPECT_FALSE(result.error().retry_hint);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/api/pc-check");
}

TEST_F(ServiceClientTest, EndlessBodyStopsAtTheLimit) {
  server.on_post("/api/pc-check", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      // The chunk is static because the provider runs again and again. No total length is
      // announced, so the client has to count the bytes itself. Each chunk has 14 + 65536 bytes,
      // and write() returning false ends the stream once the client has gone.
      static const std::string chunk = "{\"status\":\"x\"," + std::string(65536, ' ');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  largest_allocation = 0;
  // Tracking covers only the call under test, since the set-up and the assertions allocate memory
  // as well.
  track_allocations = true;
  const auto result = check_device(client, kSecret);
  track_allocations = false;
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_temporary());
  // The limit plus one byte, and the string's terminator.
  EXPECT_LE(largest_allocation, kMaxAnswerBytes + 2);
}

TEST_F(ServiceClientTest, OnlyTheIntegrityRequestHasAnOverallTimeLimit) {
  // Captures only the pointer, which is enough because the callers pass string literals, and these
  // live until the program ends.
  const auto slow = [](const char* body) {
    return [body](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(3s);
      res.set_content(body, "application/json");
    };
  };
  server.on_post("/api/pc-integrity", slow(R"({"ok":true})"));
  server.on_post("/api/pc-check", slow(R"({"status":"active"})"));

  auto start = std::chrono::steady_clock::now();
  auto integrity = client.post_text(kPcIntegrity, R"({"secret":"s"})");
  const auto integrity_took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(integrity);
  EXPECT_TRUE(integrity.error().is_temporary());
  // The lower bound shows that the client waited for its limit and did not fail at once. The upper
  // bound shows that it did not wait for the answer, which comes after 3 s.
  EXPECT_GE(integrity_took, 1900ms);
  EXPECT_LT(integrity_took, 2900ms);

  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(check_device(client, kSecret));
  // The same delay on the other endpoint ends in success, so the short limit belongs to the
  // integrity request and not to the client as a whole.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
}

TEST_F(ServiceClientTest, ConnectionIsKeptAliveBetweenRequests) {
  answer(200, R"({"status":"active"})");
  ASSERT_TRUE(check_device(client, kSecret));
  ASSERT_TRUE(check_device(client, kSecret));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The remote port is the client's end of the connection. A second connection open beside the
  // first would have another port, so equal ports show that the first one was used again.
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
}

TEST_F(ServiceClientTest, ProxyVariablesOfTheEnvironmentDoNotApply) {
  answer(200, R"({"status":"active"})");
  const char* const proxy = "http://127.0.0.1:9";
  // Both spellings are set because HTTP libraries may read either. The objects have names so that
  // they live until the end of the test; a temporary would be gone before the request.
  const test::ScopedEnv https_lower("https_proxy", proxy), https_upper("HTTPS_PROXY", proxy),
      all_lower("all_proxy", proxy), all_upper("ALL_PROXY", proxy);
  const auto result = check_device(client, kSecret);
  EXPECT_TRUE(result) << result.error().detail;
}

// Four threads with ten requests each must give 40 successes. The counter is atomic because all
// threads raise it, and it is read only after they are joined.
TEST_F(ServiceClientTest, ClientIsSafeToShareBetweenThreads) {
  answer(200, R"({"status":"active"})");
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (check_device(client, kSecret)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}

TEST(ServiceClientTls, ServerOfAnotherCaIsTemporary) {
  TestPki other;
  HttpsServer server(other);
  server.on_post("/api/pc-check", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"active"})", "application/json");
  });
  struct Case {
    const char* name;
    // An empty path adds no extra CA, so only the system's own store is left, which does not know
    // the test CA either.
    std::filesystem::path ca;
  } cases[] = {{"trusting another CA", TestPki::shared().ca_file()}, {"system store only", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceClient client(server.origin(), c.ca);
    const auto result = check_device(client, kSecret);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_temporary());
    EXPECT_FALSE(result.error().retry_hint);
  }
  // Checked after both cases: the handshake failed before any request was sent, so the secret
  // never reached the untrusted server.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ServiceClientTls, HostNameIsChecked) {
  // Signed by the trusted CA, but for another name than the one connected to.
  TestPki other_name("DNS:service.invalid");
  HttpsServer server(other_name);
  server.on_post("/api/pc-check", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"active"})", "application/json");
  });
  // The client trusts the CA that signed this certificate, so the name is the only thing left that
  // can fail.
  ServiceClient client(server.origin(), other_name.ca_file());
  const auto result = check_device(client, kSecret);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_temporary());
  // A refused connection would be temporary too. Looking for SSL in the detail shows that the
  // certificate check was the cause.
  EXPECT_NE(result.error().detail.find("SSL"), std::string::npos) << result.error().detail;
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ServiceClientTransport, NoListenerIsTemporaryWithoutHint) {
  int port = 0;
  {
    // The server is started only to get a port number and ends with this block, so the port is one
    // that nobody listens on any more.
    HttpsServer gone;
    port = gone.port();
  }
  ServiceClient client("https://127.0.0.1:" + std::to_string(port), TestPki::shared().ca_file());
  const auto result = check_device(client, kSecret);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_temporary());
  EXPECT_FALSE(result.error().retry_hint);
}

TEST(ServiceClientTransport, SilentPeersHitTheConnectAndReadLimits) {
  const test::SilentListener mute;

  // A TLS server that reads the request and then says nothing.
  RawHttpsServer no_answer([](const test::RawRequest&, test::RawConnection& conn) { conn.pause(3s); });

  struct Case {
    const char* name;
    std::string origin;
  } cases[] = {{"TLS handshake never answered", mute.origin()},
               {"request never answered", no_answer.origin()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All limits are 1 s, so either kind of silence has to end after about that time. Less than
    // 900 ms would mean a failure for another reason, and 2500 ms stays below the 3 s pause of the
    // second server.
    ServiceClient client(c.origin, TestPki::shared().ca_file(), HttpSettings{1s, 1s, 1s});
    const auto start = std::chrono::steady_clock::now();
    const auto result = check_device(client, kSecret);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_temporary());
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 2500ms);
  }
}

TEST(ServiceClientWire, RequestLineHeadersAndBodyAreExact) {
  RawHttpsServer server([](const test::RawRequest&, test::RawConnection& conn) {
    const std::string body = R"({"status":"active"})";
    conn.write(test::raw_head(200, {{"Set-Cookie", "a=b"}}, static_cast<long long>(body.size())) + body);
  });
  ServiceClient client(server.origin(), TestPki::shared().ca_file());
  ASSERT_TRUE(check_device(client, kSecret));
  // A cookie set by the service must not come back.
  ASSERT_TRUE(check_device(client, kSecret));

  const auto requests = server.requests();
  // Exactly two requests for two calls: nothing was sent twice, and the loop below really checks
  // both.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/pc-check");
    std::vector<std::string> names;
    for (const auto& h : r.headers) names.push_back(h.first);
    // The same list has to match before and after the Set-Cookie answer, so a Cookie header in the
    // second request would fail here.
    EXPECT_EQ(names, test::sent_header_names(false));
    EXPECT_EQ(r.header("Origin"), server.origin());
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The secret and the nonce hold no blanks, so finding none means that the JSON is written
    // without white space.
    EXPECT_EQ(r.body.find_first_of(" \n"), std::string::npos);
    // rfind with position 0 looks only at the start, so this is a prefix check. The text stops
    // where the nonce's value begins, because that value is not known here.
    EXPECT_EQ(r.body.rfind(R"({"secret":")" + kSecret + R"(","nonce":")", 0), 0u);
  }
}

TEST(ServiceClientWire, InterimHeadIsFollowedByTheFinalAnswer) {
  // A 103 head, a pause so that it arrives alone, then the real answer: the client must wait for it.
#ifdef _WIN32
  GTEST_SKIP() << "Wine's WinHTTP takes an interim head for the answer and reads no further head on the "
                  "request";
#endif
  // On Windows GTEST_SKIP has already returned from the test, so this part is compiled there but
  // not run.
  RawHttpsServer server([](const test::RawRequest&, test::RawConnection& conn) {
    conn.write("HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n");
    conn.pause(300ms);
    const std::string body = R"({"status":"active"})";
    conn.write(test::raw_head(200, {}, static_cast<long long>(body.size())) + body);
  });
  ServiceClient client(server.origin(), TestPki::shared().ca_file());
  const auto answer = check_device(client, kSecret);
  ASSERT_TRUE(answer) << answer.error().code;
  EXPECT_EQ(answer->status, "active");
}

TEST(ServiceClientWire, UnencodableBodyIsBadReqAndNotSent) {
  HttpsServer server;
  ServiceClient client(server.origin(), server.pki().ca_file());
  // The bytes ff and fe never occur in valid UTF-8, so the secret cannot be written as JSON. The
  // error is a rejection and not a temporary one, since the same input would fail again on every
  // try.
  const auto result = check_device(client, std::string("\xff\xfe", 2));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_rejected());
  EXPECT_EQ(result.error().code, kBadReq);
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace rz::store
