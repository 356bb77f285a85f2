#include "core/state_store.hpp"

#include <limits>

#include "base/json.hpp"
#include "base/read_file.hpp"
#include "fs_ops/durable_file.hpp"

namespace rz::core::state_store {
namespace {

constexpr const char* kBadName = "state.bad";
constexpr const char* kTempSuffix = ".tmp";

// Outer empty: the member is neither a version record nor null. A version needs both strings; other
// members inside it are ignored like everywhere else.
std::optional<std::optional<package::VersionId>> read_version(const Json& value) {
  if (value.is_null()) return std::optional<package::VersionId>{};
  if (!value.is_object()) return std::nullopt;
  const auto edition = value.find("edition");
  const auto version = value.find("version");
  if (edition == value.end() || version == value.end() || !edition->is_string() || !version->is_string()) {
    return std::nullopt;
  }
  return std::optional<package::VersionId>(
      package::VersionId{edition->get<std::string>(), version->get<std::string>()});
}

// An object of version names and unsigned 32-bit counts; false for anything else.
bool read_counts(const Json& value, std::map<std::string, std::uint32_t>& counts) {
  if (!value.is_object()) return false;
  for (const auto& [name, count] : value.items()) {
    // The parser keeps non-negative integers as unsigned; negative ones and fractions do not count.
    if (!count.is_number_unsigned() || count.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return false;
    counts[name] = static_cast<std::uint32_t>(count.get<std::uint64_t>());
  }
  return true;
}

// A file this launcher did not write the way it writes is not trusted piecemeal: a known member of
// the wrong type or out of range makes the whole document unusable, as a syntax error does.
std::optional<LauncherState> read_state(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  LauncherState state;
  for (auto [name, field] : {std::pair{"current", &state.current}, std::pair{"previous", &state.previous},
                             std::pair{"highest_worked", &state.highest_worked}}) {
    const auto it = doc.find(name);
    if (it == doc.end()) continue;
    auto version = read_version(*it);
    if (!version) return std::nullopt;
    *field = std::move(*version);
  }
  if (const auto it = doc.find("bad_versions"); it != doc.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const Json& item : *it) {
      if (!item.is_string()) return std::nullopt;
      state.bad_versions.push_back(item.get<std::string>());
    }
  }
  for (auto [name, field] : {std::pair{"failed_starts", &state.failed_starts},
                             std::pair{"health_timeouts", &state.health_timeouts}}) {
    const auto it = doc.find(name);
    if (it == doc.end()) continue;
    if (!read_counts(*it, *field)) return std::nullopt;
  }
  return state;
}

OrderedJson version_json(const std::optional<package::VersionId>& version) {
  if (!version) return nullptr;
  OrderedJson out = OrderedJson::object();
  out["edition"] = version->edition;
  out["version"] = version->version;
  return out;
}

}  // namespace

LauncherState load(const std::filesystem::path& state_json, Clock& clock, const fs_ops::RenameOp& rename) {
  try {
    const auto text = read_whole_file(state_json);
    if (!text) return {};
    if (auto doc = parse_json(*text)) {
      if (auto state = read_state(*doc)) return std::move(*state);
    }
    // Kept aside for whoever looks into it; a failed move leaves it where it is.
    (void)fs_ops::rename_with_retry(state_json, state_json.parent_path() / kBadName, clock, rename);
  } catch (...) {
    // Out of memory while reading: start as on a first run.
  }
  return {};
}

std::string to_json_text(const LauncherState& state) {
  OrderedJson doc = OrderedJson::object();
  doc["current"] = version_json(state.current);
  doc["previous"] = version_json(state.previous);
  doc["highest_worked"] = version_json(state.highest_worked);
  doc["bad_versions"] = OrderedJson::array();
  for (const std::string& name : state.bad_versions) doc["bad_versions"].push_back(name);
  doc["failed_starts"] = OrderedJson::object();
  for (const auto& [name, count] : state.failed_starts) doc["failed_starts"][name] = count;
  // Left out while empty, so that a state without time-outs reads the same to an older launcher.
  if (!state.health_timeouts.empty()) {
    doc["health_timeouts"] = OrderedJson::object();
    for (const auto& [name, count] : state.health_timeouts) doc["health_timeouts"][name] = count;
  }
  return doc.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Status save(const LauncherState& state, const std::filesystem::path& state_json, Clock& clock,
            const fs_ops::RenameOp& rename) {
  std::filesystem::path temp = state_json;
  temp += kTempSuffix;
  try {
    const std::string text = to_json_text(state);
    return fs_ops::replace_file_durably(
        {state_json, temp, fs_ops::kInstallFailed,
         [&](const std::filesystem::path& from, const std::filesystem::path& to) {
           return fs_ops::rename_with_retry(from, to, clock, rename);
         }},
        text);
  } catch (...) {
    return fail(fs_ops::kInstallFailed, "out of memory");
  }
}

void reset(LauncherState& state) { state = LauncherState{}; }

}  // namespace rz::core::state_store
