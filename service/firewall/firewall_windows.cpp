// The Windows kill switch: the filter list in one dynamic WFP session, so that every filter disappears
// when the session closes or the process ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/firewall/firewall_backend.hpp"
#include "service/firewall/rules.hpp"
#include "service/firewall/service_identity_windows.hpp"
#include "service/firewall/wfp_api_windows.hpp"
#include "service/firewall/wfp_error_windows.hpp"
#include "service/firewall/wfp_filters_windows.hpp"
#include "service/firewall/wfp_missing_windows.hpp"

namespace velmo::firewall::backend {
namespace {

using wfp::BaseObjects;
using wfp::firewallError;
using wfp::WfpApi;

}  // namespace

// The conversion serves only as an existence test: the index is dropped, since what matters is
// whether the system knows the LUID. firewall.cpp calls this before it builds a tunnel's rules, so
// an unknown tunnel fails before the filters in force are touched.
Result<> checkTunnel(const TunnelInterface& tunnel) {
  NET_LUID luid{};
  luid.Value = tunnel.luid;
  NET_IFINDEX index = 0;
  if (tunnel.luid == 0) {
    return fail("tunnel interface: LUID 0 names no interface");
  }
  if (const DWORD error = ConvertInterfaceLuidToIndex(&luid, &index); error != NO_ERROR) {
    return fail(firewallError(error).wrap("tunnel interface LUID " + std::to_string(tunnel.luid)));
  }
  return {};
}

namespace {

// Opens the engine session that install() later hands to WfpFilters. Until then the caller owns
// the handle and must close it with engineClose when a later step fails.
Result<HANDLE> createWfpSession(const WfpApi& api) {
  std::wstring name = L"WireGuard";
  std::wstring description = L"WireGuard dynamic session";
  FWPM_SESSION0 wfpSession{};
  // displayData takes pointers to writable text, hence the local strings, which must live until
  // engineOpen returns.
  wfpSession.displayData.name = name.data();
  wfpSession.displayData.description = description.data();
  wfpSession.flags = wfp::kSessionFlagDynamic;
  // A begin waits for another session's transaction to end instead of timing out; firewall.cpp's
  // state lock stays held meanwhile.
  wfpSession.txnWaitTimeoutInMSec = INFINITE;
  HANDLE engine = nullptr;
  if (const DWORD status = api.engineOpen(nullptr, RPC_C_AUTHN_WINNT, nullptr, &wfpSession, &engine);
      status != ERROR_SUCCESS) {
    return fail(firewallError(status));
  }
  return engine;
}

// Random keys, drawn anew for each install, keep the provider and sublayer from colliding with
// objects already registered.
Result<GUID> freshGuid() {
  GUID guid{};
  if (const HRESULT result = CoCreateGuid(&guid); FAILED(result)) {
    return fail(firewallError(static_cast<DWORD>(result)));
  }
  return guid;
}

// Must run inside a transaction, so that a failure after the provider was added leaves nothing
// behind. The returned keys are kept with the session, because replace() adds its filters under
// the same two.
Result<BaseObjects> registerBaseObjects(const WfpApi& api, HANDLE engine) {
  auto provider = freshGuid();
  if (!provider) {
    return fail(std::move(provider.error()));
  }
  auto filters = freshGuid();
  if (!filters) {
    return fail(std::move(filters.error()));
  }
  BaseObjects base{*provider, *filters};

  std::wstring providerName = L"WireGuard";
  std::wstring providerDescription = L"WireGuard provider";
  FWPM_PROVIDER0 wfpProvider{};
  wfpProvider.providerKey = base.provider;
  wfpProvider.displayData.name = providerName.data();
  wfpProvider.displayData.description = providerDescription.data();
  if (const DWORD status = api.providerAdd(engine, &wfpProvider, nullptr); status != ERROR_SUCCESS) {
    return fail(firewallError(status));
  }

  std::wstring sublayerName = L"WireGuard filters";
  std::wstring sublayerDescription = L"Permissive and blocking filters";
  FWPM_SUBLAYER0 sublayer{};
  sublayer.subLayerKey = base.filters;
  sublayer.displayData.name = sublayerName.data();
  sublayer.displayData.description = sublayerDescription.data();
  // Refers to the provider by its key, so the provider has to be added before the sublayer.
  sublayer.providerKey = &base.provider;
  sublayer.weight = 0xFFFF;  // the highest: evaluated before every other sublayer
  if (const DWORD status = api.subLayerAdd(engine, &sublayer, nullptr); status != ERROR_SUCCESS) {
    return fail(firewallError(status));
  }
  return base;
}

// GetModuleFileNameW reports truncation by returning the full buffer size, so only a smaller
// result is a complete path. With MAX_PATH at 260, a path of 300 characters first returns 260, the
// buffer grows to 520, and the second call returns 300, to which the string is cut.
Result<std::wstring> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return fail(firewallError(GetLastError()));
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // truncated: a long path
  }
}

