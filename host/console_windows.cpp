#include <windows.h>

#include <cstdio>

#include "host/native_desktop.hpp"

namespace velmo::host {

void attachConsole() {
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!::IsDebuggerPresent() || !::AllocConsole()) return;
  }
  // A GUI program starts with no standard streams; the C runtime's must be opened on the console, and
  // before Qt looks at them, so that its messages go there instead of to the debugger only.
  FILE* stream = nullptr;
  (void)::freopen_s(&stream, "CONOUT$", "w", stdout);
  (void)::freopen_s(&stream, "CONOUT$", "w", stderr);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace velmo::host
