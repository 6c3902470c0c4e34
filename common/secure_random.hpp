#pragma once
#include <cstdint>
#include <span>

#include "common/result.hpp"

namespace velmo {

// Fills `out` from the operating system's cryptographically secure random source.
[[nodiscard]] Result<> secureRandom(std::span<uint8_t> out);

}  // namespace velmo
