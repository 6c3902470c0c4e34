/*
 * Looks up the WFP management functions by name in fwpuclnt.dll and hands out one shared table of
 * them. The first successful call of wfpApi fills a static table under a mutex, and later calls
 * return a pointer to that same table. A missing library or function becomes an error result, so a
 * caller never receives a partly filled table.
 */
#include "service/firewall/wfp_api_windows.hpp"

#include <cstring>
#include <mutex>

#include "service/firewall/wfp_error_windows.hpp"

namespace velmo::firewall::wfp {
namespace {

template <typename Function>
bool resolve(HMODULE library, const char* name, Function& function) {
  FARPROC address = GetProcAddress(library, name);
  // memcpy moves the address between unrelated function pointer types without a cast, which needs
  // both to have the same size.
  static_assert(sizeof address == sizeof function);
  std::memcpy(&function, &address, sizeof function);
  return address != nullptr;
}

Result<WfpApi> load() {
  // Only from System32: a planted fwpuclnt.dll next to the executable must never be picked up.
  HMODULE library = LoadLibraryExW(L"fwpuclnt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) {
    return fail(firewallError(GetLastError()));
  }
  WfpApi api{};
  // The chain stops at the first name not found, so the last error still belongs to that lookup.
  const bool complete = resolve(library, "FwpmEngineOpen0", api.engineOpen) &&
                        resolve(library, "FwpmEngineClose0", api.engineClose) &&
                        resolve(library, "FwpmTransactionBegin0", api.transactionBegin) &&
                        resolve(library, "FwpmTransactionCommit0", api.transactionCommit) &&
                        resolve(library, "FwpmTransactionAbort0", api.transactionAbort) &&
                        resolve(library, "FwpmProviderAdd0", api.providerAdd) &&
                        resolve(library, "FwpmSubLayerAdd0", api.subLayerAdd) &&
                        resolve(library, "FwpmFilterAdd0", api.filterAdd) &&
                        resolve(library, "FwpmFilterDeleteById0", api.filterDeleteById) &&
                        resolve(library, "FwpmGetAppIdFromFileName0", api.getAppIdFromFileName) &&
                        resolve(library, "FwpmFreeMemory0", api.freeMemory);
  if (!complete) {
    // Read before FreeLibrary, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    FreeLibrary(library);
    return fail(firewallError(error));
  }
  return api;
}

}  // namespace

Result<const WfpApi*> wfpApi() {
  static std::mutex mutex;
  static WfpApi api{};
  static bool loaded = false;
  std::lock_guard lock(mutex);
  // A failure is not remembered, so the next call tries to load again.
  if (!loaded) {
    auto result = load();
    if (!result) {
      return fail(std::move(result.error()));
    }
    api = *result;
    loaded = true;
  }
  return &api;
}

}  // namespace velmo::firewall::wfp
