/*
 * Builds status records, turns them into JSON and back, and hands them and user commands between
 * threads. The builder functions all start from a default record and fill in what their state
 * needs. A publisher swaps such a record into SharedSnapshot, and a reader either copies it out or
 * has it written as JSON under the same lock. Commands travel through CommandSlot, which holds one
 * at a time: storing wakes the waiters, and taking empties the slot.
 */
#include "ui/status_snapshot.hpp"

#include <charconv>
#include <utility>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace rz::ui {
namespace {

// The largest 64-bit value, 18446744073709551615, has 20 digits, so 24 bytes always suffice and
// the conversion result needs no error check. to_chars writes no terminating zero, hence the
// append up to result.ptr.
void append_number(std::uint64_t value, std::string& out) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Validates the whole text before writing, so a rejected string adds nothing itself, though keys
// written earlier by the caller stay in `out`.
bool append_string(std::string_view text, std::string& out) {
  if (!valid_utf8(text)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    // Without the cast, bytes of multi-byte UTF-8 sequences would be negative where char is signed
    // and would be taken for control characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return true;
}

bool append_optional(const std::optional<std::string>& text, std::string& out) {
  if (!text) {
    out.append("null");
    return true;
  }
  return append_string(*text, out);
}

}  // namespace

StatusSnapshot starting_snapshot() { return state_snapshot(states::kStarting); }

StatusSnapshot state_snapshot(std::string_view state) {
  StatusSnapshot snapshot;
  snapshot.state = std::string(state);
  return snapshot;
}

// The prompt id stays 0 here; a publisher that wants the answer to this error to count must set a
// nonzero id first.
StatusSnapshot error_snapshot(std::string_view reason, bool repair) {
  StatusSnapshot snapshot = state_snapshot(states::kError);
  snapshot.reason = std::string(reason);
  snapshot.repair = repair;
  return snapshot;
}

StatusSnapshot downloading_snapshot(std::uint64_t done_bytes, std::uint64_t total_bytes) {
  StatusSnapshot snapshot = state_snapshot(states::kDownloading);
  snapshot.done_bytes = done_bytes;
  snapshot.total_bytes = total_bytes;
  return snapshot;
}

StatusSnapshot checking_snapshot() { return state_snapshot(states::kChecking); }
StatusSnapshot installing_snapshot() { return state_snapshot(states::kInstalling); }

bool append_snapshot_json(const StatusSnapshot& s, std::string& out) {
  out.append("{\"state\":");
  if (!append_string(s.state, out)) return false;
  out.append(",\"code\":");
  if (!append_optional(s.code, out)) return false;
  out.append(",\"seconds_left\":");
  append_number(s.seconds_left, out);
  out.append(",\"done_bytes\":");
  append_number(s.done_bytes, out);
  out.append(",\"total_bytes\":");
  append_number(s.total_bytes, out);
  out.append(",\"reason\":");
  if (!append_optional(s.reason, out)) return false;
  out.append(",\"notice\":");
  if (!append_optional(s.notice, out)) return false;
  out.append(",\"repair\":");
  out.append(s.repair ? "true" : "false");
  if (s.sign_in) out.append(",\"sign_in\":true");
  // An id of 0 means that no question is asked, so the key is left out rather than written as 0.
  if (s.prompt != 0) {
    out.append(",\"prompt\":");
    append_number(s.prompt, out);
  }
  out.push_back('}');
  return true;
}

std::string snapshot_json(const StatusSnapshot& snapshot) {
  std::string out;
  out.reserve(128);
  // A failed append can leave a truncated object in `out`, so that text is dropped for a complete
  // empty object.
  if (!append_snapshot_json(snapshot, out)) return "{}";
  return out;
}

Result<StatusSnapshot> parse_snapshot_json(std::string_view text) {
  const std::optional<Json> parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return fail(kBadSnapshot, "not a JSON object");
  const Json& object = *parsed;
  StatusSnapshot snapshot = starting_snapshot();

  // A missing key keeps the default already in the snapshot, but an explicit null is a type error
  // here, unlike in read_optional.
  const auto read_string = [&](const char* key, std::string& into) -> bool {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  const auto read_optional = [&](const char* key, std::optional<std::string>& into) -> bool {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  const auto read_count = [&](const char* key, std::uint64_t& into) -> bool {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    // Accepts signed integers only from 0 up, so -1 is refused instead of wrapping round to a huge
    // count.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) return false;
    into = it->get<std::uint64_t>();
    return true;
  };

  // The chain stops at the first wrong type; the partly filled snapshot is then never returned,
  // because `ok` leads to the failure below.
  bool ok = read_string("state", snapshot.state) && read_optional("code", snapshot.code) &&
            read_count("seconds_left", snapshot.seconds_left) &&
            read_count("done_bytes", snapshot.done_bytes) &&
            read_count("total_bytes", snapshot.total_bytes) && read_optional("reason", snapshot.reason) &&
            read_optional("notice", snapshot.notice) && read_count("prompt", snapshot.prompt);
  for (const auto& [key, into] : {std::pair<const char*, bool*>{"repair", &snapshot.repair},
                                  std::pair<const char*, bool*>{"sign_in", &snapshot.sign_in}}) {
    const auto it = object.find(key);
    // Once `ok` is false the remaining keys are skipped, so a later valid boolean can't hide an
    // earlier error.
    if (!ok || it == object.end()) continue;
    if (it->is_boolean()) {
      *into = it->get<bool>();
    } else {
      ok = false;
    }
  }
  if (!ok) return fail(kBadSnapshot, "a key has the wrong type");
  return snapshot;
}

// After the swap the parameter holds the old record, whose strings are freed only after the lock
// is released, since locals are destroyed before parameters.
void SharedSnapshot::publish(StatusSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  // Swapping strings does not allocate, so the lock is never left behind a half-written record.
  std::swap(snapshot_, snapshot);
}

StatusSnapshot SharedSnapshot::read() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

// Writes straight from the shared record without copying it first; the lock keeps a publisher from
// replacing the strings midway.
bool SharedSnapshot::append_json(std::string& out) const {
  std::lock_guard lock(mutex_);
  return append_snapshot_json(snapshot_, out);
}

// Replaces the whole record, so a reason, notice or prompt id from the previous state disappears
// too.
void publish_downloading(SharedSnapshot& target, std::uint64_t done_bytes, std::uint64_t total_bytes) {
  target.publish(downloading_snapshot(done_bytes, total_bytes));
}
void publish_checking(SharedSnapshot& target) { target.publish(checking_snapshot()); }
void publish_installing(SharedSnapshot& target) { target.publish(installing_snapshot()); }

std::string_view command_word(UiCommand command) {
  switch (command) {
    case UiCommand::kRetry:
      return "retry";
    case UiCommand::kSignIn:
      return "sign-in";
    case UiCommand::kCancel:
      return "cancel";
  }
  // Reached only by a value outside the three enumerators.
  return "retry";
}

void CommandSlot::store(UiCommand command, std::uint64_t prompt) {
  {
    std::lock_guard lock(mutex_);
    command_ = SentCommand{command, prompt};
  }
  // Notifies after the inner scope has released the mutex, so a woken waiter need not block on it
  // again. If several wait, the first to get the lock takes the command and the others go on
  // waiting.
  stored_.notify_all();
}

std::optional<SentCommand> CommandSlot::take_command() {
  std::lock_guard lock(mutex_);
  std::optional<SentCommand> taken = command_;
  command_.reset();
  return taken;
}

std::optional<SentCommand> CommandSlot::wait_command(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Releases the mutex while waiting, which lets store() in. The predicate is tested before the
  // first wait, so a command stored earlier is not missed, and again after each wake-up, so a
  // spurious one doesn't end the wait. On time-out the slot is still empty and the code below
  // returns an empty optional.
  stored_.wait_for(lock, limit, [this] { return command_.has_value(); });
  std::optional<SentCommand> taken = command_;
  command_.reset();
  return taken;
}

}  // namespace rz::ui
