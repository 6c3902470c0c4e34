#include <objbase.h>

#include "host/native_desktop.hpp"

namespace velmo::host {

// The secure store, the share sheet and URL opening use COM objects of the shell on the GUI thread.
ComApartment::ComApartment() {
  const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // S_FALSE: already initialised on this thread, which still needs its CoUninitialize.
  _initialised = SUCCEEDED(result);
}

ComApartment::~ComApartment() {
  if (_initialised) ::CoUninitialize();
}

}  // namespace velmo::host
