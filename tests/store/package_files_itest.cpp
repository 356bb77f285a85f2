// The package offer and the streamed package file requests against loopback HTTPS servers.
#include "store/package_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "support/https_server.hpp"
#include "support/sent_headers.hpp"

namespace rz::store {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;
using test::RawHttpsServer;
using test::TestPki;

const std::string kSecret(64, 'e');
// The hash is 64 characters long but belongs to no content. The tests only check that it is sent,
// and bodies that do not match it are still handed over.
const PackageFileRef kRef{"workspace", "1.2.3", std::string(64, 'a')};

// Reads the whole body in chunks of up to 65536 bytes; the failure code when a read fails.
Result<std::string> drain(BodyReader& body) {
  // Collects until a read gives 0 bytes, which marks the end of the body. On a failed read the
  // bytes collected so far are dropped and only the error code is passed on.
  std::string out;
  std::vector<std::uint8_t> chunk(65536);
  while (true) {
    auto n = body.read(chunk);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
}

class PackageTest : public ::testing::Test {
 protected:
  HttpsServer server;
  ServiceClient client{server.origin(), server.pki().ca_file()};

  // The body is captured by copy because the handler runs later, when the caller's string may be
  // gone. Calling this again before the next fetch changes the answer, as the table test does for
  // each case.
  void offer_answer(const std::string& body) {
    server.on_post("/api/pc-package", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
  }
  void file_answer(int status, std::string body,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    server.on_post("/api/pc-package-file", [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      for (const auto& [name, value] : headers) res.set_header(name, value);
      res.set_content(body, "application/octet-stream");
    });
  }
  // Needs at least one request made before, since back() on an empty list is undefined. It returns
  // a copy, so the result stays usable while further requests arrive.
  test::RecordedRequest last_request() const { return server.requests().back(); }
};

TEST_F(PackageTest, OfferRequestSendsCurrentAsObjectOrNull) {
  offer_answer(R"({"package":null})");
  ASSERT_TRUE(fetch_offer(client, kSecret, "1.0.10", std::nullopt));
  auto body = parse_json(last_request().body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 4u);
  EXPECT_EQ((*body)["secret"], kSecret);
  EXPECT_TRUE((*body)["nonce"].is_string());
  EXPECT_EQ((*body)["launcher"], "1.0.10");
  // On a Json object that is not const, operator[] adds a null member for a missing key. Without
  // this check, is_null() below would also pass if "current" were not sent.
  ASSERT_TRUE(body->contains("current"));
  EXPECT_TRUE((*body)["current"].is_null());

  ASSERT_TRUE(fetch_offer(client, kSecret, "1.0.10", package::VersionId{"workspace", "1.2.3"}));
  body = parse_json(last_request().body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["current"], Json({{"edition", "workspace"}, {"version", "1.2.3"}}));
}

TEST_F(PackageTest, OfferAnswers) {
  // The manifest is a JSON string whose text is {}, not a nested object. It has to come back as
  // exactly that text, as the comparison with "{}" below checks.
  const std::string full = R"({"edition":"workspace","version":"1.2.3","manifest":"{}","signature":"c2ln"})";
  struct Case {
    const char* name;
    std::string body;
    bool parses;
    bool has_offer;
  } cases[] = {
      {"no offer", R"({"package":null})", true, false},
      {"an offer", R"({"package":)" + full + R"(,"minLauncher":"1.0.0"})", true, true},
      {"offer without signature", R"({"package":{"edition":"w","version":"1","manifest":"{}"}})", false,
       false},
      {"offer with a number for version",
       R"({"package":{"edition":"w","version":1,"manifest":"{}","signature":"s"}})", false, false},
      {"no package member", R"({"other":1})", false, false},
      {"package is a string", R"({"package":"none"})", false, false},
  };
  // A null package is a valid answer without an offer, while a missing package member is a
  // malformed answer. The first gives a result whose package is empty, the second an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer_answer(c.body);
    const auto result = fetch_offer(client, kSecret, "1.0.10", std::nullopt);
    ASSERT_EQ(result.has_value(), c.parses);
    if (!c.parses) {
      // A malformed answer counts as temporary although its status was 200. The continue is needed
      // because there is no result to look into after a failure.
      EXPECT_TRUE(result.error().is_temporary());
      continue;
    }
    ASSERT_EQ(result->package.has_value(), c.has_offer);
    if (c.has_offer) {
      EXPECT_EQ(result->package->edition, "workspace");
      EXPECT_EQ(result->package->version, "1.2.3");
      EXPECT_EQ(result->package->manifest, "{}");
      EXPECT_EQ(result->package->signature, "c2ln");
    }
  }
}

// cpp-httplib answers Range requests by itself, so the ranged cases use a server that sends
// exactly the answer each case sets.
class RangeTest : public ::testing::Test {
 protected:
  struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // The mutex and the next answer stand before the server because its handler uses both. Members
  // are built in this order and destroyed in reverse, so they exist for as long as the server
  // does.
  std::mutex mutex;
  Answer next;
  RawHttpsServer server{[this](const test::RawRequest&, test::RawConnection& conn) {
    std::lock_guard lock(mutex);
    conn.write(test::raw_head(next.status, next.headers, static_cast<long long>(next.body.size())) +
               next.body);
  }};
  ServiceClient client{server.origin(), TestPki::shared().ca_file()};

  // Replaces the whole answer under the lock the handler takes, so a request sees either the old
  // or the new one. Headers of an earlier case do not carry over.
  void answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::lock_guard lock(mutex);
    next = Answer{status, std::move(body), std::move(headers)};
  }
  test::RawRequest last_request() const { return server.requests().back(); }
};

TEST_F(RangeTest, FileRequestBodyAndRangeHeaders) {
  answer(200, "data");
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::optional<std::string> range;
  } cases[] = {{"offset 0 sends no Range", 0, std::nullopt}, {"offset 5", 5, "bytes=5-"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This local name hides the fixture's answer() inside the loop, so the server's answer is set
    // once before it.
    auto answer = fetch_package_tail(client, kSecret, kRef, c.offset);
    ASSERT_TRUE(answer);
    // With offset 5 the server still sends 200 and the whole body, and the fetch passes both on.
    // The caller has to look at the status before treating the bytes as starting at the offset;
    // fetch_package_range refuses such an answer instead.
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(drain(*answer->body).value_or("<failed>"), "data");
    const auto sent = last_request();
    EXPECT_EQ(sent.path, "/api/pc-package-file");
    EXPECT_EQ(sent.has_header("Range"), c.range.has_value());
    if (c.range) {
      EXPECT_EQ(sent.header("Range"), *c.range);
    }
    // Compared as text, so the member order and the absence of white space are fixed too. Unlike
    // the offer request, this body has no nonce.
    EXPECT_EQ(sent.body, R"({"secret":")" + kSecret +
                             R"(","edition":"workspace","version":"1.2.3","sha256":")" + kRef.sha256 +
                             R"("})");
  }
}

