#pragma once
// post_json: the JSON side of ServiceClient, shared by the endpoint operations. Include only from
// .cpp files of this layer (it pulls in the JSON library).
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "store/service_client.hpp"

namespace rz::store {

// Encodes `body` compactly as UTF-8; empty when it cannot be encoded (a string that is not UTF-8).
std::optional<std::string> encode_body(const OrderedJson& body);

// A parser of one endpoint's answer record: empty when a required member is missing or has the
// wrong type. Members it does not name are ignored.
template <class Record>
using RecordParser = std::optional<Record> (*)(const Json& answer);

// Sends `body` to the endpoint and parses the answer: Rejected "bad-req" when the body cannot be
// encoded (nothing is sent); Temporary when the answer is not one JSON value or not a usable record.
template <class Record>
[[nodiscard]] ServiceResult<Record> post_json(ServiceClient& client, std::string_view name,
                                              const OrderedJson& body, RecordParser<Record> parse) {
  auto encoded = encode_body(body);
  if (!encoded) return tl::unexpected(ServiceError::rejected(kBadReq, "body is not valid UTF-8"));
  auto text = client.post_text(name, std::move(*encoded));
  if (!text) return tl::unexpected(std::move(text.error()));
  auto value = parse_json(*text);
  if (!value) return tl::unexpected(ServiceError::temporary("answer is not JSON"));
  auto record = parse(*value);
  if (!record) return tl::unexpected(ServiceError::temporary("answer lacks a required member"));
  return std::move(*record);
}

// Member readers for the record parsers. A member that is absent, or whose type differs, is empty;
// `optional_string` also tells a present member of the wrong type (outer empty) from an absent or
// null one (inner empty).
std::optional<std::string> string_member(const Json& object, const char* name);
std::optional<std::optional<std::string>> optional_string(const Json& object, const char* name);

}  // namespace rz::store
