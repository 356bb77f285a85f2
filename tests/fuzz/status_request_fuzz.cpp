// The status server's request handling (answer_status_request) over arbitrary head bytes, fed the
// way the server feeds it: growing prefixes of what the connection sent, then the whole.
//
// Input: the bytes a client sends (at most the head cap are read, as by the server).
// Properties:
//  - A verdict other than "need more" stands: longer input, or the end of the stream, never
//    changes it; "need more" never comes once the stream has ended.
//  - An answer is one well-formed HTTP/1.1 answer whose Content-Length is its body's length.
//  - A refused request never yields 200 and never stores a command: a 200 needs the exact host and
//    the token in the bytes, and the same bytes with every copy of the token changed in one digit,
//    or with another port in the host, are refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "ui/status_server.hpp"
#include "ui/status_snapshot.hpp"

namespace {

using namespace rz::ui;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kHost = "127.0.0.1:9";
constexpr std::string_view kOrigin = "http://127.0.0.1:9";

struct Outcome {
  StatusReply reply;
  std::optional<SentCommand> command;  // with the prompt it named
};

Outcome judge(std::string_view bytes, bool ended) {
  static SharedSnapshot snapshot;
  static CommandSlot commands;
  (void)commands.take_command();
  Outcome out;
  out.reply = answer_status_request(bytes, ended, {kToken, kHost, kOrigin, &snapshot, &commands});
  out.command = commands.take_command();
  return out;
}

bool same(const Outcome& a, const Outcome& b) {
  return a.reply.verdict == b.reply.verdict && a.reply.bytes == b.reply.bytes && a.command == b.command;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool is_ok(const Outcome& o) {
  return o.reply.verdict == StatusVerdict::kAnswer && o.reply.bytes.starts_with("HTTP/1.1 200 ");
}

void check_answer_form(const Outcome& o) {
  if (o.reply.verdict != StatusVerdict::kAnswer) {
    RZ_FUZZ_CHECK(o.reply.bytes.empty());
    RZ_FUZZ_CHECK(!o.command);
    return;
  }
  const std::string& bytes = o.reply.bytes;
  RZ_FUZZ_CHECK(bytes.starts_with("HTTP/1.1 "));
  const std::size_t end = bytes.find("\r\n\r\n");
  RZ_FUZZ_CHECK(end != std::string::npos);
  const std::string_view head(bytes.data(), end + 2);
  const std::size_t at = head.find("\r\nContent-Length: ");
  RZ_FUZZ_CHECK(at != std::string_view::npos);
  const std::size_t value = at + std::string_view("\r\nContent-Length: ").size();
  const std::size_t stop = head.find("\r\n", value);
  RZ_FUZZ_CHECK(std::to_string(bytes.size() - end - 4) == head.substr(value, stop - value));
  if (o.command) RZ_FUZZ_CHECK(is_ok(o));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), std::min(size, kStatusHeadCap));

  const Outcome whole = judge(bytes, false);
  const Outcome ended = judge(bytes, true);
  RZ_FUZZ_CHECK(ended.reply.verdict != StatusVerdict::kNeedMore);
  check_answer_form(whole);
  check_answer_form(ended);
  if (whole.reply.verdict != StatusVerdict::kNeedMore) RZ_FUZZ_CHECK(same(whole, ended));

  // The server judges after every read; a handful of cut points stand for them.
  const std::size_t step = bytes.size() / 7 + 1;
  for (std::size_t cut = step; cut < bytes.size(); cut += step) {
    const Outcome early = judge(bytes.substr(0, cut), false);
    if (early.reply.verdict != StatusVerdict::kNeedMore) RZ_FUZZ_CHECK(same(early, ended));
  }

  if (is_ok(ended)) {
    RZ_FUZZ_CHECK(bytes.find(kToken) != std::string_view::npos);
    RZ_FUZZ_CHECK(bytes.find(kHost) != std::string_view::npos);
    for (const std::size_t digit : {std::size_t{0}, kToken.size() / 2, kToken.size() - 1}) {
      std::string wrong(kToken);
      wrong[digit] = wrong[digit] == '0' ? '1' : '0';
      const Outcome refused = judge(replace_all(std::string(bytes), kToken, wrong), true);
      RZ_FUZZ_CHECK(!is_ok(refused) && !refused.command);
    }
    const Outcome other_host = judge(replace_all(std::string(bytes), kHost, "127.0.0.1:8"), true);
    RZ_FUZZ_CHECK(!is_ok(other_host) && !other_host.command);
  }
  return 0;
}