TEST_F(RangeTest, RangedRequests) {
  // first 10 / last 9: refused before anything is sent.
  auto bad = fetch_package_range(client, kSecret, kRef, 10, 9);
  ASSERT_FALSE(bad);
  // The error is a variant: a Failure here, a ServiceError for the 503 below. The held type is
  // asserted first because std::get throws on the wrong one.
  ASSERT_TRUE(std::holds_alternative<Failure>(bad.error()));
  EXPECT_EQ(std::get<Failure>(bad.error()).code, kBadRange);
  EXPECT_TRUE(server.requests().empty());

  // first 10 / last 10: one byte asked for; the reader stops after it even if more is sent.
  answer(206, "XYZ", {{"Content-Range", "bytes 10-12/100"}});
  auto one = fetch_package_range(client, kSecret, kRef, 10, 10);
  // Both bounds are inclusive, so 10 to 10 is 10 - 10 + 1 = 1 byte. The answer covers 10 to 12,
  // and this longer range does not fail the fetch; the body is just cut to "X".
  ASSERT_TRUE(one);
  EXPECT_EQ(last_request().header("Range"), "bytes=10-10");
  EXPECT_EQ(one->status, 206);
  EXPECT_EQ(drain(*one->body).value_or("<failed>"), "X");

  // A full answer to a ranged request, though it holds the bytes.
  answer(200, "whole file");
  auto whole = fetch_package_range(client, kSecret, kRef, 0, 3);
  ASSERT_FALSE(whole);
  ASSERT_TRUE(std::holds_alternative<Failure>(whole.error()));
  EXPECT_EQ(std::get<Failure>(whole.error()).code, kNoRange);

  // A service error stays a service error.
  answer(503, "", {{"Retry-After", "7"}});
  auto busy = fetch_package_range(client, kSecret, kRef, 0, 3);
  ASSERT_FALSE(busy);
  ASSERT_TRUE(std::holds_alternative<ServiceError>(busy.error()));
  EXPECT_EQ(std::get<ServiceError>(busy.error()).retry_hint, 7u);

  // 206 to a request without Range is the caller's to judge.
  answer(206, "abc");
  auto unasked = fetch_package_file(client, kSecret, kRef);
  ASSERT_TRUE(unasked);
  EXPECT_EQ(unasked->status, 206);
}

