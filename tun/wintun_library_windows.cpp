#include "tun/wintun_library_windows.hpp"

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string>

namespace velmo::tun {

namespace {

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

Error win32Error(std::string_view operation, DWORD code) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
  std::string text(operation);
  text += ": ";
  if (length > 0) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), utf8.data(), size, nullptr, nullptr);
    while (!utf8.empty() &&
           (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' || utf8.back() == '.')) {
      utf8.pop_back();
    }
    text += utf8;
    text += " ";
  }
  LocalFree(message);
  text += "(code " + std::to_string(code) + ")";
  return Error(std::move(text));
}

Result<const WintunLibrary*> wintunLibrary() {
  static std::mutex mutex;
  static std::optional<WintunLibrary> loaded;
  std::lock_guard lock(mutex);
  if (!loaded) {
    auto library = load();
    if (!library) return fail(library.error());  // a later call may succeed once the DLL is in place
    loaded = *library;
  }
  return &*loaded;
}

}  // namespace velmo::tun
