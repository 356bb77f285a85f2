#include "ui/window_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "support/fake_clock.hpp"
#include "ui/status_server.hpp"

namespace rz::ui {
namespace {

using ::testing::ElementsAre;

// Written without a trailing slash, because the tests append paths to it and compare the joined
// text.
constexpr std::string_view kOrigin = "https://member.example";
// A pairing value the logic accepts: 12 characters, a dot and 32 lower-case hex digits. Tests that
// need a refused value change one character of it.
const std::string kPair = "0123456789AB.0123456789abcdef0123456789abcdef";
// The page shown in the close guard table. A guard reply counts only when it comes from this host
// and port.
constexpr std::string_view kPage = "http://127.0.0.1:5000/?token=t";

// Records what the logic asks of the window; timers and cookie jobs run when the test says so.
class FakeWindow final : public WebWindow {
 public:
  platform::NativeWindow native_handle() const override { return 42; }
  // The header is part of the logged text, so a comparison with a plain "navigate" line also
  // proves that no header went along.
  void navigate(const std::string& url, const std::optional<std::string>& header) override {
    log.push_back("navigate " + url + (header ? " header=" + *header : ""));
  }
  // Holds the completion instead of calling it, so the removal stays under way until the test runs
  // cookie_done. A second removal would replace the first callback.
  void delete_cookies(const std::string& url, const std::string& name, std::function<void()> done) override {
    log.push_back("delete-cookies " + name + " " + url);
    cookie_done = std::move(done);
  }
  void open_in_browser(const std::string& url) override { log.push_back("browser " + url); }
  // The script is recorded even when script_ok is false, which plays an engine that cannot start
  // it.
  bool run_script(const std::string& script) override {
    scripts.push_back(script);
    return script_ok;
  }
  void ask_question(const std::string& caption, const std::string& text) override {
    questions.push_back(caption + "|" + text);
  }
  // Runs inline, so whatever the logic posts has finished by the time the call into the logic
  // returns.
  void post(std::function<void()> task) override { task(); }
  // Entry i of delays and entry i of timers come from the same call. Nothing is taken out after it
  // has run, so a test can also fire a timer whose round is long over.
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    delays.push_back(delay);
    timers.push_back(std::move(task));
  }
  // Only counts, so a test can go on after a close and notice a second one.
  void close() override { ++closes; }
  void run() override {}

