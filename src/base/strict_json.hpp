#pragma once
// A strict, single-pass JSON reader for documents whose shape is fixed: the parser reports each
// token as an event, the receiver builds its own records and refuses anything unexpected (unknown or
// repeated keys, wrong types, out-of-range integers) as soon as it sees it. No document tree is
// built, so memory stays proportional to the records kept.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/padded_text.hpp"
#include "vocab/result.hpp"

namespace rz::json {

class StrictEvents;

// The receivers of one array's elements read in parts: the elements are split into contiguous runs,
// one a part, and each part hears the events of its own elements, in order, on a thread of its own,
// while the other parts run. A part that stops hears nothing more; the other parts go on.
class ArrayParts {
 public:
  virtual ~ArrayParts() = default;
  // The receiver of part `part`, whose first element is the array's element `first`. Asked on the
  // thread that reads the part, once per part.
  virtual StrictEvents& part(unsigned part, std::size_t first) = 0;
  // After every part has ended, on the parse's own thread: false stops the parse.
  virtual bool on_parts_end() = 0;
};

// A receiver's answer to the offer of an array: no parts (the array comes the ordinary way), or
// `count` parts (at least 2) received by `parts`.
struct ArraySplit {
  ArrayParts* parts = nullptr;
  unsigned count = 0;
};

// Receives the tokens of one JSON text in order. Every method returns false to stop the parse; the
// receiver then keeps its own reason. Numbers arrive as one of three kinds: a non-negative integer,
// a negative integer, or any other number (fraction, exponent, or an integer beyond 64 bits).
class StrictEvents {
 public:
  virtual ~StrictEvents() = default;
  // Asked at the start of an array, before on_start_array, with its number of elements, by a parser
  // that can hand the elements out in parts. An array taken in parts hears no on_start_array and no
  // on_end_array; the elements' events go to the parts, and parsing goes on after on_parts_end.
  // A parser may also never ask, and deliver every array the ordinary way.
  virtual ArraySplit split_array(std::size_t /*elements*/) { return {}; }
  virtual bool on_null() = 0;
  virtual bool on_bool(bool value) = 0;
  virtual bool on_unsigned(std::uint64_t value) = 0;
  virtual bool on_negative(std::int64_t value) = 0;
  virtual bool on_other_number() = 0;
  // The receiver may move from `value`.
  virtual bool on_string(std::string& value) = 0;
  virtual bool on_key(std::string& key) = 0;
  virtual bool on_start_object() = 0;
  virtual bool on_end_object() = 0;
  virtual bool on_start_array() = 0;
  virtual bool on_end_array() = 0;
};

// Failure codes of parse_strict.
inline constexpr std::string_view kJsonSyntax = "json-syntax";
inline constexpr std::string_view kJsonRefused = "json-refused";

// Parses one complete JSON text (RFC 8259; strings must be well-formed UTF-8, no byte order mark,
// nothing but white space may follow the value) and feeds `events`. Fails with kJsonSyntax on a
// syntax error and kJsonRefused when the receiver stopped the parse. Nothing throws.
[[nodiscard]] Status parse_strict(std::string_view text, StrictEvents& events);
// The same over a text with room after it, which the parser reads in place (no copy of the text).
[[nodiscard]] Status parse_strict(const PaddedText& text, StrictEvents& events);

// The members of one object with a fixed set of names: each name must appear exactly once.
class FieldSet {
 public:
  // `names` must outlive the set; at most 32 names.
  explicit FieldSet(std::initializer_list<std::string_view> names);

  // Index of `key` in the names, or -1 when it is unknown or was already taken.
  int take(std::string_view key);
  // True when every name has been taken.
  bool complete() const { return taken_ == all_; }
  void reset() { taken_ = 0; }

 private:
  std::vector<std::string_view> names_;
  std::uint32_t taken_ = 0;
  std::uint32_t all_ = 0;
};

}  // namespace rz::json
