/*
 * Applies the user's light or dark setting to a window's title bar and hides the window from the
 * screen until it is revealed. prepareHostWindow marks, themes and cloaks the window, and
 * revealWindow later lifts the cloak. isThemeChangeMessage picks out the messages after which the
 * theme may need applying again.
 */
#include <windows.h>

#include <dwmapi.h>

#include <optional>

#include "host/dwm_attributes_windows.hpp"
#include "host/native_desktop.hpp"
#include "host/running_window_windows.hpp"

namespace velmo::host {
namespace {

HWND windowOf(std::uintptr_t nativeWindow) { return reinterpret_cast<HWND>(nativeWindow); }

std::optional<DWORD> appsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  // RRF_RT_REG_DWORD makes the call fail for a value of another type, so a success always means a
  // DWORD was read.
  const LSTATUS status =
      ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

bool setCloaked(HWND window, bool cloaked) {
  // The attribute is read as a four-byte BOOL, so a C++ bool cannot be passed directly.
  const BOOL value = cloaked ? TRUE : FALSE;
  return SUCCEEDED(::DwmSetWindowAttribute(window, kDwmCloak, &value, sizeof(value)));
}

}  // namespace

void applyTitleBarTheme(std::uintptr_t nativeWindow) {
  const std::optional<DWORD> light = appsUseLightTheme();
  // Without a readable setting the title bar is left as it is.
  if (!light) return;
  const BOOL dark = *light == 0 ? TRUE : FALSE;
  // Windows before 20H1 does not know the attribute and refuses it; the default title bar stays.
  (void)::DwmSetWindowAttribute(windowOf(nativeWindow), kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
}

bool isThemeChangeMessage(const void* nativeMessage) {
  const auto* message = static_cast<const MSG*>(nativeMessage);
  if (message->message == WM_DWMCOLORIZATIONCOLORCHANGED) return true;
  // Switching between light and dark announces itself as a change of "ImmersiveColorSet".
  return message->message == WM_SETTINGCHANGE && message->lParam != 0 &&
         ::lstrcmpW(reinterpret_cast<LPCWSTR>(message->lParam), L"ImmersiveColorSet") == 0;
}

bool prepareHostWindow(std::uintptr_t nativeWindow) {
  HWND window = windowOf(nativeWindow);
  markHostWindow(window);
  applyTitleBarTheme(nativeWindow);
  // False means the window is not cloaked, so the caller has to hide it some other way until its
  // first frame.
  return setCloaked(window, true);
}

void revealWindow(std::uintptr_t nativeWindow) { (void)setCloaked(windowOf(nativeWindow), false); }

}  // namespace velmo::host