// The application id and security descriptor live until the filters that point at them are added.
Result<std::vector<UINT64>> addAllFilters(const WfpApi& api, HANDLE engine, BaseObjects& base,
                                          std::span<const Filter> filters) {
  auto path = executablePath();
  if (!path) {
    return fail(std::move(path.error()));
  }
  FWP_BYTE_BLOB* applicationId = nullptr;
  if (const DWORD status = api.getAppIdFromFileName(path->c_str(), &applicationId); status != ERROR_SUCCESS) {
    return fail(firewallError(status));
  }
  auto descriptor = wfp::currentProcessSecurityDescriptor();
  // Both outcomes are collected here instead of being returned at once, so that the application
  // id, which WFP allocated, is freed on one path below.
  Result<std::vector<UINT64>> added;
  if (!descriptor) {
    added = fail(std::move(descriptor.error()));
  } else {
    // Only a view into the descriptor's buffer: `descriptor` must stay alive and unchanged until
    // addFilters returns.
    FWP_BYTE_BLOB securityDescriptor{static_cast<UINT32>(descriptor->size()), descriptor->data()};
    added = wfp::addFilters(api, engine, base, filters, {applicationId, &securityDescriptor});
  }
  api.freeMemory(reinterpret_cast<void**>(&applicationId));
  return added;
}

// Everything or nothing: any failure aborts the transaction, and so does a failed commit.
Result<> runTransaction(const WfpApi& api, HANDLE engine, const std::function<Result<>()>& body) {
  // WFP does not nest transactions, so `body` must not begin one itself.
  if (const DWORD status = api.transactionBegin(engine, 0); status != ERROR_SUCCESS) {
    return fail(firewallError(status));
  }
  // The session outlives a failed replace(), so the transaction has to be closed here or the next
  // begin would fail. The caller gets the body's error; the status of the abort is dropped.
  if (auto done = body(); !done) {
    api.transactionAbort(engine);
    return done;
  }
  if (const DWORD status = api.transactionCommit(engine); status != ERROR_SUCCESS) {
    api.transactionAbort(engine);
    return fail(firewallError(status));
  }
  return {};
}

// The session's filters; closing the dynamic session deletes every object added in it.
class WfpFilters final : public InstalledFilters {
 public:
  // Takes over the open engine handle. `ids` must name the filters of the committed transaction,
  // since replace() deletes by them; `api` is kept by reference and must outlive the object.
  WfpFilters(const WfpApi& api, HANDLE engine, BaseObjects base, std::vector<UINT64> ids)
      : _api(api), _engine(engine), _base(base), _ids(std::move(ids)) {}

  // One transaction of the session: the new filters go in under the same provider and sublayer as the
  // old ones go out, and WFP applies the change at the commit as a whole.
  Result<> replace(std::span<const Filter> filters) override {
    // Filled inside the transaction but moved to _ids only after the commit. On a failure the old
    // filters are still in force, and _ids must go on naming them for the next replace() to
    // delete.
    std::vector<UINT64> added;
    auto done = runTransaction(_api, _engine, [&]() -> Result<> {
      for (const UINT64 id : _ids) {
        if (const DWORD status = _api.filterDeleteById(_engine, id); status != ERROR_SUCCESS) {
          return fail(firewallError(status));
        }
      }
      auto ids = addAllFilters(_api, _engine, _base, filters);
      if (!ids) {
        return fail(std::move(ids.error()));
      }
      added = std::move(*ids);
      return {};
    });
    if (!done) {
      return done;
    }
    _ids = std::move(added);
    return {};
  }

  // Closing the handle is what deletes the filters. The handle is dead afterwards, so neither
  // replace() nor a second remove() may follow; DisableFirewall destroys the object right after
  // this call.
  void remove() override { _api.engineClose(_engine); }

 private:
  const WfpApi& _api;
  HANDLE _engine;
  BaseObjects _base;
  std::vector<UINT64> _ids;
};

}  // namespace

// Becomes `permitLoopbackDns` in the rule options, so no exception for a local resolver is
// requested here.
bool resolverMayListenOnLoopback() { return false; }

Result<std::unique_ptr<InstalledFilters>> install(std::span<const Filter> filters) {
  auto api = wfp::wfpApi();
  if (!api) {
    return fail(std::move(api.error()));
  }
  auto engine = createWfpSession(**api);
  if (!engine) {
    return fail(std::move(engine.error()));
  }
  // Both are set by the transaction body and read only after it has committed.
  BaseObjects base{};
  std::vector<UINT64> ids;
  auto installed = runTransaction(**api, *engine, [&]() -> Result<> {
    auto registered = registerBaseObjects(**api, *engine);
    if (!registered) {
      return fail(std::move(registered.error()));
    }
    base = *registered;
    auto added = addAllFilters(**api, *engine, base, filters);
    if (!added) {
      return fail(std::move(added.error()));
    }
    ids = std::move(*added);
    return {};
  });
  // No WfpFilters owns the handle yet, so it is closed here.
  if (!installed) {
    (*api)->engineClose(*engine);
    return fail(std::move(installed.error()));
  }
  return std::make_unique<WfpFilters>(**api, *engine, base, std::move(ids));
}

}  // namespace velmo::firewall::backend
