#pragma once
// The WFP management functions, taken from fwpuclnt.dll at run time so that the service starts even
// where the library is missing and reports that as an error instead.

#include "common/result.hpp"
#include "service/firewall/wfp_missing_windows.hpp"

namespace velmo::firewall::wfp {

struct WfpApi {
  decltype(&FwpmEngineOpen0) engineOpen;
  decltype(&FwpmEngineClose0) engineClose;
  decltype(&FwpmTransactionBegin0) transactionBegin;
  decltype(&FwpmTransactionCommit0) transactionCommit;
  decltype(&FwpmTransactionAbort0) transactionAbort;
  decltype(&FwpmProviderAdd0) providerAdd;
  decltype(&FwpmSubLayerAdd0) subLayerAdd;
  decltype(&FwpmFilterAdd0) filterAdd;
  decltype(&FwpmFilterDeleteById0) filterDeleteById;
  decltype(&FwpmGetAppIdFromFileName0) getAppIdFromFileName;
  decltype(&FwpmFreeMemory0) freeMemory;
};

// Loaded once; the library stays loaded for the life of the process.
[[nodiscard]] Result<const WfpApi*> wfpApi();

}  // namespace velmo::firewall::wfp
