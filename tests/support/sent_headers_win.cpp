/*
 * Returns WinHTTP's order: the client's own headers follow Connection, so Range, when asked, comes
 * last.
 */
#include "support/sent_headers.hpp"

namespace rz::test {

std::vector<std::string> sent_header_names(bool with_range) {
  if (with_range) return {"Host", "Content-Length", "Connection", "Origin", "Content-Type", "Range"};
  return {"Host", "Content-Length", "Connection", "Origin", "Content-Type"};
}

}  // namespace rz::test
