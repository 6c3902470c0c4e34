#pragma once
// Standard base64 (RFC 4648, with padding), the form WireGuard keys travel in.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

[[nodiscard]] std::string encodeBase64(std::span<const uint8_t> bytes);
// Standard alphabet with its padding and nothing else: no white space, no line breaks. The unused low bits
// of the last character are not checked, as common decoders do not check them either.
[[nodiscard]] std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

}  // namespace velmo
