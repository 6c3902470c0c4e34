#pragma once
// Win32 error codes as text, for the *_windows.cpp back ends of every component. libstdc++'s
// std::system_category() on MinGW-w64 does not know Win32 codes, so the text comes from FormatMessageW.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmo {

// The system's text of a Win32 error code (GetLastError(), a returned DWORD, WSAGetLastError()) in UTF-8,
// without its trailing line break; "Windows error <code>" when the system has no text for it.
[[nodiscard]] std::string win32Message(uint32_t code);

// "<operation>: <system message> (code <code>)".
[[nodiscard]] Error win32Error(std::string_view operation, uint32_t code, ErrorKind kind = ErrorKind::other);

}  // namespace velmo
