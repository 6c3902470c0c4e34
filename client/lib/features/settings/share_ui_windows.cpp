/*
 * Opens the Windows share UI for a window and supplies it with a title and a text. The text is not
 * passed to the UI directly: a handler is registered with the window's data transfer manager, and
 * the UI calls it back for the data. The managers and handler tokens are kept per window, so a
 * later share can replace the earlier handler. Failures come back as a text naming the step and
 * its HRESULT.
 */
#include "client/lib/features/settings/share_ui_windows.hpp"

#include <roapi.h>
#include <shobjidl.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <map>

#include "client/lib/features/settings/datatransfer_abi_windows.hpp"

namespace velmo::client {

namespace {

using namespace winrt_abi;

// Owns one HSTRING. Check result() rather than get(): Windows represents an empty string by a null
// handle, so null alone is no error.
class HString {
 public:
  explicit HString(const std::wstring& text) {
    _result = WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &_value);
  }
  ~HString() {
    if (_value) WindowsDeleteString(_value);
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;

  [[nodiscard]] HRESULT result() const { return _result; }
  [[nodiscard]] HSTRING get() const { return _value; }

 private:
  HSTRING _value = nullptr;
  HRESULT _result = E_FAIL;
};

// Owns one COM reference and releases it at scope end. Pass out() or outVoid() only while it is
// empty, since the callee overwrites the pointer without releasing an old one.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (_pointer) _pointer->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  T** out() { return &_pointer; }
  void** outVoid() { return reinterpret_cast<void**>(&_pointer); }
  T* operator->() const { return _pointer; }
  [[nodiscard]] T* get() const { return _pointer; }

 private:
  T* _pointer = nullptr;
};

std::string failed(const char* step, HRESULT result) {
  char text[96];
  // The HRESULT is printed as eight hex digits, so E_FAIL ends the text with "0x80004005". Longer
  // texts are cut to fit the buffer.
  std::snprintf(text, sizeof text, "%s: HRESULT 0x%08lx", step, static_cast<unsigned long>(result));
  return text;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"  // a COM object: Release deletes it, as the final class
// Fills the data package when the share UI asks for it.
class DataRequestedHandler final : public IDataRequestedHandler {
 public:
  DataRequestedHandler(std::wstring title, std::wstring text)
      : _title(std::move(title)), _text(std::move(text)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // Answering to IAgileObject declares that the handler may be called from any apartment without
    // marshalling. That fits its atomic count and its strings, which are not changed after
    // construction.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataRequestedHandler) ||
        IsEqualIID(iid, IID_IAgileObject)) {
      *object = static_cast<IDataRequestedHandler*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++_references; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member may no longer be read once the object is
    // deleted.
    const ULONG left = --_references;
    if (left == 0) delete this;
    return left;
  }

  // Goes from the event's request to its package and the package's properties, returning the first
  // failing HRESULT. The ComRefs release what was obtained on each of these paths.
  HRESULT STDMETHODCALLTYPE Invoke(IInspectable*, IDataRequestedEventArgs* args) override {
    if (!args) return E_POINTER;
    ComRef<IDataRequest> request;
    HRESULT result = args->get_Request(request.out());
    if (FAILED(result)) return result;
    ComRef<IDataPackage> package;
    if (FAILED(result = request->get_Data(package.out()))) return result;
    ComRef<IDataPackagePropertySet> properties;
    if (FAILED(result = package->get_Properties(properties.out()))) return result;
    // The share UI refuses a package without a title.
    const HString title(_title);
    const HString text(_text);
    if (FAILED(result = title.result()) || FAILED(result = text.result())) return result;
    if (FAILED(result = properties->put_Title(title.get()))) return result;
    return package->SetText(text.get());
  }

 private:
  // Starts at one for the creator, which showShareUi gives up after registering the handler.
  std::atomic<ULONG> _references{1};
  std::wstring _title;
  std::wstring _text;
};
#pragma GCC diagnostic pop

// One handler per window: the manager of a window lives as long as the window, and a second share
// replaces the first one's text.
struct Registration {
  IDataTransferManager* manager = nullptr;
  EventRegistrationToken token{};
};
// The map has no lock, so calls to showShareUi must not overlap on different threads.
std::map<HWND, Registration>& registrations() {
  static std::map<HWND, Registration> map;
  return map;
}

}  // namespace

std::optional<std::string> showShareUi(void* hwnd, const std::wstring& title, const std::wstring& text) {
  const HWND window = static_cast<HWND>(hwnd);
  const HString className(L"Windows.ApplicationModel.DataTransfer.DataTransferManager");
  if (FAILED(className.result())) return failed("WindowsCreateString", className.result());
  ComRef<IDataTransferManagerInterop> interop;
  HRESULT result =
      RoGetActivationFactory(className.get(), IID_IDataTransferManagerInterop, interop.outVoid());
  if (FAILED(result)) return failed("RoGetActivationFactory(DataTransferManager)", result);

  // A window seen for the first time gets an empty entry here, recognised by its null manager. The
  // reference stays valid when other windows are added, because std::map does not move its
  // elements.
  Registration& registration = registrations()[window];
  if (!registration.manager) {
    result = interop->GetForWindow(window, IID_IDataTransferManager,
                                   reinterpret_cast<void**>(&registration.manager));
    if (FAILED(result)) {
      // This also ends the life of the entry that registration refers to, so the function must
      // return without using it again.
      registrations().erase(window);
      return failed("IDataTransferManagerInterop::GetForWindow", result);
    }
  } else {
    // The old handler is removed while its token is still stored; the registration below
    // overwrites it. Otherwise both handlers would stay subscribed and the earlier text could
    // still be supplied.
    registration.manager->remove_DataRequested(registration.token);
  }
  auto* handler = new DataRequestedHandler(title, text);
  result = registration.manager->add_DataRequested(handler, &registration.token);
  handler->Release();  // the manager holds it now, or nobody does
  if (FAILED(result)) return failed("IDataTransferManager::add_DataRequested", result);
  // Comes after the registration because showing the UI is what makes it ask for data. The handler
  // has its own copies of the strings, so it does not depend on the caller keeping them.
  result = interop->ShowShareUIForWindow(window);
  if (FAILED(result)) return failed("IDataTransferManagerInterop::ShowShareUIForWindow", result);
  return std::nullopt;
}

}  // namespace velmo::client
