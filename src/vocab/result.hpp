#pragma once
// Result<T>: the value or the Failure that prevented it. Nothing throws across a module boundary.
#include <tl/expected.hpp>

#include "vocab/failure.hpp"

namespace rz {

template <class T>
using Result = tl::expected<T, Failure>;

// Result<void> spelled for readability at call sites.
using Status = Result<void>;

inline tl::unexpected<Failure> fail(std::string_view code) {
  return tl::unexpected<Failure>(Failure{std::string(code), {}});
}

inline tl::unexpected<Failure> fail(std::string_view code, std::string detail) {
  return tl::unexpected<Failure>(Failure{std::string(code), std::move(detail)});
}

inline tl::unexpected<Failure> fail(Failure failure) { return tl::unexpected<Failure>(std::move(failure)); }

}  // namespace rz
