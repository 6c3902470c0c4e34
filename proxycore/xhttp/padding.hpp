#pragma once
// x_padding: the random run of "X" that hides request and response sizes, and the server's check of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proxycore/xhttp/xhttp_settings.hpp"

namespace velmo::proxycore::xhttp {

// A value drawn uniformly from `range` by the OS random source.
[[nodiscard]] uint32_t randomIn(Range range);

// A run of "X" whose length is drawn from `range`.
[[nodiscard]] std::string paddingText(Range range);

// A random UUIDv4 in its 36-character text form.
[[nodiscard]] std::string randomSessionId();

// The decoded length of `key`'s value in the query of `url` (anything after "?"), if present and well-formed.
[[nodiscard]] std::optional<size_t> queryValueLength(std::string_view url, std::string_view key);

// The server's rule: x_padding is read from the Referer's query when a Referer is present, else from the
// request's own query, and its length must lie in `range`.
[[nodiscard]] bool paddingAccepted(std::optional<std::string_view> referer, std::string_view requestPath,
                                   Range range);

}  // namespace velmo::proxycore::xhttp
