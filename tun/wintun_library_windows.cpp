/*
 * Loads wintun.dll on first use, resolves its entry points into one table and hands each
 * successful caller a pointer to that same table. wintunLibrary() keeps the cached copy behind a
 * lock, load() fills it, and resolve() looks up a single export. A table is cached only when all
 * its names resolve, so callers never see a half-filled one.
 */
#include "tun/wintun_library_windows.hpp"

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string>

#include "common/win32_error.hpp"

namespace velmo::tun {

namespace {

// Function is deduced from the slot, so the cast takes that field's signature; a name paired with
// the wrong field would still compile.
template <typename Function>
Result<> resolve(HMODULE module, const char* name, Function*& slot) {
  // GetProcAddress hands back a generic FARPROC; the real signature is the one wintun_api.hpp declares.
  slot = reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (slot == nullptr) {
    return fail(win32Error(std::string("wintun.dll: GetProcAddress ") + name, GetLastError()));
  }
  return {};
}

void CALLBACK logToStandardError(WINTUN_LOGGER_LEVEL level, DWORD64, LPCWSTR message) {
  if (level == WINTUN_LOG_INFO) return;
  std::fwprintf(stderr, L"wintun: %ls\n", message);
}

Result<WintunLibrary> load() {
  HMODULE module = LoadLibraryExW(L"wintun.dll", nullptr,
                                  LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return fail(win32Error("LoadLibraryExW wintun.dll", GetLastError()));
  WintunLibrary library;
  Result<> resolved;
  auto need = [&](const char* name, auto*& slot) {
    // Lookups after the first failure are skipped, so the error returned names the first export
    // that is missing.
    if (resolved) resolved = resolve(module, name, slot);
  };
  need("WintunCreateAdapter", library.createAdapter);
  need("WintunCloseAdapter", library.closeAdapter);
  need("WintunGetAdapterLUID", library.getAdapterLuid);
  need("WintunSetLogger", library.setLogger);
  need("WintunStartSession", library.startSession);
  need("WintunEndSession", library.endSession);
  need("WintunGetReadWaitEvent", library.getReadWaitEvent);
  need("WintunReceivePacket", library.receivePacket);
  need("WintunReleaseReceivePacket", library.releaseReceivePacket);
  need("WintunAllocateSendPacket", library.allocateSendPacket);
  need("WintunSendPacket", library.sendPacket);
  if (!resolved) {
    FreeLibrary(module);
    return fail(resolved.error());
  }
  library.setLogger(logToStandardError);
  return library;  // the module stays loaded for the life of the process
}

}  // namespace

Result<const WintunLibrary*> wintunLibrary() {
  static std::mutex mutex;
  static std::optional<WintunLibrary> loaded;
  // Held across load(), so threads arriving together do not load the DLL twice.
  std::lock_guard lock(mutex);
  if (!loaded) {
    auto library = load();
    if (!library) return fail(library.error());  // a later call may succeed once the DLL is in place
    loaded = *library;
  }
  // Once set, the table is not assigned again, so the pointer stays valid after the lock is
  // released.
  return &*loaded;
}

}  // namespace velmo::tun
