#pragma once
// A failure is one failure code: a short lower-case ASCII word or kebab-case phrase ("zip-hash").
// It is a struct, never a bare string, so that Result<std::string> cannot confuse value and error.
#include <string>
#include <string_view>

namespace rz {

struct Failure {
  std::string code;
  // Optional context for tools and logs (a path, an offset). Never shown to the user, never part of
  // the code, and never a secret.
  std::string detail;

  friend bool operator==(const Failure& a, const Failure& b) { return a.code == b.code; }
};

}  // namespace rz
