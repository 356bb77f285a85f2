#include "platform/large_pages.hpp"

namespace rz::platform {

// Large pages on Windows come only from VirtualAlloc(MEM_LARGE_PAGES) with the "Lock pages in
// memory" privilege, which the launcher's users do not have; ordinary memory stays as it is.
void prefer_large_pages(void*, std::size_t) noexcept {}

}  // namespace rz::platform
