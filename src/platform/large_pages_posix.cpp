#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/large_pages.hpp"

namespace rz::platform {

void prefer_large_pages(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (data == nullptr || bytes < kLargePageHintBytes) return;
  // madvise takes whole pages; the partial pages at either end belong to neighbouring blocks too.
  static const auto kPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  char* const first = static_cast<char*>(data);
  const std::uintptr_t into_first = reinterpret_cast<std::uintptr_t>(first) % kPage;
  char* const begin = first + (into_first == 0 ? 0 : kPage - into_first);
  char* const end = first + bytes - (reinterpret_cast<std::uintptr_t>(first + bytes) % kPage);
  if (end > begin) (void)::madvise(begin, static_cast<std::size_t>(end - begin), MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace rz::platform
