/*
 * Runs report_integrity and IntegrityReports against a loopback HTTPS server whose
 * /api/pc-integrity answer is set through answer(). The tests look at the returned value and,
 * through the requests the server recorded, at what was really sent. So the answer has to be set
 * first, then comes the report, and the recorded requests are read last.
 */
#include "store/integrity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/json.hpp"
#include "package/archive.hpp"
#include "support/https_server.hpp"

namespace rz::store {
namespace {

using namespace std::chrono_literals;

const std::string kSecret(64, 'f');

class IntegrityTest : public ::testing::Test {
 protected:
  test::HttpsServer server;
  ServiceClient client{server.origin(), server.pki().ca_file()};

  // The handler keeps its own copies of body, status and delay, so it stays valid after answer()
  // returns.
  void answer(std::string body, int status = 200, std::chrono::milliseconds delay = 0ms) {
    server.on_post("/api/pc-integrity", [=](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(delay);
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
};

TEST_F(IntegrityTest, TrueOnlyForAnAcceptedReport) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    bool result;
  } cases[] = {
      {"ok true", R"({"ok":true})", 200, true},        {"ok false", R"({"ok":false})", 200, false},
      {"no ok", R"({"accepted":true})", 200, false},   {"ok not a boolean", R"({"ok":"true"})", 200, false},
      {"service error", R"({"ok":true})", 500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.body, c.status);
    EXPECT_EQ(report_integrity(client, kSecret, "installed-files", "workspace-1.2.3"), c.result);
  }
  const auto body = parse_json(server.requests().back().body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 4u);
  EXPECT_EQ((*body)["secret"], kSecret);
  EXPECT_TRUE((*body)["nonce"].is_string());
  EXPECT_EQ((*body)["code"], "installed-files");
  EXPECT_EQ((*body)["release"], "workspace-1.2.3");
}

TEST_F(IntegrityTest, SlowServiceGivesFalseWithinTwoSeconds) {
  answer(R"({"ok":true})", 200, 3000ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(report_integrity(client, kSecret, "installed-files", "workspace-1.2.3"));
  // The service would answer ok after 3000 ms, so ending before 2900 ms shows that the client gave
  // up waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2900ms);
}

// false means a report went out and was not accepted; nullopt means the code was used before and
// nothing is sent. The failed first report still counts, so three calls make two requests.
TEST_F(IntegrityTest, EachCodeIsReportedOncePerRun) {
  answer(R"({"ok":false})");
  IntegrityReports reports;
  EXPECT_EQ(reports.report_once(client, kSecret, "installed-files", "w-1"), false);
  EXPECT_EQ(reports.report_once(client, kSecret, "installed-files", "w-1"), std::nullopt);
  EXPECT_EQ(reports.report_once(client, kSecret, package::kZipHash, "w-1"), false);
  EXPECT_EQ(server.request_count(), 2u);
}

}  // namespace
}  // namespace rz::store
