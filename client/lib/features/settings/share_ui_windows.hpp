#pragma once
// Windows' share UI for a window, reached through the WinRT DataTransferManager. Qt-free, so the
// compile-only Windows check builds it.

#include <optional>
#include <string>

namespace velmo::client {

// Shows the share UI over the window `hwnd` offering `text` under `title`. Gives the failing step and
// its HRESULT when the UI can't be shown.
[[nodiscard]] std::optional<std::string> showShareUi(void* hwnd, const std::wstring& title,
                                                     const std::wstring& text);

}  // namespace velmo::client
