#pragma once
// Desktop window manager attributes that the MinGW-w64 10 headers of Debian 12 do not declare; the values
// are those of Microsoft's dwmapi.h documentation.
#include <dwmapi.h>

namespace velmo::host {

// Windows 10 20H1 and later (19 on earlier builds of Windows 10, which this program does not support).
inline constexpr DWORD kDwmUseImmersiveDarkMode = 20;
// DWMWA_CLOAK: the window is laid out and drawn but not composed onto the screen.
inline constexpr DWORD kDwmCloak = 13;

}  // namespace velmo::host
