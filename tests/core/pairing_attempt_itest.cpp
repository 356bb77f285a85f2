// The pairing attempt over the real service client against a loopback service, on a fake clock, and
// the sign-out request.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "base/json.hpp"
#include "core/launch_adapters.hpp"
#include "core/pairing_attempt.hpp"
#include "store/pairing.hpp"
#include "support/fake_clock.hpp"
#include "support/https_server.hpp"

namespace rz::core {

using namespace store;
namespace {

using test::HttpsServer;

const std::string kSecret(64, 'd');
// 32 characters long; the short-proof case below cuts one off to get 31.
const std::string kProof = "0123456789abcdefABCDEF0123456789";
const std::string kStatusPage = "http://127.0.0.1:5555/?token=t";

// What the attempt did through its hooks, in order.
struct Controller {
  test::FakeClock clock;
  std::vector<std::string> steps;
  std::function<bool()> cancel = [] { return false; };
  // Left at its default, this lets the attempt go on to polling; a test sets a failure to stop it
  // at the window.
  Status show_result;

  // The hooks capture this Controller by pointer, so it must outlive them. Because cancel and
  // show_result are looked up on each call, a test can change them without building new hooks.
  PairingHooks hooks() {
    PairingHooks h;
    h.show = [this](const std::string& url, const std::optional<std::string>& pairing) -> Status {
      steps.push_back("show " + url + (pairing ? " " + *pairing : ""));
      return show_result;
    };
    h.publish = [this](std::string_view state) { steps.push_back("publish " + std::string(state)); };
    h.log = [this](std::string_view event) { steps.push_back("log " + std::string(event)); };
    h.cancel_requested = [this] { return cancel(); };
    h.wait = [this](Millis d) {
      steps.push_back("wait " + std::to_string(d.count()));
      // Moving the fake clock here is what brings the attempt to its five-minute limit; a hook
      // that merely recorded the wait would leave time standing still.
      clock.sleep_for(d);
    };
    h.status_page_url = kStatusPage;
    return h;
  }
};

class PairingTest : public ::testing::Test {
 protected:
  // Order matters: the client is built from the server's origin and CA file, and the service from
  // the client, so each must be declared after what it uses.
  HttpsServer server;
  ServiceClient client{server.origin(), server.pki().ca_file()};
  ClientService service{client};
  Controller controller;
  // Guards check_answers, which the test body fills and the server's request handler consumes.
  std::mutex mutex;
  std::deque<std::pair<int, std::string>> check_answers;  // consumed in order; the last one repeats

  // Installs a usable start answer but no check answers. A test whose attempt reaches polling must
  // call check_statuses first, because the handler takes front() of the queue.
  void SetUp() override {
    start_answer(R"({"code":"abcd-ef01-2345","until":1700000000,"autoProof":")" + kProof + R"("})");
    server.on_post("/api/pc-check", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      auto [status, body] = check_answers.front();
      // The last answer stays in the queue, so a single "unlinked" serves any number of polls.
      if (check_answers.size() > 1) check_answers.pop_front();
      res.status = status;
      if (!body.empty()) res.set_content(body, "application/json");
    });
  }

