#include "store/pairing.hpp"

#include "base/hex.hpp"
#include "store/answer_parsers.hpp"
#include "store/device_credential.hpp"
#include "store/json_request.hpp"

namespace rz::store {

std::optional<PcCheckAnswer> parse_check_answer(const Json& answer) {
  auto status = string_member(answer, "status");
  auto reason = optional_string(answer, "reason");
  if (!status || !reason) return std::nullopt;
  return PcCheckAnswer{std::move(*status), std::move(*reason)};
}

std::optional<PcStartAnswer> parse_start_answer(const Json& answer) {
  auto code = string_member(answer, "code");
  auto proof = optional_string(answer, "autoProof");
  if (!code || !proof || !answer.is_object()) return std::nullopt;
  const auto until = answer.find("until");
  if (until == answer.end() || !until->is_number()) return std::nullopt;
  return PcStartAnswer{std::move(*code), until->get<double>(), std::move(*proof)};
}

ServiceResult<PcCheckAnswer> check_device(ServiceClient& client, std::string_view secret) {
  OrderedJson body = {{"secret", secret}, {"nonce", make_nonce()}};
  return post_json<PcCheckAnswer>(client, kPcCheck, body, &parse_check_answer);
}

ServiceResult<PcStartAnswer> start_pairing(ServiceClient& client, std::string_view secret) {
  OrderedJson body = {{"secret", secret}, {"label", "Windows PC"}, {"os", "Windows"}, {"desktopAuto", true}};
  return post_json<PcStartAnswer>(client, kPcStart, body, &parse_start_answer);
}

ServiceResult<PcCheckAnswer> check_pairing(ServiceClient& client, std::string_view secret,
                                           std::string_view pair_code) {
  OrderedJson body = {{"secret", secret}, {"nonce", make_nonce()}, {"pairCode", pair_code}};
  return post_json<PcCheckAnswer>(client, kPcCheck, body, &parse_check_answer);
}

ServiceResult<PcCheckAnswer> sign_out(ServiceClient& client, std::string_view secret) {
  OrderedJson body = {{"secret", secret}, {"nonce", make_nonce()}};
  return post_json<PcCheckAnswer>(client, kPcSignout, body, &parse_check_answer);
}

bool sign_out_succeeded(const ServiceResult<PcCheckAnswer>& answer) {
  return answer && (answer->status == kStatusSignedOut || answer->status == kStatusUnlinked);
}

std::optional<std::string> normalize_pairing_code(std::string_view code) {
  std::string out;
  for (const char c : code) {
    if (c == '-') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    if (out.size() > 12) return std::nullopt;
  }
  if (out.size() != 12) return std::nullopt;
  for (const char c : out)
    if (!is_hex_digit(c)) return std::nullopt;
  return out;
}

bool is_valid_auto_proof(std::string_view proof) {
  if (proof.size() != 32) return false;
  for (const char c : proof)
    if (!is_hex_digit(c)) return false;
  return true;
}

std::optional<std::string> pairing_value(const PcStartAnswer& answer) {
  if (!answer.auto_proof || !is_valid_auto_proof(*answer.auto_proof)) return std::nullopt;
  auto code = normalize_pairing_code(answer.code);
  if (!code) return std::nullopt;
  return *code + "." + *answer.auto_proof;
}

std::string sign_in_page_url(std::string_view origin) { return std::string(origin) + "/desktop-login"; }

}  // namespace rz::store
