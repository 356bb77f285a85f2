/*
 * Returns libcurl's order: the client's own headers sit between Host and the closing
 * Content-Length.
 */
#include "support/sent_headers.hpp"

namespace rz::test {

std::vector<std::string> sent_header_names(bool with_range) {
  if (with_range) return {"Host", "Origin", "Content-Type", "Range", "Content-Length"};
  return {"Host", "Origin", "Content-Type", "Content-Length"};
}

}  // namespace rz::test
