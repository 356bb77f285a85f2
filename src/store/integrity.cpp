/*
 * Posts a JSON report and reduces the reply to one bool; the class puts a set of seen codes in
 * front of that call.
 */
#include "store/integrity.hpp"

#include "store/answer_parsers.hpp"
#include "store/device_credential.hpp"
#include "store/json_request.hpp"

namespace rz::store {

std::optional<PcIntegrityAnswer> parse_integrity_answer(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  // {"ok": 1} and {} both give empty, not false: only a real boolean counts as an answer.
  const auto it = answer.find("ok");
  if (it == answer.end() || !it->is_boolean()) return std::nullopt;
  return PcIntegrityAnswer{it->get<bool>()};
}

bool report_integrity(ServiceClient& client, std::string_view secret, std::string_view code,
                      std::string_view release) {
  OrderedJson body = {{"secret", secret}, {"nonce", make_nonce()}, {"code", code}, {"release", release}};
  auto reply = post_json<PcIntegrityAnswer>(client, kPcIntegrity, body, &parse_integrity_answer);
  return reply && reply->ok;
}

std::optional<bool> IntegrityReports::report_once(ServiceClient& client, std::string_view secret,
                                                  std::string_view code, std::string_view release) {
  // Inserted before the send, so a failed report is not retried: the second insert of a code
  // yields false.
  if (!reported_.insert(std::string(code)).second) return std::nullopt;
  return report_integrity(client, secret, code, release);
}

}  // namespace rz::store
