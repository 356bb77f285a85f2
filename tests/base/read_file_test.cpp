#include "base/read_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz {
namespace {

// The padded read gives the file's bytes exactly, the same as the plain read, followed by zero
// bytes the parser may read; sizes around the padding and a read block, and nothing for what is not
// a readable regular file.
TEST(ReadFile, PaddedReadGivesTheBytesThenZeroPadding) {
  test::TempDir dir;
  // A file of several megabytes is read in runs side by side.
  for (const std::size_t size : {0, 1, 63, 64, 65, 4096, 65536 + 3, (5 << 20) + 7}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('!' + i % 90);
    const auto path = dir / ("f" + std::to_string(size));
    test::write_file(path, bytes);
    const auto padded = read_padded_file(path);
    ASSERT_TRUE(padded.has_value());
    EXPECT_EQ(padded->view(), bytes);
    EXPECT_EQ(read_whole_file(path), bytes);
    EXPECT_EQ(std::string(padded->data() + size, PaddedText::kPadding),
              std::string(PaddedText::kPadding, '\0'));
    // With a front, the same bytes follow it in one block.
    const auto fronted = read_padded_file(path, "hdr\n");
    ASSERT_TRUE(fronted.has_value());
    EXPECT_EQ(fronted->view(), bytes);
    EXPECT_EQ(fronted->with_front(), "hdr\n" + bytes);
  }
  EXPECT_FALSE(read_padded_file(dir / "missing").has_value());
  EXPECT_FALSE(read_padded_file(dir.path()).has_value());
}

}  // namespace
}  // namespace rz