// A success code is not enough: 204 is an error as well, and a temporary one like 302, 429 and
// 500. Of these statuses only 404 counts as rejected.
TEST_F(PackageTest, FileAnswerStatuses) {
  struct Case {
    const char* name;
    int status;
    bool ok;
    ServiceError::Kind kind;
  } cases[] = {
      {"204", 204, false, ServiceError::Kind::kTemporary},
      {"302", 302, false, ServiceError::Kind::kTemporary},
      {"404", 404, false, ServiceError::Kind::kRejected},
      {"429", 429, false, ServiceError::Kind::kTemporary},
      {"500", 500, false, ServiceError::Kind::kTemporary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // HTTP allows no body with a 204, so that case sends none. The others carry one to show that
    // it does not turn the status into a success.
    file_answer(c.status, c.status == 204 ? "" : "abc");
    auto answer = fetch_package_file(client, kSecret, kRef);
    ASSERT_EQ(answer.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(answer->status, c.status);
    } else {
      EXPECT_EQ(answer.error().kind, c.kind);
    }
  }
}

TEST_F(PackageTest, LargeBodyIsStreamedWhole) {
  // 24 MiB are 384 chunks of 65536 bytes. The 7 extra bytes make the length no multiple of the
  // chunk size, so the end of the body has to be handled inside a chunk.
  const std::size_t size = 24 * 1024 * 1024 + 7;
  std::string content(size, '\0');
  // Takes bits 13 to 20 of the product as the byte: i = 0 gives 0, i = 1 gives 187. If all bytes
  // were equal, swapped chunks would leave the hash unchanged.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  file_answer(200, content);
  auto answer = fetch_package_file(client, kSecret, kRef);
  ASSERT_TRUE(answer);
  Sha256 hash;
  std::vector<std::uint8_t> chunk(65536);
  std::size_t total = 0;
  while (true) {
    auto n = answer->body->read(chunk);
    // A read may return fewer bytes than the chunk holds, so only the first *n bytes are counted
    // and hashed. Using the whole chunk would mix in old bytes of an earlier read.
    ASSERT_TRUE(n) << n.error().detail;
    if (*n == 0) break;
    total += *n;
    hash.update(chunk.data(), *n);
  }
  EXPECT_EQ(total, size);
  EXPECT_EQ(hash.finish_hex(), sha256_hex(content));
}

TEST(PackageFileFaults, BrokenBodiesFailTheRead) {
  struct Case {
    const char* name;
    bool abort;
    std::chrono::milliseconds pause;
  } cases[] = {
      {"connection cut before the announced length", true, 0ms},
      {"body stalls longer than the read limit", false, 3000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is built anew for each case and ends before the next one, so the reference to c
    // stays valid for as long as the handler can run.
    RawHttpsServer server([&c](const test::RawRequest&, test::RawConnection& conn) {
      // The head announces 1000 bytes but only 100 follow. The fetch itself therefore succeeds,
      // and the fault shows only while the body is read.
      conn.write(test::raw_head(200, {}, 1000) + std::string(100, 'x'));
      conn.pause(c.pause);
    });
    server.set_abort_connections(c.abort);
    // The 1 s limit is shorter than the 3000 ms stall. That is why the drain has to fail in under
    // 2500 ms, before the server's pause ends.
    ServiceClient client(server.origin(), TestPki::shared().ca_file(), HttpSettings{15s, 1s, 15s});
    auto answer = fetch_package_file(client, kSecret, kRef);
    ASSERT_TRUE(answer);
    const auto start = std::chrono::steady_clock::now();
    auto body = drain(*answer->body);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().code, kHttpRead);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    // A failed reader stays failed.
    std::vector<std::uint8_t> chunk(16);
    EXPECT_FALSE(answer->body->read(chunk));
  }
}

TEST(PackageFileWire, HeaderOrderWithRange) {
  RawHttpsServer server([](const test::RawRequest&, test::RawConnection& conn) {
    conn.write(test::raw_head(206, {}, 4) + "abcd");
  });
  ServiceClient client(server.origin(), TestPki::shared().ca_file());
  auto answer = fetch_package_tail(client, kSecret, kRef, 12);
  ASSERT_TRUE(answer);
  const auto requests = server.requests();
  // One recorded request shows that the fetch sent nothing else, and it makes the access to
  // requests[0] below valid.
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> names;
  for (const auto& h : requests[0].headers) names.push_back(h.first);
  // The names are compared as a sequence, so a changed order or a header sent twice fails as well
  // as a missing one.
  EXPECT_EQ(names, test::sent_header_names(true));
}

}  // namespace
}  // namespace rz::store