  void start_answer(const std::string& body, int status = 200) {
    // Body and status are captured by value because the handler runs after this function has
    // returned.
    server.on_post("/api/pc-start", [body, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  void check_statuses(std::initializer_list<std::pair<int, std::string>> answers) {
    std::lock_guard lock(mutex);
    check_answers.assign(answers);
  }
  static std::pair<int, std::string> status(const std::string& s) {
    return {200, R"({"status":")" + s + R"("})"};
  }
  // Collects from everything the server has recorded during the test, so the counts add up over
  // several attempts.
  std::vector<test::RecordedRequest> requests_to(const std::string& path) const {
    std::vector<test::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  PairingResult attempt() {
    return run_pairing_attempt(service, kSecret, controller.clock, controller.hooks());
  }
  // The code from SetUp reaches the sign-in address without dashes and in upper case:
  // abcd-ef01-2345 becomes ABCDEF012345, followed by a dot and the proof.
  std::string sign_in_step() const {
    return "show " + server.origin() + "/desktop-login ABCDEF012345." + kProof;
  }
};

TEST_F(PairingTest, PairsAfterPollingEveryThreeSeconds) {
  check_statuses({status("unlinked"), status("signed_out"), status("active")});
  const auto result = attempt();
  ASSERT_EQ(result.outcome, PairingOutcome::kPaired);
  EXPECT_EQ(result.answer->status, "active");
  // Three checks need two waits, since the first poll goes out at once. Success publishes no
  // state; it just shows the status page.
  EXPECT_EQ(controller.steps, (std::vector<std::string>{sign_in_step(), "log pair-started", "wait 3000",
                                                        "wait 3000", "show " + kStatusPage}));

  const auto start = requests_to("/api/pc-start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].body,
            R"({"secret":")" + kSecret + R"(","label":"Windows PC","os":"Windows","desktopAuto":true})");
  const auto checks = requests_to("/api/pc-check");
  ASSERT_EQ(checks.size(), 3u);
  // A set drops duplicates, so its size equals the number of checks only if each request carried a
  // fresh nonce.
  std::set<std::string> nonces;
  for (const auto& r : checks) {
    const auto body = parse_json(r.body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), 3u);
    EXPECT_EQ((*body)["secret"], kSecret);
    EXPECT_EQ((*body)["pairCode"], "ABCDEF012345");
    nonces.insert((*body)["nonce"].get<std::string>());
  }
  EXPECT_EQ(nonces.size(), 3u);
}

TEST_F(PairingTest, ExpiresAfterFiveMinutesAndTheNextAttemptAsksForANewCode) {
  check_statuses({status("unlinked")});
  const auto result = attempt();
  ASSERT_EQ(result.outcome, PairingOutcome::kExpired);
  // Polls at 0, 3, ..., 297 s; at 300 s the attempt gives up.
  EXPECT_EQ(requests_to("/api/pc-check").size(), 100u);
  // The 100th poll is still followed by a 3-second wait, which takes the clock from 297 to 300 s.
  // The state is published before the page is shown, and the 15-second wait comes last.
  const std::vector<std::string> tail(controller.steps.end() - 4, controller.steps.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"wait 3000", "publish pair-expired", "show " + kStatusPage,
                                            "wait 15000"}));

  // The clock and the server's records carry on from the first attempt, so the total of two start
  // requests means one for each attempt.
  EXPECT_EQ(attempt().outcome, PairingOutcome::kExpired);
  EXPECT_EQ(requests_to("/api/pc-start").size(), 2u);
}

TEST_F(PairingTest, ServiceErrorsDuringPollingDoNotEndTheAttempt) {
  // The 500 answer carries an "active" body on purpose: the HTTP status outweighs the body, or
  // pairing would end at the second check instead of the fifth.
  check_statuses(
      {{503, ""}, {500, R"({"status":"active"})"}, {404, ""}, status("unlinked"), status("active")});
  const auto result = attempt();
  ASSERT_EQ(result.outcome, PairingOutcome::kPaired);
  EXPECT_EQ(requests_to("/api/pc-check").size(), 5u);
}

TEST_F(PairingTest, DeniedShowsDeniedCloseAndWaitsSevenSeconds) {
  check_statuses({status("unlinked"), status("pair-denied")});
  const auto result = attempt();
  ASSERT_EQ(result.outcome, PairingOutcome::kDenied);
  const std::vector<std::string> tail(controller.steps.end() - 3, controller.steps.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"publish denied-close", "show " + kStatusPage, "wait 7000"}));
}

TEST_F(PairingTest, CancelEndsTheAttemptBeforeTheNextRequest) {
  check_statuses({status("unlinked")});
  int asked = 0;
  // True on the second question alone. The first lets one check through, and the attempt must stop
  // on the second without asking again for confirmation.
  controller.cancel = [&] { return ++asked == 2; };
  const auto result = attempt();
  EXPECT_EQ(result.outcome, PairingOutcome::kCancelled);
  EXPECT_EQ(requests_to("/api/pc-check").size(), 1u);
}

