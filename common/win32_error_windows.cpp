/*
 * Turns a Win32 error code into UTF-8 text through FormatMessageW, and builds an Error from it
 * with the operation in front and the code behind.
 */
#include <windows.h>

#include "common/win32_error.hpp"

namespace velmo {

std::string win32Message(uint32_t code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a new buffer's address in the pointer, hence the cast;
  // LocalFree releases it below.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0) {
    // The first call only measures. The length excludes the terminator, so the string gets none
    // either.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
  }
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

Error win32Error(std::string_view operation, uint32_t code, ErrorKind kind) {
  std::string message = win32Message(code);
  // Dropped because the code follows in the same sentence.
  if (message.ends_with('.')) message.pop_back();
  std::string text(operation);
  text += ": ";
  text += message;
  text += " (code " + std::to_string(code) + ")";
  return Error(std::move(text), kind);
}

}  // namespace velmo
