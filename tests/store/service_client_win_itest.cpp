// The service client over the Windows HTTP backend, against scripted answers of the HTTPS test
// service of the build machine (tests/support/https_test_service.py, CTest fixture
// https_test_service). The answer parsing and classification are the same code as on Linux
// (service_client_itest.cpp); these cases check what the backend feeds them: status, headers, body
// limits and the overall limit of the integrity request.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "store/service_client.hpp"
#include "support/https_test_service.hpp"

namespace rz::store {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const test::HttpsTestService& service() { return test::https_test_service(); }

// An origin whose every request gets the answer `plan` describes (see the service's /case/ path).
std::string scripted_origin(const Json& plan) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : plan.dump()) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return "https://localhost:" + std::to_string(service().main) + "/case/" + hex;
}

ServiceResult<std::string> post(const Json& plan, std::string_view endpoint = kPcCheck) {
  ServiceClient client(scripted_origin(plan), service().ca_file);
  return client.post_text(endpoint, R"({"secret":"s"})");
}

class WinServiceClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(service().main, 0) << "the https_test_service fixture is not running"; }
};

TEST_F(WinServiceClient, AnswerLengthIsLimited) {
  struct Case {
    const char* name;
    Json plan;
    bool accepted;
  } cases[] = {
      {"exactly the limit", {{"size", kMaxAnswerBytes}}, true},
      {"one byte over the limit", {{"size", kMaxAnswerBytes + 1}}, false},
      {"endless body", {{"endless", true}}, false},
      {"empty body", {{"body", ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = post(c.plan);
    ASSERT_EQ(result.has_value(), c.accepted) << (result ? "" : result.error().detail);
    if (result) {
      EXPECT_EQ(result->size(), kMaxAnswerBytes);
    } else {
      EXPECT_TRUE(result.error().is_temporary());
    }
  }
}

TEST_F(WinServiceClient, StatusesAndRetryHintsComeThroughTheBackend) {
  struct Case {
    const char* name;
    int status;
    Json headers;
    ServiceError::Kind kind;
    std::optional<std::uint32_t> hint;
  } cases[] = {
      {"404", 404, Json::array({{"Retry-After", "30"}}), ServiceError::Kind::kRejected, std::nullopt},
      {"429 with 30", 429, Json::array({{"Retry-After", "30"}}), ServiceError::Kind::kTemporary, 30},
      {"503 with +45 and spaces", 503, Json::array({{"retry-after", " +45 "}}),
       ServiceError::Kind::kTemporary, 45},
      {"503 without hint", 503, Json::array(), ServiceError::Kind::kTemporary, std::nullopt},
      {"302 is not followed", 302, Json::array({{"Location", "/echo"}}), ServiceError::Kind::kTemporary,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result =
        post({{"status", c.status}, {"headers", c.headers}, {"body", R"({"status":"active"})"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().retry_hint, c.hint);
  }
}

TEST_F(WinServiceClient, OnlyTheIntegrityRequestHasAnOverallTimeLimit) {
  const Json slow = {{"delay_ms", 3000}, {"body", R"({"ok":true})"}};
  auto start = std::chrono::steady_clock::now();
  const auto integrity = post(slow, kPcIntegrity);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(integrity);
  EXPECT_TRUE(integrity.error().is_temporary());
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 2900ms);

  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(post(slow, kPcCheck));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
}

}  // namespace
}  // namespace rz::store