TEST_F(PairingTest, UnusableStartAnswerIsOfflineWithoutWindow) {
  // Ends in a comma so that it can be spliced between the code and autoProof. Each case has one
  // defect; the 503 body, for instance, is complete, so the status alone makes it unusable.
  const std::string until = R"("until":1,)";
  struct Case {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"service unavailable", 503, R"({"code":"abcd-ef01-2345","until":1,"autoProof":")" + kProof + R"("})"},
      {"no autoProof", 200, R"({"code":"abcd-ef01-2345","until":1})"},
      {"no until", 200, R"({"code":"abcd-ef01-2345","autoProof":")" + kProof + R"("})"},
      {"code of 11 digits", 200,
       R"({"code":"abcd-ef01-234",)" + until + R"("autoProof":")" + kProof + R"("})"},
      {"code of 13 digits", 200,
       R"({"code":"abcd-ef01-23456",)" + until + R"("autoProof":")" + kProof + R"("})"},
      {"letter beyond f", 200,
       R"({"code":"abcd-ef01-234g",)" + until + R"("autoProof":")" + kProof + R"("})"},
      {"short proof", 200,
       R"({"code":"abcd-ef01-2345",)" + until + R"("autoProof":")" + kProof.substr(1) + R"("})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The controller is shared by all cases, and the exact comparison below would otherwise
    // include the steps of earlier ones.
    controller.steps.clear();
    start_answer(c.body, c.status);
    const auto result = attempt();
    EXPECT_EQ(result.outcome, PairingOutcome::kOffline);
    EXPECT_EQ(controller.steps, (std::vector<std::string>{"publish offline", "wait 15000"}));
  }
  // Checked once after the loop, this covers every case: no unusable start answer led to a poll.
  EXPECT_TRUE(requests_to("/api/pc-check").empty());
}

TEST_F(PairingTest, WindowThatCannotStartEndsTheAttempt) {
  // The attempt hands on whatever failure the window hook gives.
  controller.show_result = fail("window-hook-failure");
  const auto result = attempt();
  ASSERT_EQ(result.outcome, PairingOutcome::kWindowFailed);
  EXPECT_EQ(result.failure->code, "window-hook-failure");
  // "log pair-started" is absent because it is logged after the window has been shown. This
  // outcome also publishes nothing and does not wait, unlike the offline one.
  EXPECT_EQ(controller.steps, (std::vector<std::string>{sign_in_step()}));
  EXPECT_TRUE(requests_to("/api/pc-check").empty());
}

TEST_F(PairingTest, SignOutSucceedsOnlyWhenTheServiceSaysSignedOut) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    // "unlinked" counts as success as well as "signed_out". A 200 alone is not enough: the answer
    // must have a status field with one of these values.
    bool succeeded;
  } cases[] = {
      {"signed_out", 200, R"({"status":"signed_out"})", true},
      {"unlinked", 200, R"({"status":"unlinked","reason":"gone"})", true},
      {"still signed in", 200, R"({"status":"active"})", false},
      {"unusable answer", 200, R"({"state":"signed_out"})", false},
      {"temporary", 503, "", false},
      {"rejected", 403, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Registered anew for each case. The handler refers to an entry of the local array, so it may
    // be called only while this test body runs.
    server.on_post("/api/pc-signout", [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (!c.body.empty()) res.set_content(c.body, "application/json");
    });
    EXPECT_EQ(sign_out_succeeded(sign_out(client, kSecret)), c.succeeded);
  }
  const auto sent = requests_to("/api/pc-signout");
  ASSERT_FALSE(sent.empty());
  const auto body = parse_json(sent[0].body);
  ASSERT_TRUE(body);
  // Secret and nonce are the whole body; unlike a check, a sign-out sends no pairCode.
  EXPECT_EQ(body->size(), 2u);
  EXPECT_EQ((*body)["secret"], kSecret);
  EXPECT_TRUE((*body)["nonce"].is_string());
}

}  // namespace
}  // namespace rz::core
