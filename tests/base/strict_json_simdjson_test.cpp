// The simdjson reader under every kernel this processor can run (its AVX-512, AVX2, SSE4.2 and
// portable code are separate implementations, chosen at run time), against the nlohmann reader on
// the same texts: each must report the same events and the same failure code. The texts put escapes,
// multi-byte characters and faults on both sides of the kernels' 64-byte blocks.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/strict_json.hpp"
#include "base/strict_json_sax.hpp"

namespace rz::json {
namespace {

// Writes each event into a trace; refuses the event numbered `stop_at` (counting from 1).
class Recorder : public StrictEvents {
 public:
  explicit Recorder(int stop_at) : stop_at_(stop_at) {}
  const std::string& trace() const { return trace_; }

  bool on_null() override { return add("null"); }
  bool on_bool(bool value) override { return add(value ? "true" : "false"); }
  bool on_unsigned(std::uint64_t value) override { return add("u" + std::to_string(value)); }
  bool on_negative(std::int64_t value) override { return add("n" + std::to_string(value)); }
  bool on_other_number() override { return add("number"); }
  bool on_string(std::string& value) override { return add("s:" + value); }
  bool on_key(std::string& key) override { return add("k:" + key); }
  bool on_start_object() override { return add("{"); }
  bool on_end_object() override { return add("}"); }
  bool on_start_array() override { return add("["); }
  bool on_end_array() override { return add("]"); }

 protected:
  bool add(const std::string& event) {
    trace_ += event;
    trace_ += '|';
    return ++events_ != stop_at_;
  }

 private:
  int stop_at_;
  int events_ = 0;
  std::string trace_;
};

struct Outcome {
  std::string code;
  std::string trace;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "code '" << outcome.code << "', events " << outcome.trace;
}

template <class Parse>
Outcome run(Parse parse, const std::string& text, int stop_at) {
  Recorder recorder(stop_at);
  const Status status = parse(text, recorder);
  return {status ? "" : status.error().code, recorder.trace()};
}

// A string member whose value starts `offset` bytes into the text, so that what follows `filler`
// lands at a chosen place relative to a 64-byte block.
std::string at_offset(std::size_t offset, const std::string& tail) {
  const std::string head = R"({"k":")";
  return head + std::string(offset - head.size(), 'a') + tail + R"("})";
}

std::vector<std::string> texts() {
  std::vector<std::string> texts = {
      R"({"v":1,"name":"quillmoth","files":[{"path":"a/b.py","bytes":300}],"ok":true,"x":null})",
      R"([0,-0,1,-1,18446744073709551615,-9223372036854775808,1.5,1e3,-2E-2,0.0])",
      R"([18446744073709551616,-9223372036854775809,123456789012345678901234567890])",
      R"(  {"a" : [ {} , [] , "" ] ,"b":"\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00"}  )",
      "\"\xe0\xb8\x81\xe0\xb8\xb3\xf0\x9f\x98\x80\"",
      "{\"a\":1,\"a\":2}",
      // Faults that a checker of only what it is asked for would let through.
      R"(["x":1])",
      R"({"a":1,,"b":2})",
      R"({"a":1,})",
      R"([1,])",
      R"({"a" 1})",
      "{\"a\":1}\0",
      "{\"a\":1}{}",
      "\xEF\xBB\xBF{}",
      R"({"a":01})",
      R"({"a":-})",
      R"({"a":1.})",
      R"({"a":.5})",
      R"({"a":tru})",
      R"({"a":"\x"})",
      R"({"a":"\ud800"})",
      R"({"a":"\udc00\ud800"})",
      "{\"a\":\"\x01\"}",
      "{\"a\":\"\xc0\xaf\"}",
      "{\"a\":\"\xed\xa0\x80\"}",
      "{\"a\":\"\xf4\x90\x80\x80\"}",
      R"({"a":"unterminated})",
      "",
      "   ",
      std::string(1000, '[') + std::string(1000, ']'),
  };
  // Around the first and second block boundaries: a three-byte character split by it, a run of
  // backslashes ending on it, a quote just after it, and ill-formed UTF-8 on either side.
  for (std::size_t offset : {60, 61, 62, 63, 64, 65, 125, 126, 127, 128}) {
    texts.push_back(at_offset(offset, "\xe0\xb8\x81"));
    texts.push_back(at_offset(offset, "\\\\\\\""));
    texts.push_back(at_offset(offset, "\\\\\\\\"));
    texts.push_back(at_offset(offset, "\\\""));
    texts.push_back(at_offset(offset, "\xe0\xb8"));
    texts.push_back(at_offset(offset, "\xff"));
    texts.push_back(at_offset(offset, "\"\"]"));
  }
  return texts;
}

