#include "base/padded_text.hpp"

#include <algorithm>
#include <cstring>

#include "platform/large_pages.hpp"

namespace rz {

// The text is written once by whoever fills it: only the padding is cleared here, so a large text
// costs no extra pass over its pages.
PaddedText::PaddedText(std::size_t size, std::string_view front)
    : front_(std::min(front.size(), kMaxFront)), size_(size) {
  bytes_ = std::make_unique_for_overwrite<char[]>(front_ + size + kPadding);
  platform::prefer_large_pages(bytes_.get(), front_ + size + kPadding);
  std::copy_n(front.begin(), front_, bytes_.get());
  std::memset(data() + size, 0, kPadding);
}

PaddedText::PaddedText(std::string_view text, std::string_view front) : PaddedText(text.size(), front) {
  std::copy(text.begin(), text.end(), data());
}

void PaddedText::shrink(std::size_t size) {
  if (size >= size_) return;
  std::memset(data() + size, 0, kPadding);
  size_ = size;
}

}  // namespace rz
