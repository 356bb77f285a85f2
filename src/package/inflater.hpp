#pragma once
// Raw Deflate decompression that streams through caller-owned buffers, with the CRC-32 of the output
// computed on the same pass, and the CRC-32 of plain bytes for stored data. The only file that knows
// the inflate library is inflater_isal.cpp.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "vocab/result.hpp"

namespace rz::package {

// Failure code of a Deflate stream that is corrupt; the detail says how.
inline constexpr std::string_view kInflateFailed = "inflate";

class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(Inflater&&) noexcept;
  Inflater& operator=(Inflater&&) noexcept;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  struct Step {
    std::size_t consumed = 0;  // input bytes taken
    std::size_t produced = 0;  // output bytes written
    bool finished = false;     // the final block has ended; no input after it was taken
  };

  // Decompresses from `in` into `out` until one of them runs out or the stream ends.
  [[nodiscard]] Result<Step> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
  // The CRC-32 of everything produced so far.
  std::uint32_t crc32() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The CRC-32 (as in zip and gzip) of `bytes` continued from `crc` (0 to start).
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace rz::package