TEST(StrictJsonSimdjson, EveryKernelAgreesWithTheReferenceReader) {
  auto& active = simdjson::get_active_implementation();
  // The kernel picked at first use must be one this processor and system can run.
  ASSERT_TRUE(active->supported_by_runtime_system()) << active->name();
  std::cout << "simdjson picks " << active->name() << " (" << active->description() << ")\n";
  const simdjson::implementation* const picked = active;

  const auto plain = [](const std::string& text, StrictEvents& events) { return parse_strict(text, events); };
  const auto in_place = [](const std::string& text, StrictEvents& events) {
    return parse_strict(PaddedText(text), events);
  };
  std::vector<std::string> ran;
  const std::vector<std::string> cases = texts();
  for (const simdjson::implementation* kernel : simdjson::get_available_implementations()) {
    if (!kernel->supported_by_runtime_system()) continue;
    active = kernel;
    ran.emplace_back(kernel->name());
    SCOPED_TRACE(kernel->name());
    for (const std::string& text : cases) {
      SCOPED_TRACE(testing::PrintToString(text.substr(0, 140)));
      // Events before a syntax error differ (the simdjson reader checks the whole text first), so
      // only well-formed texts compare their events, also when the receiver stops early.
      const Outcome fast = run(plain, text, 0);
      const Outcome reference = run(parse_strict_sax, text, 0);
      EXPECT_EQ(fast.code, reference.code);
      // Read in place from a padded copy (no copy of its own), the parser answers the same.
      EXPECT_EQ(run(in_place, text, 0), fast);
      if (reference.code.empty()) {
        EXPECT_EQ(fast.trace, reference.trace);
        EXPECT_EQ(run(plain, text, 3), run(parse_strict_sax, text, 3));
      }
    }
  }
  active = picked;
  std::cout << "kernels run:";
  for (const std::string& name : ran) std::cout << ' ' << name;
  std::cout << '\n';
  // The portable kernel, the one a processor without any of the vector extensions gets, ran too.
  EXPECT_NE(std::find(ran.begin(), ran.end(), "fallback"), ran.end());
}

// Offers to read the first array of `parts_wanted` or more elements in that many parts; each part
// records its own events, and part `stop_part` refuses its first event.
class SplitRecorder : public Recorder, public ArrayParts {
 public:
  SplitRecorder(unsigned parts_wanted, int stop_part)
      : Recorder(0), parts_wanted_(parts_wanted), stop_part_(stop_part) {}
  ArraySplit split_array(std::size_t elements) override {
    if (split_ || elements < parts_wanted_) return {};
    split_ = true;
    for (unsigned part = 0; part < parts_wanted_; ++part) {
      parts_.push_back(std::make_unique<Recorder>(static_cast<int>(part) == stop_part_ ? 1 : 0));
    }
    firsts_.resize(parts_wanted_);
    return {this, parts_wanted_};
  }
  StrictEvents& part(unsigned part, std::size_t first) override {
    firsts_[part] = first;
    return *parts_[part];
  }
  bool on_parts_end() override {
    for (const auto& part : parts_) add("(" + part->trace() + ")");
    return stop_part_ < 0;
  }
  std::vector<std::size_t> firsts_;

 private:
  unsigned parts_wanted_;
  int stop_part_;
  bool split_ = false;
  std::vector<std::unique_ptr<Recorder>> parts_;
};

TEST(StrictJsonSimdjson, AnArrayReadInPartsHearsTheSameEventsSplitInOrder) {
  const std::string text = R"({"a":[1,{"b":[2,3]},"x",[4],null],"c":true})";
  Recorder whole(0);
  ASSERT_TRUE(parse_strict(text, whole));
  EXPECT_EQ(whole.trace(), "{|k:a|[|u1|{|k:b|[|u2|u3|]|}|s:x|[|u4|]|null|]|k:c|true|}|");

  SplitRecorder split(3, -1);
  ASSERT_TRUE(parse_strict(text, split));
  // The outer array has no brackets of its own; each part has its run of elements, the nested array
  // comes whole.
  EXPECT_EQ(split.trace(), "{|k:a|(u1|)|({|k:b|[|u2|u3|]|}|s:x|)|([|u4|]|null|)|k:c|true|}|");
  EXPECT_EQ(split.firsts_, (std::vector<std::size_t>{0, 1, 3}));

  // A part that stops leaves the others to finish; the parse stops when the receiver says so.
  SplitRecorder stopped(3, 1);
  const Status status = parse_strict(text, stopped);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, kJsonRefused);
  EXPECT_EQ(stopped.trace(), "{|k:a|(u1|)|({|)|([|u4|]|null|)|");

  // The reference reader never splits: the receiver hears the array the ordinary way.
  SplitRecorder not_offered(3, -1);
  ASSERT_TRUE(parse_strict_sax(text, not_offered));
  EXPECT_EQ(not_offered.trace(), whole.trace());
}

}  // namespace
}  // namespace rz::json