  std::vector<std::string> log;
  std::vector<std::string> scripts;
  std::vector<std::string> questions;
  std::vector<std::function<void()>> timers;
  std::vector<std::chrono::milliseconds> delays;
  // Empty until a removal is asked for, so testing it for a value shows whether one was.
  std::function<void()> cookie_done;
  bool script_ok = true;
  int closes = 0;
};

// The window is declared before the logic and so is destroyed after it; the logic keeps the
// pointer it gets in attach().
struct Fixture {
  FakeWindow window;
  WindowLogic logic{std::string(kOrigin)};
  Fixture() { logic.attach(&window); }
  // Plays one request from the launcher. The last field is the launcher's pid, which no test in
  // this file looks at.
  void show(const std::string& url, std::optional<std::string> pairing = std::nullopt) {
    logic.handle_request({url, std::move(pairing), 1});
  }
};

// Six requests lead to five window calls: two are dropped, three load without a header, and the
// last one needs a cookie removal and then a load. The header requires both the exact sign-in
// address and a valid pairing value.
TEST(WindowLogic, RequestsAreCheckedAndTheSignInPageGetsCookieRemovalThenHeader) {
  Fixture f;
  f.show("http://127.0.0.1:5000/?token=t");
  f.show("http://127.0.0.1:0/");         // dropped
  f.show("https://elsewhere.example/");  // dropped
  // A dropped request must leave the current address alone as well, not merely cause no
  // navigation.
  EXPECT_EQ(f.logic.current_url(), "http://127.0.0.1:5000/?token=t");
  // The "G" is no hex digit, so the pairing value is refused while the page itself still loads.
  f.show(std::string(kOrigin) + "/desktop-login", "0123456789AG.0123456789abcdef0123456789abcdef");
  f.show(std::string(kOrigin) + "/account", kPair);
  f.show(std::string(kOrigin) + "/desktop-login", kPair);
  ASSERT_TRUE(f.window.cookie_done);
  // Three plain navigations and the cookie removal make four entries.
  EXPECT_EQ(f.window.log.size(), 4U);  // the header navigation waits for the cookie removal
  f.window.cookie_done();
  EXPECT_THAT(f.window.log, ElementsAre("navigate http://127.0.0.1:5000/?token=t",
                                        "navigate https://member.example/desktop-login",
                                        "navigate https://member.example/account",
                                        "delete-cookies rz_member https://member.example/api/session",
                                        "navigate https://member.example/desktop-login header=" + kPair));
}

// The second request arrives while the first still waits for its cookies. The late completion must
// then do nothing, or it would pull the window back to the sign-in page.
TEST(WindowLogic, ARequestDuringTheCookieRemovalWins) {
  Fixture f;
  f.show(std::string(kOrigin) + "/desktop-login", kPair);
  f.show("http://127.0.0.1:5000/");
  f.window.cookie_done();
  EXPECT_THAT(f.window.log, ElementsAre("delete-cookies rz_member https://member.example/api/session",
                                        "navigate http://127.0.0.1:5000/"));
  EXPECT_EQ(f.logic.current_url(), "http://127.0.0.1:5000/");
}

// Follows a sign-in that never arrives: one first load, one more per entry in kSignInRetryDelays,
// then the status page. The four header loads expected below are that first load and three
// retries.
TEST(WindowLogic, ALostSignInPageIsAskedForAgainThenTheStatusPageSaysSo) {
  const std::string status = "http://127.0.0.1:5000/?token=0a1b";
  const std::string sign_in = std::string(kOrigin) + "/desktop-login";
  const std::string header_load = "navigate " + sign_in + " header=" + kPair;
  Fixture f;
  f.show(status);
  f.show(sign_in, kPair);
  f.window.cookie_done();
  // The status page's own document arriving late does not count as the sign-in page.
  EXPECT_TRUE(f.logic.on_main_document(status));
  // Each failure arms one timer with the next delay, and running that timer loads the page again
  // with its header.
  for (std::size_t i = 0; i < kSignInRetryDelays.size(); ++i) {
    f.logic.on_load_failed(sign_in);
    ASSERT_EQ(f.window.delays.size(), i + 1);
    EXPECT_EQ(f.window.delays[i], kSignInRetryDelays[i]);
    f.window.timers[i]();
  }
  // No delay is left for this failure, so the logic gives up and returns to the last status page
  // it was asked to show.
  f.logic.on_load_failed(sign_in);
  // The fragment tells the status page what happened while the rest of its address, token
  // included, stays the same.
  const std::string shown = status + "#signin-failed";
  EXPECT_THAT(
      f.window.log,
      ElementsAre("navigate " + status, "delete-cookies rz_member " + std::string(kOrigin) + "/api/session",
                  header_load, header_load, header_load, header_load, "navigate " + shown));
  EXPECT_EQ(f.logic.current_url(), shown);
  EXPECT_FALSE(f.logic.sign_in_due());

  // Cleared so that the check below sees just what the retry messages cause.
  f.window.log.clear();
  f.logic.on_page_message("rz-signin-retry", std::string(kOrigin) + "/");  // not from the status page
  f.logic.on_page_message("rz-signin-retry", shown);
  f.logic.on_page_message("rz-signin-retry", shown);  // one round per press
  // The retry still has the pairing value and loads at once; the cookies are not removed a second
  // time.
  EXPECT_THAT(f.window.log, ElementsAre(header_load));
  EXPECT_EQ(f.logic.current_url(), sign_in);

  // Once a page of the service has arrived, its own failures are the engine's to show.
  EXPECT_TRUE(f.logic.on_main_document(sign_in));
  // The count of delays stays as it was, since this failure comes after the sign-in page's
  // document arrived and starts no retry.
  f.logic.on_load_failed(std::string(kOrigin) + "/next");
  EXPECT_EQ(f.window.delays.size(), kSignInRetryDelays.size());
}

// A retry timer cannot be taken back once armed, so it has to notice on firing that another page
// was requested meanwhile.
TEST(WindowLogic, ARequestDuringASignInRetryWins) {
  Fixture f;
  f.show(std::string(kOrigin) + "/desktop-login", kPair);
  f.window.cookie_done();
  f.logic.on_load_failed(std::string(kOrigin) + "/desktop-login");
  f.show("http://127.0.0.1:5000/?token=0a1b");
  f.logic.on_load_failed("http://127.0.0.1:5000/?token=0a1b");  // not the sign-in page: no retry
  // One timer for two failures: the failed status page armed none.
  ASSERT_EQ(f.window.timers.size(), 1U);
  f.window.log.clear();
  f.window.timers[0]();
  EXPECT_TRUE(f.window.log.empty());
  EXPECT_FALSE(f.logic.sign_in_due());
}

// The builder and the check must agree on one form. Each refused address breaks a single part of
// it: an empty token, upper-case digits, another path, a missing port, the wrong scheme, an extra
// parameter.
TEST(StatusPageUrl, OnlyTheFormTheServerGives) {
  EXPECT_TRUE(is_status_page_url(status_page_url(41234, "0123456789abcdef0123456789abcdef")));
  for (const char* url : {"http://127.0.0.1:5000/?token=", "http://127.0.0.1:5000/?token=AB",
                          "http://127.0.0.1:5000/app?token=ab", "http://127.0.0.1:/?token=ab",
                          "https://127.0.0.1:5000/?token=ab", "http://127.0.0.1:5000/?token=ab&x=1"}) {
    EXPECT_FALSE(is_status_page_url(url)) << url;
  }
}

// The service's pages are not asked about running jobs, so the close needs neither a script nor a
// timer.
TEST(WindowLogic, CloseOffLoopbackIsImmediate) {
  Fixture f;
  f.show(std::string(kOrigin) + "/desktop-login");
  f.logic.on_close_requested();
  EXPECT_EQ(f.window.closes, 1);
  EXPECT_TRUE(f.window.scripts.empty());
}

// Each case starts a fresh guard and lets one event happen. A row ending in 0, 0 means the guard
// is still waiting: the event neither closed the window nor raised the question.
TEST(WindowLogic, CloseOnLoopbackAsksTheBusyCountFirst) {
  // The closes and questions fields are the totals expected after the answer has run.
  struct Case {
    const char* name;
    std::function<void(Fixture&)> answer;
    int closes;
    std::size_t questions;
  } cases[] = {
      {"count 0 closes", [](Fixture& f) { f.logic.on_page_message("rz-busy:1:0", kPage); }, 1, 0},
      {"count 2 asks", [](Fixture& f) { f.logic.on_page_message("rz-busy:1:2", kPage); }, 0, 1},
      {"no answer: the fallback closes", [](Fixture& f) { f.window.timers.at(0)(); }, 1, 0},
      {"other serial ignored", [](Fixture& f) { f.logic.on_page_message("rz-busy:7:0", kPage); }, 0, 0},
      {"malformed reply ignored", [](Fixture& f) { f.logic.on_page_message("rz-busy:1:-2", kPage); }, 0, 0},
      {"other message ignored", [](Fixture& f) { f.logic.on_page_message("hello", kPage); }, 0, 0},
      {"reply from another loopback port dropped",
       [](Fixture& f) { f.logic.on_page_message("rz-busy:1:0", "http://127.0.0.1:5001/"); }, 0, 0},
      {"reply from the service dropped",
       [](Fixture& f) { f.logic.on_page_message("rz-busy:1:0", std::string(kOrigin) + "/"); }, 0, 0},
      {"reply from a look-alike host dropped",
       [](Fixture& f) { f.logic.on_page_message("rz-busy:1:0", "http://127.0.0.1:5000.evil/"); }, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.show("http://127.0.0.1:5000/?token=t");
    f.logic.on_close_requested();
    ASSERT_EQ(f.window.scripts.size(), 1U);
    // Serials start at 1 for a new logic object, which is why the replies in the table carry 1.
    EXPECT_EQ(f.window.scripts[0], busy_check_script(1));
    // The fallback is armed together with the script, so a page that never replies cannot hold the
    // window open.
    EXPECT_THAT(f.window.delays, ElementsAre(kBusyFallback));
    c.answer(f);
    EXPECT_EQ(f.window.closes, c.closes);
    EXPECT_EQ(f.window.questions.size(), c.questions);
  }
}

// Walks through two rounds. The first is answered with 3 jobs and then with No, the second with 1
// job and then with Yes; events left over from the first must not touch the second.
TEST(WindowLogic, GuardIgnoresClosesAndLateRepliesWhileUnderWay) {
  Fixture f;
  f.show("http://127.0.0.1:5000/");
  f.logic.on_close_requested();
  f.logic.on_close_requested();  // while waiting: nothing
  EXPECT_EQ(f.window.scripts.size(), 1U);
  // Hands over serial and count directly, past the parsing and the origin check that
  // on_page_message does.
  f.logic.on_busy_reply(1, 3);
  ASSERT_EQ(f.window.questions.size(), 1U);
  EXPECT_EQ(f.window.questions[0], "RZ Quillmoth|" + busy_question_text(3));
  f.logic.on_close_requested();  // during the question: nothing
  f.window.timers.at(0)();       // the fallback of the answered round: ignored
  EXPECT_EQ(f.window.scripts.size(), 1U);
  EXPECT_EQ(f.window.closes, 0);
  f.logic.on_question_answered(false);  // No keeps the window
  EXPECT_EQ(f.window.closes, 0);
  EXPECT_FALSE(f.logic.guard_active());

  f.logic.on_close_requested();  // a new round with the next serial
  // Two scripts in total, so the declined question did not leave the guard blocked.
  ASSERT_EQ(f.window.scripts.size(), 2U);
  EXPECT_EQ(f.window.scripts[1], busy_check_script(2));
  f.logic.on_page_message("rz-busy:1:0", "http://127.0.0.1:5000/");  // the old serial
  EXPECT_EQ(f.window.closes, 0);
  // The reply comes from another path than the page requested; the same host and port are enough.
  f.logic.on_page_message("rz-busy:2:1", "http://127.0.0.1:5000/jobs");
  f.logic.on_question_answered(true);
  EXPECT_EQ(f.window.closes, 1);
}

// Checks both stages of the rule: on_navigation chooses before a load starts, and on_main_document
// and on_download judge what has arrived.
TEST(WindowLogic, PagesGoOnlyWhereTheWindowMay) {
  const std::string service(kOrigin);
  const std::string sign_in = service + "/desktop-login";
  using Choice = NavigationChoice;
  // Fields left out of an initializer keep their defaults, so each row names only the facts that
  // decide it.
  struct Case {
    const char* name;
    PageNavigation navigation;
    Choice choice;
  } cases[] = {
      {"loopback link", {.url = "http://127.0.0.1:5000/jobs", .user_clicked = true}, Choice::kLoad},
      {"service page by script", {.url = service + "/account"}, Choice::kLoad},
      {"foreign https link clicked",
       {.url = "https://news.example/a", .user_clicked = true},
       Choice::kOpenInBrowser},
      {"foreign http link clicked", {.url = "http://news.example/a", .user_clicked = true}, Choice::kLoad},
      {"foreign new window clicked",
       {.url = "https://news.example/", .user_clicked = true, .new_window = true},
       Choice::kOpenInBrowser},
      {"foreign new window by script", {.url = "https://news.example/", .new_window = true}, Choice::kIgnore},
      {"allowed new window", {.url = service + "/help", .new_window = true}, Choice::kLoadAfresh},
      {"sign-in load itself", {.url = sign_in, .carries_pair_header = true}, Choice::kLoad},
      {"sign-in redirect to the service",
       {.url = service + "/welcome", .redirect = true, .carries_pair_header = true},
       Choice::kLoadAfresh},
      {"sign-in redirect elsewhere",
       {.url = "http://evil.example/", .redirect = true, .carries_pair_header = true},
       Choice::kIgnore},
      {"sign-in redirect to a loopback page",
       {.url = "http://127.0.0.1:80/x", .redirect = true, .carries_pair_header = true},
       Choice::kLoadAfresh},
      {"sign-in redirect to itself",
       {.url = sign_in, .redirect = true, .carries_pair_header = true},
       Choice::kLoad},
      {"clicked https link with a control byte",
       {.url = "https://a.example/\n", .user_clicked = true},
       Choice::kLoad},
  };
  // Nothing has been requested on this fixture, so the choices rest on the navigation and the
  // configured origin alone.
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.logic.on_navigation(c.navigation), c.choice);
  }
  // Whatever a frame may load, the window's own document and downloads keep to the rule.
  EXPECT_TRUE(f.logic.on_main_document("http://127.0.0.1:5000/"));
  EXPECT_TRUE(f.logic.on_main_document(service + "/account"));
  // The same address got kLoad in the table above. A navigation may belong to a frame, so a
  // foreign page is stopped here, when it turns out to be the window's own document.
  EXPECT_FALSE(f.logic.on_main_document("http://news.example/a"));
  // The host begins with the whole service origin, so a plain prefix comparison would wrongly
  // accept it.
  EXPECT_FALSE(f.logic.on_main_document("https://member.example.evil/"));
  EXPECT_TRUE(f.logic.on_download("http://127.0.0.1:5000/export.csv"));
  EXPECT_TRUE(f.logic.on_download(service + "/invoice.pdf"));
  EXPECT_FALSE(f.logic.on_download("https://files.example/x.exe"));
}

