#include "ui/window_request.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace rz::ui {
namespace {

constexpr std::string_view kOrigin = "https://member.example";

TEST(WindowRequestLine, EncodesCompactJsonInKeyOrder) {
  auto line = encode_request_line({"http://127.0.0.1:5000/?token=ab", std::nullopt, 4321});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"url":"http://127.0.0.1:5000/?token=ab","pairing":null,"launcher_pid":4321})"
                   "\n");
  line = encode_request_line({"https://member.example/desktop-login", "ABC.def", 4294967295U});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            R"({"url":"https://member.example/desktop-login","pairing":"ABC.def","launcher_pid":4294967295})"
            "\n");
}

TEST(WindowRequestLine, EncodeRefusesALineOverTheLimit) {
  // Quotes are escaped, so a url within 4096 bytes can still make a line over 8192.
  auto line = encode_request_line({std::string(4096, '"'), std::nullopt, 1});
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().code, kWebappStart);
}

TEST(WindowRequestLine, ParsesAndRejectsShapes) {
  struct Case {
    const char* name;
    std::string_view line;
    bool ok;
  } cases[] = {
      {"full", R"({"url":"u","pairing":"p","launcher_pid":7})", true},
      {"null pairing", R"({"url":"u","pairing":null,"launcher_pid":0})", true},
      {"max pid", R"({"url":"u","pairing":null,"launcher_pid":4294967295})", true},
      {"pid too big", R"({"url":"u","pairing":null,"launcher_pid":4294967296})", false},
      {"negative pid", R"({"url":"u","pairing":null,"launcher_pid":-1})", false},
      {"fraction pid", R"({"url":"u","pairing":null,"launcher_pid":1.5})", false},
      {"pid as text", R"({"url":"u","pairing":null,"launcher_pid":"1"})", false},
      {"no pairing key", R"({"url":"u","launcher_pid":1})", false},
      {"pairing number", R"({"url":"u","pairing":5,"launcher_pid":1})", false},
      {"url null", R"({"url":null,"pairing":null,"launcher_pid":1})", false},
      {"array", R"(["u",null,1])", false},
      {"not json", R"({"url":)", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_request_line(c.line).has_value(), c.ok);
  }
  auto parsed = parse_request_line(R"({"url":"a\u00e9","pairing":"p","launcher_pid":7})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (WindowRequest{"a\xc3\xa9", "p", 7}));
}

TEST(AllowedUrl, Table) {
  const std::string long_tail_4096 = "http://127.0.0.1:1/" + std::string(4096 - 19, 'a');
  struct Case {
    const char* name;
    std::string url;
    bool ok;
  } cases[] = {
      {"status page", "http://127.0.0.1:49152/?token=00ff", true},
      {"port 1", "http://127.0.0.1:1/", true},
      {"port 65535", "http://127.0.0.1:65535/x", true},
      {"port 0", "http://127.0.0.1:0/", false},
      {"port 65536", "http://127.0.0.1:65536/", false},
      {"huge port", "http://127.0.0.1:99999999999999999999/", false},
      {"no slash after port", "http://127.0.0.1:8080", false},
      {"query after port", "http://127.0.0.1:8080?x", false},
      {"no port", "http://127.0.0.1:/", false},
      {"signed port", "http://127.0.0.1:+80/", false},
      {"no port separator", "http://127.0.0.1/", false},
      {"localhost", "http://localhost:8080/", false},
      {"https loopback", "https://127.0.0.1:8080/", false},
      {"other loopback host", "http://127.0.0.10:80/", false},
      {"service page", "https://member.example/desktop-login", true},
      {"service root", "https://member.example/", true},
      {"service origin alone", "https://member.example", false},
      {"service lookalike", "https://member.example.evil/", false},
      {"service with port", "https://member.example:444/", false},
      {"4096 bytes", long_tail_4096, true},
      {"4097 bytes", long_tail_4096 + "a", false},
      {"tab", "http://127.0.0.1:80/\t", false},
      {"LF", "https://member.example/\n", false},
      {"DEL", "https://member.example/\x7f", false},
      {"NUL", std::string("http://127.0.0.1:80/\0", 21), false},
      {"javascript", "javascript:alert(1)", false},
      {"UTF-8 above 0x7f", "https://member.example/\xe0\xb8\x81", true},
  };
  ASSERT_EQ(long_tail_4096.size(), 4096U);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_allowed_url(c.url, kOrigin), c.ok);
  }
}

