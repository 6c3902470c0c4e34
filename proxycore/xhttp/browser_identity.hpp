#pragma once
// The browser our requests claim to come from: Chrome on Windows, to match the Chrome ClientHello.

#include <string_view>

namespace velmo::proxycore::xhttp {

inline constexpr std::string_view kChromeUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 "
    "Safari/537.36";
inline constexpr std::string_view kChromeSecChUa =
    R"("Not)A;Brand";v="8", "Chromium";v="138", "Google Chrome";v="138")";
inline constexpr std::string_view kChromePlatform = "\"Windows\"";

}  // namespace velmo::proxycore::xhttp
