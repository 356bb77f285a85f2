#include "base/padded_text.hpp"

#include <algorithm>
#include <cstring>

#include "platform/large_pages.hpp"

namespace rz {

// The text is written once by whoever fills it: only the padding is cleared here, so a large text
// costs no extra pass over its pages.
PaddedText::PaddedText(std::size_t size)
    : bytes_(std::make_unique_for_overwrite<char[]>(size + kPadding)), size_(size) {
  platform::prefer_large_pages(bytes_.get(), size + kPadding);
  std::memset(bytes_.get() + size, 0, kPadding);
}

PaddedText::PaddedText(std::string_view text) : PaddedText(text.size()) {
  std::copy(text.begin(), text.end(), bytes_.get());
}

void PaddedText::shrink(std::size_t size) {
  if (size >= size_) return;
  std::memset(bytes_.get() + size, 0, kPadding);
  size_ = size;
}

}  // namespace rz
