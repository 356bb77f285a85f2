/*
 * One process-wide call whose nonzero result becomes true.
 */
#include <windows.h>

#include "platform/library_search.hpp"

namespace rz::platform {

bool limit_library_search_to_system() {
  return ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
}

}  // namespace rz::platform
