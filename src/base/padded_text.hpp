#pragma once
// Text followed in memory by a few zero bytes that are not part of it, so that a parser reading in
// wide blocks may load past the end of the text in place instead of first copying it somewhere with
// room to spare.
#include <cstddef>
#include <memory>
#include <string_view>

namespace rz {

class PaddedText {
 public:
  // The zero bytes after the text.
  static constexpr std::size_t kPadding = 64;

  PaddedText() : PaddedText(std::size_t{0}) {}
  // A copy of `text`.
  explicit PaddedText(std::string_view text);
  // `size` bytes of unspecified content, to be filled through data(), then the padding.
  explicit PaddedText(std::size_t size);

  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {bytes_.get(), size_}; }
  // Shortens the text to `size` (at most size()); the bytes after it become padding.
  void shrink(std::size_t size);

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

}  // namespace rz
