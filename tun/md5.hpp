#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "common/result.hpp"

namespace velmo::tun {

using Md5Digest = std::array<uint8_t, 16>;

// MD5 serves only to derive a stable adapter GUID from its name, never for security.
[[nodiscard]] Result<Md5Digest> md5(std::span<const uint8_t> data);

}  // namespace velmo::tun
