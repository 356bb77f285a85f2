// The status server over real loopback sockets: every route and refusal, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "platform/socket.hpp"
#include "ui/status_page.hpp"
#include "ui/status_server.hpp"
#include "ui/status_snapshot.hpp"

namespace rz::ui {
namespace {

using namespace std::chrono_literals;

// The port, token, snapshot and command slot are static, so one server answers for the whole suite
// while SetUp gives each test the same starting state. A test that leaves a snapshot or a command
// behind therefore cannot change the next one. The helpers build on each other: fill() turns a
// request template into bytes, exchange() sends them over a new connection, and answer() gives the
// text the reply must equal.
class StatusServerTest : public ::testing::Test {
 protected:
  // Starts the server once, before the first test. The server is handed the same snapshot and slot
  // objects that the tests hold, so a publish here shows up in its answers and a command it stores
  // can be taken here.
  static void SetUpTestSuite() {
    snapshot_ = std::make_shared<SharedSnapshot>();
    commands_ = std::make_shared<CommandSlot>();
    Result<StatusListener> listener = bind_status_listener();
    ASSERT_TRUE(listener) << listener.error().detail;
    // The port has to be read before the listener is moved into the server below, since every
    // later connection and every expected Host and Origin value is built from it.
    port_ = listener->port;
    token_ = make_launcher_token();
    ASSERT_TRUE(start_status_server({std::move(*listener), token_, snapshot_, commands_, nullptr}));
  }

  // Publishing replaces the whole record, and the take that follows drops a command left by the
  // previous test.
  void SetUp() override {
    snapshot_->publish(starting_snapshot());
    (void)commands_->take_command();
  }

  // The Host value the server insists on, port included. The same address written as localhost, or
  // without the port, is refused by the cases below.
  static std::string host() { return "127.0.0.1:" + std::to_string(port_); }
  static std::string origin() { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replaces {H} (expected host), {O} (expected origin), {P} (port) and {T} (token).
  static std::string fill(std::string text) {
    const std::pair<std::string, std::string> keys[] = {
        {"{H}", host()}, {"{O}", origin()}, {"{P}", std::to_string(port_)}, {"{T}", token_}};
    for (const auto& [key, value] : keys) {
      // The search goes on behind the inserted value, not at its start, so a value that contained
      // its own key could not keep the loop running for ever.
      for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
      }
    }
    return text;
  }

  // Sends `request` as is and returns everything the server wrote before it closed the connection.
  // With `then_close` the client ends its sending side after the request, as a peer that hangs up.
  static std::string exchange(std::string_view request, bool then_close = false) {
    // EXPECT is used here instead of ASSERT because ASSERT returns without a value and cannot
    // stand in a function that returns a string. A failed connection returns an empty string, the
    // same as a connection closed without an answer, but the failed expectation is already
    // recorded.
    Result<platform::Socket> client = platform::connect_loopback_v4(port_);
    EXPECT_TRUE(client);
    if (!client) return {};
    // The client's own limits keep a server that never closes from hanging the test, and they lie
    // well above the time within which the server must drop a slow client.
    EXPECT_TRUE(client->set_timeouts(10s, 10s));
    // An empty request sends nothing at all, which gives the silent client of the time-out test
    // and the peer that hangs up before its request line.
    if (!request.empty()) {
      EXPECT_TRUE(client->send_all(request));
    }
    // Only the sending side ends. The client can still receive, which the cut-off "GET" case needs
    // to read its 400 answer.
    if (then_close) client->shutdown_send();
    return read_to_end(*client);
  }

  // Collects bytes until the peer closes (zero bytes) or a receive fails, and returns what came so
  // far in both cases. A reset after a refused head thus reads as an empty answer, just like an
  // orderly close. It relies on the server closing after each reply, as there is no parsing of
  // Content-Length here.
  static std::string read_to_end(platform::Socket& client) {
    std::string out;
    char buffer[65536];
    for (;;) {
      const Result<std::size_t> got = client.receive(buffer);
      if (!got || *got == 0) break;
      out.append(buffer, *got);
    }
    return out;
  }

  // Builds the complete reply, with Content-Length counted from the body in bytes. Tests compare
  // the whole string, so a header that is added, dropped or moved in the server fails them until
  // this text is changed too.
  static std::string answer(std::string_view status, std::string_view type, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nReferrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\nCache-Control: no-store\r\n"
           "Connection: close\r\n\r\n" +
           std::string(body);
  }

