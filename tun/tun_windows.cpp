// A Wintun adapter and one session on it. Reads wait on the session's read event through an Asio object
// handle, so they complete on the caller's io_context like the Linux descriptor's reads do.
#include "tun/wintun_library_windows.hpp"
// Asio after the Win32 networking headers that wintun_api.hpp includes in their required order.
#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/win32_error.hpp"
#include "tun/adapter_guid.hpp"
#include "tun/interface_name.hpp"
#include "tun/readiness_tun_device.hpp"
#include "tun/tun_device.hpp"

namespace velmo::tun {

namespace {

// Shown as the adapter's device description ("velmo VPN Tunnel").
constexpr wchar_t kTunnelType[] = L"velmo VPN";
// The ring holds packets the program has not read yet; 8 MiB rides out bursts at gigabit rates.
constexpr DWORD kRingCapacity = 0x800000;
static_assert(kRingCapacity >= kWintunMinRingCapacity && kRingCapacity <= kWintunMaxRingCapacity);
// Wintun accepts names of up to MAX_ADAPTER_NAME - 1 UTF-16 units.
constexpr size_t kMaxAdapterNameUnits = 127;

Result<std::wstring> toWide(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return fail("not valid UTF-8");
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(),
                      size);
  return wide;
}

GUID toWindowsGuid(const Guid& guid) {
  GUID out{};
  out.Data1 = guid.data1;
  out.Data2 = guid.data2;
  out.Data3 = guid.data3;
  std::memcpy(out.Data4, guid.data4.data(), sizeof out.Data4);
  return out;
}

class WintunDevice final : public ReadinessTunDevice {
 public:
  WintunDevice(boost::asio::io_context& io, const WintunLibrary& wintun, WINTUN_ADAPTER_HANDLE adapter,
               WINTUN_SESSION_HANDLE session, HANDLE readEvent, std::string name, uint32_t mtu, NET_LUID luid,
               NET_IFINDEX index)
      : ReadinessTunDevice(io),
        _wintun(wintun),
        _adapter(adapter),
        _session(session),
        _readEvent(io, readEvent),
        _name(std::move(name)),
        _mtu(mtu),
        _luid(luid.Value),
        _index(index) {}
  ~WintunDevice() override { close(); }

  const std::string& name() const override { return _name; }
  uint32_t mtu() const override { return _mtu; }
  uint32_t interfaceIndex() const override { return _index; }
  uint64_t luid() const override { return _luid; }

  Result<> write(std::span<const uint8_t> packet) override {
    std::shared_lock lock(_sessionMutex);
    const std::string context = "write to Wintun adapter " + _name;
    if (_closed) return fail(context + ": device closed");
    if (packet.size() > kWintunMaxIpPacketSize) {
      return fail(context + ": packet of " + std::to_string(packet.size()) + " bytes is too long");
    }
    BYTE* slot = _wintun.allocateSendPacket(_session, static_cast<DWORD>(packet.size()));
    if (slot == nullptr) return fail(win32Error("WintunAllocateSendPacket", GetLastError()).wrap(context));
    std::ranges::copy(packet, slot);
    _wintun.sendPacket(_session, slot);
    return {};
  }

  void close() override {
    std::lock_guard readLock(readMutex());
    std::unique_lock sessionLock(_sessionMutex);
    if (_closed) return;
    _closed = true;
    boost::system::error_code ignored;
    _readEvent.close(ignored);  // our duplicate of the event; a pending wait ends with operation_aborted
    _wintun.endSession(_session);
    _wintun.closeAdapter(_adapter);  // removes the adapter with its addresses and routes
  }

 private:
  static ReadOutcome canceled() { return {canceledError(), 0}; }

