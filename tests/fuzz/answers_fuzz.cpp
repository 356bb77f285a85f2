// The service answer parsers (pc-check, pc-start, pc-package, pc-integrity) over arbitrary answer
// bodies, each body given to all four as post_json would: parsed as JSON, then read as a record.
//
// Properties:
//  - The JSON text the launcher would write for a parsed value reads back as the same value.
//  - A record read from an answer reads the same from the answer with an unknown member added, and
//    from the record written back as JSON.
//  - A pairing value made of a pc-start answer is one the window process accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "fuzz_check.hpp"
#include "store/answer_parsers.hpp"
#include "ui/window_request.hpp"

namespace {

using rz::Json;
using namespace rz::store;

bool same(const PcCheckAnswer& a, const PcCheckAnswer& b) {
  return a.status == b.status && a.reason == b.reason;
}
bool same(const PcStartAnswer& a, const PcStartAnswer& b) {
  return a.code == b.code && a.auto_proof == b.auto_proof &&
         (a.until == b.until || (a.until != a.until && b.until != b.until));
}
bool same(const PcPackageAnswer& a, const PcPackageAnswer& b) {
  if (a.package.has_value() != b.package.has_value()) return false;
  if (!a.package) return true;
  return a.package->edition == b.package->edition && a.package->version == b.package->version &&
         a.package->manifest == b.package->manifest && a.package->signature == b.package->signature;
}
bool same(const PcIntegrityAnswer& a, const PcIntegrityAnswer& b) { return a.ok == b.ok; }

Json written(const PcCheckAnswer& r) {
  Json j = {{"status", r.status}};
  if (r.reason) j["reason"] = *r.reason;
  return j;
}
Json written(const PcStartAnswer& r) {
  Json j = {{"code", r.code}, {"until", r.until}};
  j["autoProof"] = r.auto_proof ? Json(*r.auto_proof) : Json(nullptr);
  return j;
}
Json written(const PcPackageAnswer& r) {
  if (!r.package) return Json{{"package", nullptr}};
  return Json{{"package",
               {{"edition", r.package->edition},
                {"version", r.package->version},
                {"manifest", r.package->manifest},
                {"signature", r.package->signature}}}};
}
Json written(const PcIntegrityAnswer& r) { return Json{{"ok", r.ok}}; }

// The same object with one more member that no parser knows.
Json with_extra(const Json& value) {
  Json out = value;
  out["x-unknown-member"] = Json::array({1, "two", nullptr});
  return out;
}

template <class Parse>
void check_parser(const Json& value, Parse parse) {
  const auto record = parse(value);
  if (value.is_object() && !value.contains("x-unknown-member")) {
    const auto other = parse(with_extra(value));
    RZ_FUZZ_CHECK(record.has_value() == other.has_value());
    if (record) RZ_FUZZ_CHECK(same(*record, *other));
  }
  if (!record) return;
  const auto reread = rz::parse_json(rz::to_compact(written(*record)));
  RZ_FUZZ_CHECK(reread);
  const auto again = parse(*reread);
  RZ_FUZZ_CHECK(again && same(*record, *again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = rz::parse_json(text);
  if (!value) return 0;

  const std::string compact = rz::to_compact(*value);
  const auto reparsed = rz::parse_json(compact);
  RZ_FUZZ_CHECK(reparsed && *reparsed == *value);

  check_parser(*value, &parse_check_answer);
  check_parser(*value, &parse_start_answer);
  check_parser(*value, &parse_package_answer);
  check_parser(*value, &parse_integrity_answer);

  if (const auto start = parse_start_answer(*value)) {
    if (const auto pairing = pairing_value(*start)) RZ_FUZZ_CHECK(rz::ui::is_pairing_value(*pairing));
  }
  return 0;
}
