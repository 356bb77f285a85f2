#include "base/strict_json_sax.hpp"

#include <nlohmann/json.hpp>

namespace rz::json {
namespace {

// Adapts nlohmann's SAX interface to StrictEvents.
class Adapter {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit Adapter(StrictEvents& events) : events_(events) {}

  bool null() { return refuse_unless(events_.on_null()); }
  bool boolean(bool value) { return refuse_unless(events_.on_bool(value)); }
  bool number_integer(number_integer_t value) {
    // The parser reports "-0" here as well; it is the integer 0.
    if (value >= 0) return refuse_unless(events_.on_unsigned(static_cast<std::uint64_t>(value)));
    return refuse_unless(events_.on_negative(value));
  }
  bool number_unsigned(number_unsigned_t value) { return refuse_unless(events_.on_unsigned(value)); }
  bool number_float(number_float_t, const string_t&) { return refuse_unless(events_.on_other_number()); }
  bool string(string_t& value) { return refuse_unless(events_.on_string(value)); }
  bool binary(binary_t&) { return refuse_unless(false); }
  bool start_object(std::size_t) { return refuse_unless(events_.on_start_object()); }
  bool key(string_t& value) { return refuse_unless(events_.on_key(value)); }
  bool end_object() { return refuse_unless(events_.on_end_object()); }
  bool start_array(std::size_t) { return refuse_unless(events_.on_start_array()); }
  bool end_array() { return refuse_unless(events_.on_end_array()); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool refused() const { return refused_; }

 private:
  bool refuse_unless(bool go_on) {
    if (!go_on) refused_ = true;
    return go_on;
  }

  StrictEvents& events_;
  bool refused_ = false;
};

}  // namespace

Status parse_strict_sax(std::string_view text, StrictEvents& events) {
  // The parser would skip a leading byte order mark; a strict document has none (RFC 8259 8.1).
  if (text.starts_with("\xEF\xBB\xBF")) return fail(kJsonSyntax);
  // A raw NUL byte is never part of a JSON text (inside a string it must be escaped); this parser
  // would take it for the end of the input and accept what came before.
  if (text.find('\0') != std::string_view::npos) return fail(kJsonSyntax);
  Adapter adapter(events);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &adapter, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) return {};
  return fail(adapter.refused() ? kJsonRefused : kJsonSyntax);
}

}  // namespace rz::json
