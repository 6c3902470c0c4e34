/*
 * Marks the host's window with a property and lets a later process find it among the top-level
 * windows. A match needs both the mark and the exact title; it is then restored if minimised and
 * brought to the foreground.
 */
#include "host/running_window_windows.hpp"

#include <iterator>

namespace velmo::host {
namespace {

constexpr const wchar_t* kWindowTitle = L"velmo VPN";
constexpr const wchar_t* kWindowMark = L"velmo-vpn.host-window";

BOOL CALLBACK findMarkedWindow(HWND window, LPARAM found) {
  if (::GetPropW(window, kWindowMark) == nullptr) return TRUE;
  wchar_t title[32] = {};
  ::GetWindowTextW(window, title, static_cast<int>(std::size(title)));
  if (::lstrcmpW(title, kWindowTitle) != 0) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  // Stops at the first match. EnumWindows then returns FALSE as well, so the caller checks the
  // handle instead.
  return FALSE;
}

}  // namespace

// Any non-null value would do, since GetPropW returns null for an absent property.
void markHostWindow(HWND window) { ::SetPropW(window, kWindowMark, reinterpret_cast<HANDLE>(1)); }

bool bringRunningWindowForward() {
  HWND window = nullptr;
  ::EnumWindows(findMarkedWindow, reinterpret_cast<LPARAM>(&window));
  if (window == nullptr) return false;
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  // The system lets the process the user has just started hand the foreground on.
  ::SetForegroundWindow(window);
  return true;
}

}  // namespace velmo::host
