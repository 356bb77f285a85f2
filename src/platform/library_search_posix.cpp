#include "platform/library_search.hpp"

namespace rz::platform {

// The dynamic linker finds libraries through the system's configuration and the program's run path,
// never in the working folder.
bool limit_library_search_to_system() { return true; }

}  // namespace rz::platform
