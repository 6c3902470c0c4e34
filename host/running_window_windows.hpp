#pragma once
// The top-level window of the running instance, found by a later start. Qt names its window classes after
// its own version, so the window carries a property of this program's own beside its title.
#include <windows.h>

namespace velmo::host {

void markHostWindow(HWND window);

// Restores the running instance's window when it is minimised and brings it to the foreground; false when
// no such window exists (the running instance has not opened it yet, or is closing).
bool bringRunningWindowForward();

}  // namespace velmo::host
