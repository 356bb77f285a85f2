#pragma once
// Text followed in memory by a few zero bytes that are not part of it, so that a parser reading in
// wide blocks may load past the end of the text in place instead of first copying it somewhere with
// room to spare. A short front may precede it in the same block, for a consumer that needs a fixed
// header and the text as one message (a signature over both) without a copy of the text.
#include <cstddef>
#include <memory>
#include <string_view>

namespace rz {

class PaddedText {
 public:
  // The zero bytes after the text.
  static constexpr std::size_t kPadding = 64;

  PaddedText() : PaddedText(std::size_t{0}) {}
  // A copy of `text`, with `front` (at most kMaxFront bytes) just before it.
  explicit PaddedText(std::string_view text, std::string_view front = {});
  // `size` bytes of unspecified content, to be filled through data(), then the padding; `front`
  // (at most kMaxFront bytes) just before them.
  explicit PaddedText(std::size_t size, std::string_view front = {});

  static constexpr std::size_t kMaxFront = 32;

  char* data() { return bytes_.get() + front_; }
  const char* data() const { return bytes_.get() + front_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data(), size_}; }
  // The front given at construction, and the front followed by the text, as one block.
  std::string_view front() const { return {bytes_.get(), front_}; }
  std::string_view with_front() const { return {bytes_.get(), front_ + size_}; }
  // Shortens the text to `size` (at most size()); the bytes after it become padding.
  void shrink(std::size_t size);

 private:
  std::unique_ptr<char[]> bytes_;  // the front, the text, the padding
  std::size_t front_ = 0;
  std::size_t size_ = 0;
};

}  // namespace rz
