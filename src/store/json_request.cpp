/*
 * Wraps the JSON library so that unencodable text or an unexpected member type comes back as an
 * empty optional instead of an exception.
 */
#include "store/json_request.hpp"

namespace rz::store {

std::optional<std::string> encode_body(const OrderedJson& body) {
  try {
    return body.dump();
  } catch (const OrderedJson::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> string_member(const Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::optional<std::string>> optional_string(const Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  // The inner optional is built explicitly: a plain nullopt would empty the outer one, which
  // callers read as a wrong type.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::nullopt;
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace rz::store