// Three deaths on a controlled clock: the second comes exactly kContentCrashWindow after the first
// and reloads, the third one millisecond short of that after the second and ends the window.
TEST(WindowLogic, ContentThatDiesIsReloadedOnceAMinute) {
  test::FakeClock clock;
  FakeWindow window;
  WindowLogic logic(std::string(kOrigin), clock);
  logic.attach(&window);
  logic.handle_request({std::string(kOrigin) + "/desktop-login", kPair, 1});
  window.cookie_done();
  window.log.clear();

  // The sign-in page comes back with its header and without another cookie removal.
  logic.on_content_ended(std::string(kOrigin) + "/desktop-login");
  clock.advance(kContentCrashWindow);  // a minute later counts as a first time again
  // Reloads the page the content was on, not the one requested, and without a header, since it is
  // not the sign-in page.
  logic.on_content_ended(std::string(kOrigin) + "/account");
  EXPECT_THAT(window.log, ElementsAre("navigate https://member.example/desktop-login header=" + kPair,
                                      "navigate https://member.example/account"));
  EXPECT_EQ(window.closes, 0);
  EXPECT_FALSE(logic.crashed_out());

  clock.advance(kContentCrashWindow - std::chrono::milliseconds(1));
  logic.on_content_ended("about:blank");
  EXPECT_EQ(window.closes, 1);
  EXPECT_TRUE(logic.crashed_out());
  // Still the two earlier reloads: the death that closes the window does not navigate first.
  EXPECT_EQ(window.log.size(), 2U);
}