TEST(PairingValue, FormAndHeaderRule) {
  const std::string good = "0123456789AB.0123456789abcdefABCDEF0123456789";
  struct Case {
    const char* name;
    std::string value;
    bool ok;
  } forms[] = {
      {"good", good, true},
      {"non-hex digit", "0123456789AG.0123456789abcdefABCDEF0123456789", false},
      {"non-hex in proof", "0123456789AB.0123456789abcdefABCDEF012345678z", false},
      {"dash instead of dot", "0123456789AB-0123456789abcdefABCDEF0123456789", false},
      {"short code", "0123456789A.0123456789abcdefABCDEF01234567890", false},
      {"long proof", good + "0", false},
      {"empty", "", false},
  };
  for (const auto& c : forms) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_pairing_value(c.value), c.ok);
  }

  const std::string sign_in = std::string(kOrigin) + "/desktop-login";
  struct HeaderCase {
    const char* name;
    WindowRequest request;
    bool header;
  } headers[] = {
      {"sign-in page", {sign_in, good, 1}, true},
      {"no pairing", {sign_in, std::nullopt, 1}, false},
      {"malformed pairing", {sign_in, "0123456789AG.0123456789abcdefABCDEF0123456789", 1}, false},
      {"query after path", {sign_in + "?x=1", good, 1}, false},
      {"other service page", {std::string(kOrigin) + "/account", good, 1}, false},
      {"loopback page", {"http://127.0.0.1:80/desktop-login", good, 1}, false},
  };
  for (const auto& c : headers) {
    SCOPED_TRACE(c.name);
    const auto value = pair_header_value(c.request, kOrigin);
    EXPECT_EQ(value.has_value(), c.header);
    if (value) {
      EXPECT_EQ(*value, good);
    }
  }
}

// A source that hands out the given text in chunks of `step` bytes.
RequestReader::Source chunks(std::string text, std::size_t step) {
  return [text = std::move(text), step, pos = std::size_t{0}](std::span<std::byte> out) mutable -> long {
    const std::size_t n = std::min({step, out.size(), text.size() - pos});
    std::memcpy(out.data(), text.data() + pos, n);
    pos += n;
    return static_cast<long>(n);
  };
}

TEST(RequestReader, ReadsLinesAcrossChunksAndStopsAtBadInput) {
  const std::string a = R"({"url":"a","pairing":null,"launcher_pid":1})";
  const std::string b = R"({"url":"b","pairing":"x","launcher_pid":2})";
  struct Case {
    const char* name;
    std::string input;
    std::size_t expected;  // requests read before the reader stops
  } cases[] = {
      {"two lines", a + "\n" + b + "\n", 2},
      {"last line without LF", a + "\n" + b, 1},
      {"invalid JSON stops", a + "\n{oops}\n" + b + "\n", 1},
      {"line of exactly 8192 bytes", a + std::string(8192 - a.size() - 1, ' ') + "\n" + b + "\n", 2},
      {"line of 8193 bytes", a + std::string(8192 - a.size(), ' ') + "\n" + b + "\n", 0},
      {"endless line", std::string(20000, ' '), 0},
      {"empty input", "", 0},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {1UL, 7UL, 100000UL}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      RequestReader reader(chunks(c.input, step));
      std::size_t count = 0;
      while (reader.next()) ++count;
      EXPECT_EQ(count, c.expected);
      EXPECT_FALSE(reader.next());  // stays stopped
    }
  }
}

}  // namespace
}  // namespace rz::ui
