#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/hex.hpp"
#include "wg/crypto.hpp"

namespace velmo::wg::testing {

inline std::vector<uint8_t> hex(std::string_view text) { return fromHex(text).value(); }

inline Key keyFromHex(std::string_view text) {
  Key key{};
  auto bytes = hex(text);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

inline Key filledKey(uint8_t value) {
  Key key;
  key.fill(value);
  return key;
}

inline std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace velmo::wg::testing