// When the page that died is not one the window may show, the last requested address is loaded
// instead.
TEST(WindowLogic, ContentEndedOnAPageOutsideTheRuleReloadsTheRequestedPage) {
  Fixture f;
  f.show("http://127.0.0.1:5000/?token=t");
  f.logic.on_content_ended("");
  EXPECT_THAT(f.window.log, ElementsAre("navigate http://127.0.0.1:5000/?token=t",
                                        "navigate http://127.0.0.1:5000/?token=t"));
}

// With no script running, no reply can come, so waiting for the fallback would only delay the
// close. No timer is left behind either.
TEST(WindowLogic, ScriptThatCannotStartClosesAtOnce) {
  Fixture f;
  f.window.script_ok = false;
  f.show("http://127.0.0.1:5000/");
  f.logic.on_close_requested();
  EXPECT_EQ(f.window.closes, 1);
  EXPECT_TRUE(f.window.timers.empty());
}

TEST(WindowTexts, GuardScriptQuestionAndReplies) {
  // The script turns every failure into a count of 0: an error status, a body without a usable
  // number and a failed request all let the window close.
  EXPECT_EQ(busy_check_script(12),
            "(() => { const send = (n) => window.ipc.postMessage('rz-busy:12:' + n);\n"
            "          fetch('/api/rz/jobs/busy', { cache: 'no-store' })\n"
            "            .then(r => r.ok ? r.json() : { busy: 0 }).then(d => send(Number(d.busy) || 0))"
            ".catch(() => send(0)); })()");
  // Names the number of running jobs, warns that closing stops them midway and that they must be
  // started again later, then asks whether to close.
  EXPECT_EQ(busy_question_text(2),
            "ยังมีงานที่ทำอยู่ 2 งาน\nถ้าปิดตอนนี้ งานจะหยุดกลางทาง และต้องกด \"ทำอีกครั้ง\" ทีหลัง\n\nปิดโปรแกรมเลยไหม?");
  // The serial is an unsigned 64-bit number. 18446744073709551615 is the largest that fits; one
  // more must be refused and not wrap round to 0. Signs, fractions, empty parts and extra parts
  // are refused too.
  struct Case {
    std::string_view text;
    bool ok;
    std::uint64_t serial, count;
  } cases[] = {
      {"rz-busy:1:0", true, 1, 0},
      {"rz-busy:18446744073709551615:4", true, 18446744073709551615ULL, 4},
      {"rz-busy:18446744073709551616:4", false, 0, 0},
      {"rz-busy:1", false, 0, 0},
      {"rz-busy::1", false, 0, 0},
      {"rz-busy:1:", false, 0, 0},
      {"rz-busy:+1:2", false, 0, 0},
      {"rz-busy:1:2:3", false, 0, 0},
      {"rz-busy:1:2.5", false, 0, 0},
      {"RZ-BUSY:1:2", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto parsed = parse_busy_message(c.text);
    // Must hold before the values are read, as a refused text has none.
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (parsed) {
      EXPECT_EQ(parsed->first, c.serial);
      EXPECT_EQ(parsed->second, c.count);
    }
  }
}

// A frame is the tag followed by eight value bytes, lowest first. For 0x0102030405060708 byte 1 is
// 0x08 and byte 8 is 0x01.
TEST(WindowFrames, TagAndLittleEndianValue) {
  const Frame frame = make_frame('R', 0x0102030405060708ULL);
  EXPECT_EQ(static_cast<char>(frame[0]), 'R');
  EXPECT_EQ(frame[1], std::byte{0x08});
  EXPECT_EQ(frame[8], std::byte{0x01});
  EXPECT_EQ(read_frame(frame), std::make_pair('R', std::uint64_t{0x0102030405060708ULL}));
}

}  // namespace
}  // namespace rz::ui
