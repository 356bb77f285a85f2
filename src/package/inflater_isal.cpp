#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <limits>

#include "package/inflater.hpp"

namespace rz::package {
namespace {

std::string describe(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK:
      return "corrupt deflate stream: invalid block";
    case ISAL_INVALID_SYMBOL:
      return "corrupt deflate stream: invalid symbol";
    case ISAL_INVALID_LOOKBACK:
      return "corrupt deflate stream: distance too far back";
    default:
      return "corrupt deflate stream: error " + std::to_string(code);
  }
}

// The library counts in 32-bit lengths.
constexpr std::size_t kMaxStep = std::numeric_limits<std::uint32_t>::max();

}  // namespace

struct Inflater::State {
  inflate_state stream;
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
  isal_inflate_init(&state_->stream);
  // A raw Deflate stream whose gzip CRC-32 (the one zip uses) the library keeps as it decodes.
  state_->stream.crc_flag = ISAL_GZIP_NO_HDR;
}

Inflater::~Inflater() = default;
Inflater::Inflater(Inflater&&) noexcept = default;
Inflater& Inflater::operator=(Inflater&&) noexcept = default;

Result<Inflater::Step> Inflater::run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  inflate_state& s = state_->stream;
  if (s.block_state == ISAL_BLOCK_FINISH) return Step{0, 0, true};
  s.next_in = const_cast<std::uint8_t*>(in.data());
  s.avail_in = static_cast<std::uint32_t>(std::min(in.size(), kMaxStep));
  s.next_out = out.data();
  s.avail_out = static_cast<std::uint32_t>(std::min(out.size(), kMaxStep));
  const std::uint32_t in_before = s.avail_in;
  const std::uint32_t out_before = s.avail_out;
  const int code = isal_inflate(&s);
  if (code < 0) return fail(kInflateFailed, describe(code));
  // At the end of the stream the library hands back whole bytes it had read ahead, so `consumed`
  // stops at the byte that holds the last bit of the final block.
  return Step{in_before - s.avail_in, out_before - s.avail_out, s.block_state == ISAL_BLOCK_FINISH};
}

std::uint32_t Inflater::crc32() const { return state_->stream.crc; }

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

}  // namespace rz::package
