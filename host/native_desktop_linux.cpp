#include "host/native_desktop.hpp"

namespace velmo::host {

// Output already goes to the terminal the program was started from, if any; D-Bus users of COM's role
// connect on their own; the window manager draws the title bar in its own theme.
void attachConsole() {}

ComApartment::ComApartment() = default;
ComApartment::~ComApartment() = default;

bool prepareHostWindow(std::uintptr_t) { return false; }
void revealWindow(std::uintptr_t) {}
void applyTitleBarTheme(std::uintptr_t) {}
bool isThemeChangeMessage(const void*) { return false; }

}  // namespace velmo::host
