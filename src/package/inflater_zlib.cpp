// Inflater over zlib (the Windows build's libz-mingw-w64-dev), raw Deflate with zlib's CRC-32.
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "package/inflater.hpp"

namespace rz::package {
namespace {

// zlib counts in 32-bit lengths.
constexpr std::size_t kMaxStep = std::numeric_limits<uInt>::max();

}  // namespace

struct Inflater::State {
  z_stream stream{};
  bool ready = false;
  bool finished = false;
  std::uint32_t crc = 0;
  ~State() {
    if (ready) inflateEnd(&stream);
  }
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
  // Negative window bits: a raw Deflate stream, no zlib header or trailer.
  state_->ready = inflateInit2(&state_->stream, -MAX_WBITS) == Z_OK;
}

Inflater::~Inflater() = default;
Inflater::Inflater(Inflater&&) noexcept = default;
Inflater& Inflater::operator=(Inflater&&) noexcept = default;

Result<Inflater::Step> Inflater::run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  State& s = *state_;
  if (!s.ready) return fail(kInflateFailed, "inflate could not be started");
  if (s.finished) return Step{0, 0, true};
  s.stream.next_in = const_cast<Bytef*>(in.data());
  s.stream.avail_in = static_cast<uInt>(std::min(in.size(), kMaxStep));
  s.stream.next_out = out.data();
  s.stream.avail_out = static_cast<uInt>(std::min(out.size(), kMaxStep));
  const uInt in_before = s.stream.avail_in;
  const uInt out_before = s.stream.avail_out;
  const int code = inflate(&s.stream, Z_NO_FLUSH);
  // Z_BUF_ERROR is "no progress possible with these buffers", not a corrupt stream.
  if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
    return fail(kInflateFailed, std::string("corrupt deflate stream: ") +
                                    (s.stream.msg != nullptr ? s.stream.msg : std::to_string(code)));
  }
  const std::size_t produced = out_before - s.stream.avail_out;
  s.crc = static_cast<std::uint32_t>(::crc32(s.crc, out.data(), static_cast<uInt>(produced)));
  // At the end zlib leaves next_in just after the last byte of the final block.
  s.finished = code == Z_STREAM_END;
  return Step{in_before - s.stream.avail_in, produced, s.finished};
}

std::uint32_t Inflater::crc32() const { return state_->crc; }

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // In pieces zlib's length type can hold.
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kMaxStep);
    crc = static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(piece)));
    bytes = bytes.subspan(piece);
  }
  return crc;
}

}  // namespace rz::package
