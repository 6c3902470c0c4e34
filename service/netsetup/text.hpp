#pragma once
// Error texts from pieces: strings and integers, without <format> (GCC 12 lacks it).

#include <concepts>
#include <string>
#include <string_view>

namespace velmo::netsetup {

template <typename... Parts>
std::string concat(const Parts&... parts) {
  std::string text;
  auto append = [&text](const auto& part) {
    if constexpr (std::integral<std::decay_t<decltype(part)>>) {
      text += std::to_string(part);
    } else {
      text += std::string_view(part);
    }
  };
  (append(parts), ...);
  return text;
}

}  // namespace velmo::netsetup
