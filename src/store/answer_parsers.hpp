#pragma once
// The record parsers of the service's JSON answers, as post_json (json_request.hpp) runs them on a
// parsed answer: empty when a required member is missing or has the wrong type; members they do not
// name are ignored. The endpoint operations are their callers; the parser fuzz target calls them
// directly. Include only from .cpp files of this layer and from tests (it pulls in the JSON library).
#include <optional>

#include "base/json.hpp"
#include "store/package_files.hpp"
#include "store/pairing.hpp"

namespace rz::store {

// The pc-integrity answer.
struct PcIntegrityAnswer {
  bool ok = false;
};

// pc-check and pc-signout: a string "status", and "reason" a string, null or absent.
std::optional<PcCheckAnswer> parse_check_answer(const Json& answer);
// pc-start: a string "code", a number "until", and "autoProof" a string, null or absent.
std::optional<PcStartAnswer> parse_start_answer(const Json& answer);
// pc-package: "package" null, or an object with the strings edition, version, manifest, signature.
std::optional<PcPackageAnswer> parse_package_answer(const Json& answer);
// pc-integrity: a boolean "ok".
std::optional<PcIntegrityAnswer> parse_integrity_answer(const Json& answer);

}  // namespace rz::store