  // Takes packets off the ring until the buffers are full or the ring is empty.
  ReadOutcome receiveLocked(std::span<const std::span<uint8_t>> buffers, std::span<std::size_t> sizes) {
    ReadOutcome outcome;
    while (outcome.count < buffers.size()) {
      DWORD size = 0;
      BYTE* packet = _wintun.receivePacket(_session, &size);
      if (packet == nullptr) {
        const DWORD error = GetLastError();
        // A failure after some packets shows again on the next read.
        if (error != ERROR_NO_MORE_ITEMS && outcome.count == 0) {
          outcome.error = std::error_code(static_cast<int>(error), std::system_category());
        }
        break;
      }
      const std::span<uint8_t> buffer = buffers[outcome.count];
      const std::size_t copied = std::min<std::size_t>(size, buffer.size());
      std::copy_n(packet, copied, buffer.begin());
      _wintun.releaseReceivePacket(_session, packet);
      sizes[outcome.count++] = copied;
    }
    return outcome;
  }

  ReadOutcome readReadyLocked(std::span<const std::span<uint8_t>> buffers,
                              std::span<std::size_t> sizes) override {
    return _closed ? canceled() : receiveLocked(buffers, sizes);
  }

  void asyncWaitReadable(ReadyHandler handler) override { _readEvent.async_wait(std::move(handler)); }

  const WintunLibrary& _wintun;
  std::shared_mutex _sessionMutex;  // writers share the session; close waits for them before ending it
  bool _closed = false;             // written under both locks, so either one suffices to read it
  WINTUN_ADAPTER_HANDLE _adapter;
  WINTUN_SESSION_HANDLE _session;
  boost::asio::windows::object_handle _readEvent;  // waited on and received from under readMutex()
  const std::string _name;
  const uint32_t _mtu;
  const uint64_t _luid;
  const uint32_t _index;
};

}  // namespace

TunOptions serviceTunOptions(uint32_t mtu) { return {.name = "velmo VPN", .alias = {}, .mtu = mtu}; }

Result<std::unique_ptr<TunDevice>> openTun(boost::asio::io_context& io, TunOptions options) {
  const std::string context = "open Wintun adapter " + quoted(options.name);
  auto wideName = toWide(options.name);
  if (!wideName) return fail(wideName.error().wrap(context));
  if (wideName->empty() || wideName->size() > kMaxAdapterNameUnits) {
    return fail(context + ": the name must have 1 to 127 characters");
  }
  auto wintun = wintunLibrary();
  if (!wintun) return fail(wintun.error().wrap(context));
  const WintunLibrary& api = **wintun;
  auto guid = adapterGUID(options.name);
  if (!guid) return fail(guid.error().wrap(context));
  const GUID requested = toWindowsGuid(*guid);

  WINTUN_ADAPTER_HANDLE adapter = api.createAdapter(wideName->c_str(), kTunnelType, &requested);
  if (adapter == nullptr) return fail(win32Error("WintunCreateAdapter", GetLastError()).wrap(context));
  // Until the device owns them, every failure below removes the adapter again.
  WINTUN_SESSION_HANDLE session = nullptr;
  auto abandon = [&](Error error) {
    if (session != nullptr) api.endSession(session);
    api.closeAdapter(adapter);
    return fail(std::move(error).wrap(context));
  };

  NET_LUID luid{};
  api.getAdapterLuid(adapter, &luid);
  NET_IFINDEX index = 0;
  if (const NETIO_STATUS status = ConvertInterfaceLuidToIndex(&luid, &index); status != NO_ERROR) {
    return abandon(win32Error("ConvertInterfaceLuidToIndex", status));
  }
  session = api.startSession(adapter, kRingCapacity);
  if (session == nullptr) return abandon(win32Error("WintunStartSession", GetLastError()));
  // The session owns its event and closes it at the end; the object handle closes a duplicate instead.
  HANDLE readEvent = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), api.getReadWaitEvent(session), GetCurrentProcess(), &readEvent, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    return abandon(win32Error("DuplicateHandle of the read event", GetLastError()));
  }
  return std::make_unique<WintunDevice>(io, api, adapter, session, readEvent, std::move(options.name),
                                        options.mtu, luid, index);
}

}  // namespace velmo::tun
