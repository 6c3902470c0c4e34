#pragma once
// The WinRT ABI of Windows.ApplicationModel.DataTransfer that the share UI needs. MinGW-w64 ships
// IDataTransferManagerInterop (shobjidl.h) but not windows.applicationmodel.datatransfer.h, so the
// interfaces it hands out are declared here, in the vtable order of the Windows SDK's metadata. Members
// that are never called keep their slots with placeholder signatures; only the slot count matters.

#include <eventtoken.h>
#include <inspectable.h>
#include <windows.h>
#include <winstring.h>

// COM interfaces have no virtual destructor by design (Release ends an object's life), so GCC's warning
// about one does not apply to them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace velmo::client::winrt_abi {

struct IDataPackagePropertySet : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Title(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Title(HSTRING value) = 0;
  // Description, Thumbnail, FileTypes, ApplicationName, ApplicationListingUri follow; not used.
};
// {cd1c93eb-4c4c-443a-a8d3-f5c241e91689}
inline constexpr IID IID_IDataPackagePropertySet = {
    0xcd1c93eb, 0x4c4c, 0x443a, {0xa8, 0xd3, 0xf5, 0xc2, 0x41, 0xe9, 0x16, 0x89}};

struct IDataPackage : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetView(IInspectable** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Properties(IDataPackagePropertySet** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestedOperation(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RequestedOperation(INT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_OperationCompleted(IUnknown* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_OperationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Destroyed(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Destroyed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetData(HSTRING formatId, IInspectable* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDataProvider(HSTRING formatId, IUnknown* delayRenderer) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetText(HSTRING value) = 0;
  // SetUri, SetHtmlFormat, ResourceMap, SetRtf, SetBitmap, SetStorageItems... follow; not used.
};

struct IDataRequest : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Data(IDataPackage** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Data(IDataPackage* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Deadline(INT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE FailWithDisplayText(HSTRING value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(IInspectable** value) = 0;
};

struct IDataRequestedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Request(IDataRequest** value) = 0;
};

// TypedEventHandler<DataTransferManager, DataRequestedEventArgs>: a plain IUnknown delegate.
struct IDataRequestedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IDataRequestedEventArgs* args) = 0;
};
// The parameterised interface's IID as WinRT derives it (UUID v5 of its signature):
// {ec6f9cc8-46d0-5e0e-b4d2-7d7773ae37a0}
inline constexpr IID IID_IDataRequestedHandler = {
    0xec6f9cc8, 0x46d0, 0x5e0e, {0xb4, 0xd2, 0x7d, 0x77, 0x73, 0xae, 0x37, 0xa0}};

struct IDataTransferManager : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE add_DataRequested(IDataRequestedHandler* handler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DataRequested(EventRegistrationToken token) = 0;
  // TargetApplicationChosen follows; not used.
};
// {a5caee9b-8708-49d1-8d36-67d25a8da00c}
inline constexpr IID IID_IDataTransferManager = {
    0xa5caee9b, 0x8708, 0x49d1, {0x8d, 0x36, 0x67, 0xd2, 0x5a, 0x8d, 0xa0, 0x0c}};

// IAgileObject, which WinRT asks of delegates that may be called from another apartment.
// {94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90}
inline constexpr IID IID_IAgileObject = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

}  // namespace velmo::client::winrt_abi

#pragma GCC diagnostic pop
