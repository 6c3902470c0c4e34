#pragma once
// The host's share of the desktop outside Qt: the console, COM and the window decoration of Windows.
// Linux needs none of these, so its back end does nothing.
#include <cstdint>

namespace velmo::host {

// Started from a console, output goes to that console; under a debugger without one, to a new console;
// otherwise there is none. Runs before anything writes output.
void attachConsole();

// COM on this thread as a single-threaded apartment, for as long as the object lives.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool _initialised = false;
};

// The host's top-level window (its native handle) before it is shown: marked so that a later start
// finds it, with the title bar of the system theme, and cloaked until `revealWindow`. False when the
// window can't be cloaked, so that the caller hides it another way.
[[nodiscard]] bool prepareHostWindow(std::uintptr_t nativeWindow);
void revealWindow(std::uintptr_t nativeWindow);

// The title bar dark exactly when the system theme asks apps to be dark; unchanged when it can't be read.
void applyTitleBarTheme(std::uintptr_t nativeWindow);

// A native message (Windows: MSG) after which the theme may have changed.
[[nodiscard]] bool isThemeChangeMessage(const void* nativeMessage);

}  // namespace velmo::host
