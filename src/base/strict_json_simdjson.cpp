// parse_strict over simdjson's DOM parser. The DOM parser validates the whole text against the JSON
// grammar before anything is reported (the On-Demand front end of this simdjson accepts some
// ill-formed texts, such as a ':' inside an array, because it checks only what it is asked for), and
// picks the processor's fastest kernels at run time. The events then come from a walk of the parsed
// tape, in document order.
#include <simdjson.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/strict_json.hpp"
#include "base/strict_json_sax.hpp"
#include "base/thread_slots.hpp"
#include "platform/large_pages.hpp"

namespace rz::json {
namespace {

namespace dom = simdjson::dom;

class Walker {
 public:
  explicit Walker(StrictEvents& events) : events_(events) {}

  // False when the receiver stopped the walk.
  // The walk recurses once per level of nesting, which the parser bounds (1024 levels by default).
  bool value(dom::element element) {
    switch (element.type()) {
      case dom::element_type::OBJECT: {
        if (!events_.on_start_object()) return false;
        for (const dom::key_value_pair field : dom::object(element)) {
          scratch_.assign(field.key);
          if (!events_.on_key(scratch_) || !value(field.value)) return false;
        }
        return events_.on_end_object();
      }
      case dom::element_type::ARRAY: {
        const dom::array array(element);
        // size() saturates at 2^24 - 1 elements; no receiver asks for parts of so long an array.
        if (const ArraySplit split = events_.split_array(array.size());
            split.parts != nullptr && split.count > 1) {
          return in_parts(array, split);
        }
        if (!events_.on_start_array()) return false;
        for (const dom::element item : array) {
          if (!value(item)) return false;
        }
        return events_.on_end_array();
      }
      case dom::element_type::STRING:
        scratch_.assign(std::string_view(element));
        return events_.on_string(scratch_);
      case dom::element_type::INT64: {
        const auto number = std::int64_t(element);
        // "-0" is the integer 0.
        if (number >= 0) return events_.on_unsigned(static_cast<std::uint64_t>(number));
        return events_.on_negative(number);
      }
      case dom::element_type::UINT64:
        return events_.on_unsigned(std::uint64_t(element));
      case dom::element_type::DOUBLE:
        return events_.on_other_number();
      case dom::element_type::BOOL:
        return events_.on_bool(bool(element));
      case dom::element_type::NULL_VALUE:
        return events_.on_null();
    }
    return false;
  }

  // The elements of `array` over split.count parts, each walked on a thread of its own (the first on
  // this one). The tape is only read, so the walks share it. A part that cannot get a thread is
  // walked here after the first; one whose walk throws counts as a stop.
  bool in_parts(const dom::array& array, const ArraySplit& split) {
    std::vector<dom::element> items;
    items.reserve(array.size());
    for (const dom::element item : array) items.push_back(item);
    const unsigned count = split.count;
    const bool ended = run_in_slots(count, [&](unsigned part) {
      const std::size_t first = items.size() * part / count;
      const std::size_t end = items.size() * (part + 1) / count;
      Walker walker(split.parts->part(part, first));
      for (std::size_t i = first; i < end && walker.value(items[i]); ++i) {
      }
    });
    if (!ended) throw std::runtime_error("array part failed");
    return split.parts->on_parts_end();
  }

 private:
  StrictEvents& events_;
  std::string scratch_;
};

// The padding the parser's block reads need after the text.
static_assert(PaddedText::kPadding >= simdjson::SIMDJSON_PADDING);

// `padded` says that the text is followed by PaddedText::kPadding readable bytes; otherwise the
// parser copies it into a padded buffer of its own first.
Status parse(std::string_view text, bool padded, StrictEvents& events) {
  // A strict document has no byte order mark (RFC 8259 8.1).
  if (text.starts_with("\xEF\xBB\xBF")) return fail(kJsonSyntax);
  dom::parser parser;
  if (text.size() >= platform::kLargePageHintBytes) {
    // The parser's blocks (the structure index, the tape and the copies of the strings) are sized
    // from the text, and a large text fills megabytes of them: they are made here, so that they can
    // be given the large-page hint, instead of inside parse(). The sizes hinted are the parser's
    // lower bounds for each (it rounds them up). The blocks are members the library keeps for its
    // own use; the build takes the system's one version of it.
    if (parser.allocate(text.size()) != simdjson::SUCCESS ||
        parser.doc.allocate(text.size()) != simdjson::SUCCESS) {
      return fail(kJsonSyntax);
    }
    platform::prefer_large_pages(parser.implementation->structural_indexes.get(),
                                 text.size() * sizeof(std::uint32_t));
    platform::prefer_large_pages(parser.doc.tape.get(), text.size() * sizeof(std::uint64_t));
    platform::prefer_large_pages(parser.doc.string_buf.get(), text.size() / 3 * 5);
  }
  dom::element root;
  const auto error = parser.parse(text.data(), text.size(), /*realloc_if_needed=*/!padded).get(root);
  // The parser refuses an integer beyond 64 bits as it refuses a malformed number; the grammar
  // allows the former (the receiver hears of it as another number), so the other reader decides.
  if (error == simdjson::NUMBER_ERROR) return parse_strict_sax(text, events);
  if (error != simdjson::SUCCESS) return fail(kJsonSyntax);
  Walker walker(events);
  bool completed = false;
  try {
    completed = walker.value(root);
  } catch (const std::exception&) {
    return fail(kJsonSyntax);
  }
  if (!completed) return fail(kJsonRefused);
  return {};
}

}  // namespace

Status parse_strict(std::string_view text, StrictEvents& events) { return parse(text, false, events); }

Status parse_strict(const PaddedText& text, StrictEvents& events) { return parse(text.view(), true, events); }

}  // namespace rz::json