  static inline std::shared_ptr<SharedSnapshot> snapshot_;
  static inline std::shared_ptr<CommandSlot> commands_;
  static inline std::uint16_t port_ = 0;
  static inline std::string token_;
};

// What /state serves for the record SetUp publishes, so it is the expected body wherever a test
// has not published something else.
constexpr std::string_view kStarting =
    R"({"state":"starting","code":null,"seconds_left":0,"done_bytes":0,"total_bytes":0,"reason":null,"notice":null,"repair":false})";

// Each case goes over its own connection. Together they pin the order of the checks: the request
// line, then Host, then a foreign Origin, then the token, and the route last. That is why PUT
// /state gets "token" without a token and "not-found" with one. A missing Origin is refused only
// on the POST of a command path; a POST to an unknown path without one gets "not-found".
TEST_F(StatusServerTest, AnswersEveryRouteAndRefusalExactly) {
  struct Case {
    const char* name;
    std::string request;  // with {H} {O} {P} {T} placeholders
    std::string status;   // empty: the connection is closed without an answer
    std::string type;
    std::string body;
    // Needed where the head is incomplete: without the hang-up the server would wait for more
    // bytes until its time-out.
    bool then_close = false;  // the client hangs up after sending
  };
  const std::string ok = "200 OK";
  const std::string forbidden = "403 Forbidden";
  const std::string not_found = "404 Not Found";
  const std::string json = "application/json";
  const std::string text = "text/plain";
  const std::string starting(kStarting);
  // The padding alone is longer than the 16384 bytes allowed for a head, so this case does not
  // depend on the length of the other lines. The exact limit is tested separately below.
  const std::string big_header = "X-Pad: " + std::string(16400, 'a') + "\r\n";
  // A correct token in either the query or the header is enough. In the query the first pair named
  // "token" decides, and nothing is percent-decoded: "%74oken" is a different name, though it
  // would decode to "token". For repeated Host headers the last one decides. The cases that end
  // without an answer are heads that never finish, heads over the cap, and heads that are not
  // valid UTF-8.
  const Case cases[] = {
      {"state with the token in the query", "GET /state?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n", ok, json,
       starting},
      {"state with the token in the header only",
       "GET /state HTTP/1.1\r\nHost: {H}\r\nX-Launcher-Token: {T}\r\n\r\n", ok, json, starting},
      {"header name in any letter case",
       "GET /state HTTP/1.1\r\nHost: {H}\r\nx-LAUNCHER-tOkEn:   {T}  \r\n\r\n", ok, json, starting},
      {"wrong query token, right header",
       "GET /state?token=0123 HTTP/1.1\r\nHost: {H}\r\nX-Launcher-Token: {T}\r\n\r\n", ok, json, starting},
      {"no token at all", "GET /state HTTP/1.1\r\nHost: {H}\r\n\r\n", forbidden, text, "token"},
      {"wrong header token", "GET /state HTTP/1.1\r\nHost: {H}\r\nX-Launcher-Token: {T}0\r\n\r\n", forbidden,
       text, "token"},
      {"only the first token pair counts", "GET /state?token=wrong&token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n",
       forbidden, text, "token"},
      {"token pair after other pairs", "GET /state?a=1&b&token={T}&token=x HTTP/1.1\r\nHost: {H}\r\n\r\n", ok,
       json, starting},
      {"a piece without = is skipped", "GET /state?token&token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n", ok, json,
       starting},
      {"percent-encoded token stays encoded", "GET /state?%74oken={T} HTTP/1.1\r\nHost: {H}\r\n\r\n",
       forbidden, text, "token"},
      {"percent-encoded token value", "GET /state?token=%{T} HTTP/1.1\r\nHost: {H}\r\n\r\n", forbidden, text,
       "token"},
      {"host written as localhost", "GET /?token={T} HTTP/1.1\r\nHost: localhost:{P}\r\n\r\n", forbidden,
       text, "host"},
      {"host without the port", "GET /state?token={T} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", forbidden, text,
       "host"},
      {"missing host", "GET /state?token={T} HTTP/1.1\r\n\r\n", forbidden, text, "host"},
      {"host checked before the token", "GET /state HTTP/1.1\r\nHost: evil.example\r\n\r\n", forbidden, text,
       "host"},
      {"the last host wins", "GET /state?token={T} HTTP/1.1\r\nHost: evil\r\nHOST: {H}\r\n\r\n", ok, json,
       starting},
      {"foreign origin on a read",
       "GET /state?token={T} HTTP/1.1\r\nHost: {H}\r\nOrigin: http://127.0.0.1:1\r\n\r\n", forbidden, text,
       "origin"},
      {"origin checked before the token", "GET /state HTTP/1.1\r\nHost: {H}\r\nOrigin: null\r\n\r\n",
       forbidden, text, "origin"},
      {"own origin on a read", "GET /state?token={T} HTTP/1.1\r\nHost: {H}\r\nOrigin: {O}\r\n\r\n", ok, json,
       starting},
      {"post without origin", "POST /retry?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n", forbidden, text,
       "origin"},
      {"post with a foreign origin",
       "POST /retry?token={T} HTTP/1.1\r\nHost: {H}\r\nOrigin: http://localhost:{P}\r\n\r\n", forbidden, text,
       "origin"},
      {"post without a token", "POST /retry HTTP/1.1\r\nHost: {H}\r\nOrigin: {O}\r\n\r\n", forbidden, text,
       "token"},
      {"post to an unknown path without origin", "POST /reboot?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n",
       not_found, text, "not-found"},
      {"post to an unknown path with origin",
       "POST /reboot HTTP/1.1\r\nHost: {H}\r\nOrigin: {O}\r\nX-Launcher-Token: {T}\r\n\r\n", not_found, text,
       "not-found"},
      {"get of a command path", "GET /retry?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n", not_found, text,
       "not-found"},
      {"post of the state path", "POST /state?token={T} HTTP/1.1\r\nHost: {H}\r\nOrigin: {O}\r\n\r\n",
       not_found, text, "not-found"},
      {"unknown path", "GET /favicon.ico?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n", not_found, text,
       "not-found"},
      {"paths are case-sensitive", "GET /State?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n", not_found, text,
       "not-found"},
      {"methods are case-sensitive", "get /state?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n", not_found, text,
       "not-found"},
      {"put of state with a token", "PUT /state?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n", not_found, text,
       "not-found"},
      {"put of state without a token", "PUT /state HTTP/1.1\r\nHost: {H}\r\n\r\n", forbidden, text, "token"},
      {"head of the page with a token", "HEAD /?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n", not_found, text,
       "not-found"},
      {"head of the page without a token", "HEAD / HTTP/1.1\r\nHost: {H}\r\n\r\n", forbidden, text, "token"},
      {"one-word request line", "GET\r\nHost: {H}\r\n\r\n", "400 Bad Request", text, "bad"},
      {"empty request line", "\r\n", "400 Bad Request", text, "bad"},
      {"blank request line of spaces", "   \t \r\n\r\n", "400 Bad Request", text, "bad"},
      {"request line cut off by the peer", "GET", "400 Bad Request", text, "bad", true},
      {"version and further words ignored", "GET   /state?token={T}\tHTTP/7 more words\r\nHost: {H}\r\n\r\n",
       ok, json, starting},
      {"blank line of a bare LF", "GET /state?token={T} HTTP/1.1\nHost: {H}\n\n", ok, json, starting},
      {"lines without a colon are ignored", "GET /state?token={T} HTTP/1.1\r\nnonsense\r\nHost : {H}\r\n\r\n",
       ok, json, starting},
      {"a body is never read",
       "POST /nowhere?token={T} HTTP/1.1\r\nHost: {H}\r\nContent-Length: 4\r\n\r\nabcd", not_found, text,
       "not-found"},
      {"closed before the request line", "", "", "", "", true},
      {"closed within the request line", "GET /sta", "", "", "", true},
      {"closed before the blank line", "GET /state?token={T} HTTP/1.1\r\nHost: {H}\r\n", "", "", "", true},
      {"blank line with a space is a header line", "GET /state?token={T} HTTP/1.1\r\nHost: {H}\r\n \r\n", "",
       "", "", true},
      {"blank line of a lone CR", "GET /state?token={T} HTTP/1.1\r\nHost: {H}\r\n\r", "", "", "", true},
      {"head over 16384 bytes", "GET /state?token={T} HTTP/1.1\r\nHost: {H}\r\n" + big_header + "\r\n", "",
       "", ""},
      {"invalid UTF-8 in the request line", "GET /state?token={T}\xff HTTP/1.1\r\nHost: {H}\r\n\r\n", "", "",
       ""},
      {"invalid UTF-8 in a header", "GET /state?token={T} HTTP/1.1\r\nHost: {H}\r\nX-Name: \xc3\x28\r\n\r\n",
       "", "", ""},
      {"UTF-8 surrogate in a header",
       "GET /state?token={T} HTTP/1.1\r\nHost: {H}\r\nX-Name: \xed\xa0\x80\r\n\r\n", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = exchange(fill(c.request), c.then_close);
    // An empty status has to be compared with an empty string directly, because answer() would
    // still produce a status line and headers.
    if (c.status.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_EQ(got, answer(c.status, c.type, c.body));
    }
    // Taking after each case also empties the slot, so a command stored by mistake is reported
    // under the case that caused it and not under the following ones.
    EXPECT_EQ(commands_->take_command(), std::nullopt) << "no case above may store a command";
  }
}

TEST_F(StatusServerTest, HeadJustUnderTheCapIsServed) {
  // Request line + headers + blank line of exactly 16384 bytes still gets an answer; one more byte not.
  const std::string line = fill("GET /state?token={T} HTTP/1.1\r\n");
  const std::string start = line + fill("Host: {H}\r\n");
  const std::string pad_name = "X-Pad: ";
  // What is left of the cap after the start, the header name, the line end of the padding (2) and
  // the blank line (2). If the start took 100 bytes, the padding would be 16384 - 100 - 7 - 4 =
  // 16273 bytes.
  const std::size_t pad = kStatusHeadCap - start.size() - pad_name.size() - 2 - 2;
  const std::string fits = start + pad_name + std::string(pad, 'p') + "\r\n\r\n";
  // Guards the arithmetic above: if the head missed the cap by a byte, the two expectations that
  // follow would no longer test the limit itself.
  ASSERT_EQ(fits.size(), kStatusHeadCap);
  const std::string over = start + pad_name + std::string(pad + 1, 'p') + "\r\n\r\n";
  EXPECT_EQ(exchange(fits), answer("200 OK", "application/json", kStarting));
  EXPECT_EQ(exchange(over), "");

  // The same heads with the request line sent first, so the server's reads no longer fall on its
  // buffer's size and the cap must count the bytes actually read. The pause only makes the split
  // likely; the expected answers hold however the bytes arrive.
  const auto in_two_writes = [&](const std::string& head) {
    // The early return spells out std::string() because the lambda's return type is deduced and
    // must agree with that of read_to_end().
    Result<platform::Socket> client = platform::connect_loopback_v4(port_);
    EXPECT_TRUE(client);
    if (!client) return std::string();
    EXPECT_TRUE(client->set_timeouts(10s, 10s));
    // The first write ends right after the first CRLF, so the server can hold a complete request
    // line while the head is still unfinished.
    EXPECT_TRUE(client->send_all(std::string_view(head).substr(0, line.size())));
    std::this_thread::sleep_for(200ms);
    // The server may close before taking the last bytes of a head over the cap.
    (void)client->send_all(std::string_view(head).substr(line.size()));
    return read_to_end(*client);
  };
  EXPECT_EQ(in_two_writes(fits), answer("200 OK", "application/json", kStarting));
  EXPECT_EQ(in_two_writes(over), "");
}

TEST_F(StatusServerTest, TokenOfTheRightLengthWithOneDigitChangedIsRefused) {
  // Tokens of another length stop at the length check; these reach the byte-by-byte comparison.
  for (const std::size_t at : {std::size_t{0}, token_.size() / 2, token_.size() - 1}) {
    std::string wrong = token_;
    // Swapping '0' for '1' and anything else for '0' changes the digit whatever it was and keeps
    // the length the same.
    wrong[at] = wrong[at] == '0' ? '1' : '0';
    SCOPED_TRACE("digit " + std::to_string(at));
    EXPECT_EQ(exchange(fill("GET /state?token=" + wrong + " HTTP/1.1\r\nHost: {H}\r\n\r\n")),
              answer("403 Forbidden", "text/plain", "token"));
    // The header is a second way in for the token, so the same wrong value must fail there too.
    EXPECT_EQ(exchange(fill("GET /state HTTP/1.1\r\nHost: {H}\r\nX-Launcher-Token: " + wrong + "\r\n\r\n")),
              answer("403 Forbidden", "text/plain", "token"));
  }
}

TEST_F(StatusServerTest, ServesThePageWithTheFontInserted) {
  const std::string got = exchange(fill("GET /?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n"));
  const std::size_t end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  // The 4 skips the CRLF CRLF that ends the head.
  const std::string body = got.substr(end + 4);
  // The expected head is built from the body that arrived, so this checks that Content-Length
  // matches the bytes really sent. The body itself is checked further down.
  EXPECT_EQ(got.substr(0, end + 4), answer("200 OK", "text/html; charset=utf-8", body).substr(0, end + 4));
  EXPECT_EQ(got.find("__KANIT__"), std::string::npos);
  // The closing quote is part of the searched text, so extra characters after the font data would
  // fail the test.
  EXPECT_THAT(body, ::testing::HasSubstr("data:font/ttf;base64," + base64_encode(kanit_font_ttf()) + "\""));
  EXPECT_THAT(body, ::testing::HasSubstr("<title>RZ Quillmoth</title>"));
  // With an empty font the comparisons around this line would still hold, so the size is checked
  // by itself.
  EXPECT_GT(kanit_font_ttf().size(), 100000u);
  // The template with the one placeholder replaced, and nothing else changed.
  const std::string_view page = status_page_template();
  const std::size_t at = page.find("__KANIT__");
  ASSERT_NE(at, std::string_view::npos);
  // The 9 is the length of "__KANIT__". The page is put together again from the text before the
  // placeholder, the encoded font and the text after it.
  EXPECT_EQ(body, std::string(page.substr(0, at)) + base64_encode(kanit_font_ttf()) +
                      std::string(page.substr(at + 9)));
}

// The slot holds a single command. Three posts before the first take leave only the last one, yet
// each post is answered with ok, so that answer means stored, not carried out.
TEST_F(StatusServerTest, CommandsOverwriteOneNotYetTaken) {
  const auto post = [](std::string_view path) {
    return exchange(fill("POST " + std::string(path) +
                         " HTTP/1.1\r\nHost: {H}\r\nOrigin: {O}\r\nX-Launcher-Token: {T}\r\n\r\n"));
  };
  const std::string done = answer("200 OK", "application/json", R"({"ok":true})");
  EXPECT_EQ(post("/retry"), done);
  EXPECT_EQ(post("/retry"), done);
  EXPECT_EQ(post("/cancel"), done);
  EXPECT_EQ(commands_->take_command(), UiCommand::kCancel);
  EXPECT_EQ(commands_->take_command(), std::nullopt);
  // The query is cut off before the path is matched, and its wrong token does no harm because the
  // header carries the right one.
  EXPECT_EQ(post("/sign-in?token=ignored-when-header-is-right"), done);
  EXPECT_EQ(commands_->take_command(), UiCommand::kSignIn);
  EXPECT_EQ(post("/retry"), done);
  EXPECT_EQ(commands_->take_command(), UiCommand::kRetry);
}

TEST_F(StatusServerTest, ACommandKeepsThePromptItNames) {
  const std::string done = answer("200 OK", "application/json", R"({"ok":true})");
  // 18446744073709551615 is the largest value 64 bits can hold, so one more does not fit. A value
  // that is missing, empty, signed, too large or followed by other characters gives prompt 0, and
  // the command is still stored and answered with ok.
  const struct {
    const char* header;
    std::uint64_t prompt;
  } cases[] = {
      {"", 0},
      {"X-Launcher-Prompt: 7\r\n", 7},
      {"x-launcher-prompt:   18446744073709551615  \r\n", 18446744073709551615ULL},
      {"X-Launcher-Prompt: 18446744073709551616\r\n", 0},  // does not fit: names none
      {"X-Launcher-Prompt: -7\r\n", 0},
      {"X-Launcher-Prompt: 7a\r\n", 0},
      {"X-Launcher-Prompt: \r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // Each header text brings its own CRLF, so the empty one leaves a request without the header
    // and the last CRLF is the blank line in every case.
    EXPECT_EQ(exchange(fill("POST /retry HTTP/1.1\r\nHost: {H}\r\nOrigin: {O}\r\nX-Launcher-Token: {T}\r\n" +
                            std::string(c.header) + "\r\n")),
              done);
    // The outer parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(commands_->take_command(), (SentCommand{UiCommand::kRetry, c.prompt}));
  }
}

TEST_F(StatusServerTest, StateFollowsPublicationsAndFallsBackToEmptyObject) {
  // The same bytes are sent twice on separate connections, so a difference between the answers can
  // only come from the published record.
  const std::string request = fill("GET /state HTTP/1.1\r\nHost: {H}\r\nX-Launcher-Token: {T}\r\n\r\n");
  snapshot_->publish(downloading_snapshot(512, 2048));
  EXPECT_EQ(
      exchange(request),
      answer(
          "200 OK", "application/json",
          R"({"state":"downloading","code":null,"seconds_left":0,"done_bytes":512,"total_bytes":2048,"reason":null,"notice":null,"repair":false})"));
  // A record that cannot be written as JSON is served as an empty object, still with 200.
  snapshot_->publish(error_snapshot("bad\xff"));
  // The byte 0xff never occurs in valid UTF-8, so the reason of this record cannot be written as
  // JSON.
  EXPECT_EQ(exchange(request), answer("200 OK", "application/json", "{}"));
}

TEST_F(StatusServerTest, SlowOrSilentClientsAreCutOffWithinTheTimeOut) {
  // Silent: connects and sends nothing.
  auto started = std::chrono::steady_clock::now();
  // The client does not hang up here, so the end of the connection has to come from the server.
  EXPECT_EQ(exchange(""), "");
  auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the server waited for the client instead of dropping it at once.
  // The upper bound is far below the client's own 10 s limit, so the server must have been the one
  // to close.
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 4s);

  // Trickling: one byte every 400 ms never lets a read time out, but the head as a whole must arrive
  // within the time-out.
  Result<platform::Socket> client = platform::connect_loopback_v4(port_);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->set_timeouts(10s, 10s));
  // The filled request has more than 70 bytes, so at 400 ms each it would take some 28 seconds and
  // cannot be complete before the loop ends.
  const std::string request = fill("GET /state?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n");
  started = std::chrono::steady_clock::now();
  bool refused = false;
  for (const char c : request) {
    // A send may still succeed just after the server has closed, so a failed send only ends the
    // loop early and picks the message below. The verdict rests on the time measured.
    if (!client->send_all(std::string_view(&c, 1))) {
      refused = true;
      break;
    }
    std::this_thread::sleep_for(400ms);
    // Ends the loop if the server never drops the connection. As 4 s is above the 3500 ms allowed
    // below, a run that gets this far fails the test.
    if (std::chrono::steady_clock::now() - started > 4s) break;
  }
  const std::string got = read_to_end(*client);
  took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(got, "");
  EXPECT_LT(took, 3500ms) << (refused ? "the server dropped the connection" : "the server kept reading");

  // And the server answers the next client at once.
  EXPECT_EQ(exchange(fill("GET /state?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n")),
            answer("200 OK", "application/json", kStarting));
}

TEST_F(StatusServerTest, IdleConnectionsDoNotDelayOthers) {
  // Twenty local clients that connect and send nothing hold only their own connections.
  std::vector<platform::Socket> idle;
  for (int i = 0; i < 20; ++i) {
    Result<platform::Socket> client = platform::connect_loopback_v4(port_);
    ASSERT_TRUE(client);
    idle.push_back(std::move(*client));
  }
  // One more that sends half a head and stalls, and one that sends a request and never reads.
  Result<platform::Socket> stalled = platform::connect_loopback_v4(port_);
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(stalled->send_all(fill("GET /state?token={T} HTTP/1.1\r\nHo")));
  Result<platform::Socket> deaf = platform::connect_loopback_v4(port_);
  ASSERT_TRUE(deaf);
  // The page contains the font of more than 100000 bytes, which is over 133000 in base64, so a
  // client that does not read can leave the server stuck in its send.
  ASSERT_TRUE(deaf->send_all(fill("GET /?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n")));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange(fill("GET /state?token={T} HTTP/1.1\r\nHost: {H}\r\n\r\n")),
            answer("200 OK", "application/json", kStarting));
  // A silent client is held for at least 1500 ms, as the test above checks, so waiting behind even
  // one of these connections would break the 500 ms limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
}

// Uses no fixture because these functions work without a running server.
TEST(StatusServerSetup, BuildsTheTokenAndTheAddress) {
  const std::string token = make_launcher_token();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, make_launcher_token());
  // The link uses the numeric address, the same form the Host check demands. A page opened under
  // localhost would be refused.
  EXPECT_EQ(status_page_url(8123, "00ff"), "http://127.0.0.1:8123/?token=00ff");
  Result<StatusListener> listener = bind_status_listener();
  ASSERT_TRUE(listener);
  // The port must be the one really bound, since the page address and the expected Host are built
  // from it.
  EXPECT_NE(listener->port, 0);
}

}  // namespace
}  // namespace rz::ui
