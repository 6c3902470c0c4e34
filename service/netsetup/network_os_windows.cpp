// Routes, addresses, interface rows, DNS servers and route notifications through the IP Helper API.

#include "service/netsetup/iphlpapi_missing_windows.hpp"
// The IP Helper headers above must come before any other Windows header.

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <system_error>
#include <vector>

#include "common/win32_error.hpp"
#include "service/netsetup/network_os.hpp"
#include "service/netsetup/text.hpp"

namespace velmo::netsetup {
namespace {

// Backs the NetworkOs interface with Windows IP Helper calls. Interfaces are identified by LUID
// throughout; small helpers turn the project's addresses and ids into the system's structures, and
// the class methods fill or read a row and hand it to the system. WindowsNetworkOs has no fields
// of its own, so what it changes lives in Windows tables and, where the DNS settings call is
// unavailable, in the registry. Route changes come back through a watch object that holds the
// handler and is registered with the system by its own address.
ADDRESS_FAMILY addressFamily(IpFamily family) { return family == IpFamily::v4 ? AF_INET : AF_INET6; }

// Address bytes are in network order on both sides, so they are copied unchanged. The port and the
// IPv6 scope id stay zero; a zone on the address is not carried over.
SOCKADDR_INET toSockaddr(const IpAddress& address) {
  SOCKADDR_INET result{};
  if (address.isV4()) {
    result.Ipv4.sin_family = AF_INET;
    std::memcpy(&result.Ipv4.sin_addr, address.bytes().data(), 4);
  } else {
    result.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&result.Ipv6.sin6_addr, address.bytes().data(), 16);
  }
  return result;
}

// The all-zero address of the family. As a prefix with length 0 it matches every destination, and
// as a next hop it means on-link, with no gateway.
SOCKADDR_INET unspecified(IpFamily family) {
  return toSockaddr(family == IpFamily::v4 ? IpAddress() : IpAddress::v6({}));
}

// Any family other than AF_INET is read as IPv6, so callers must pass an address of one of the
// two. The scope id is not read, so the result has no zone.
IpAddress fromSockaddr(const SOCKADDR_INET& address) {
  if (address.si_family == AF_INET) {
    std::array<uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &address.Ipv4.sin_addr, 4);
    return IpAddress::v4(bytes);
  }
  std::array<uint8_t, 16> bytes;
  std::memcpy(bytes.data(), &address.Ipv6.sin6_addr, 16);
  return IpAddress::v6(bytes);
}

NET_LUID toLuid(InterfaceId id) {
  NET_LUID luid;
  luid.Value = id.value;
  return luid;
}

std::wstring widen(std::string_view text) { return std::wstring(text.begin(), text.end()); }  // ASCII only

std::string narrow(const wchar_t* text) {
  std::string result;
  for (; text && *text; ++text) result += *text < 0x80 ? static_cast<char>(*text) : '?';
  return result;
}

// Owns a table allocated by an IP Helper Get...Table call and frees it on every return path.
// References to its rows are valid only while the instance lives. Don't copy it: both copies would
// free the same table.
template <typename Table>
struct MibTable {
  Table* table = nullptr;
  ~MibTable() {
    if (table) FreeMibTable(table);
  }
};

// Adding and deleting both build their row here, because Windows finds the route to delete by
// interface, destination prefix and next hop; a difference between the two would leave the pinned
// route behind.
MIB_IPFORWARD_ROW2 hostRouteRow(const PinnedRoute& route) {
  MIB_IPFORWARD_ROW2 row;
  InitializeIpForwardEntry(&row);
  row.InterfaceLuid = toLuid(route.luid);
  row.DestinationPrefix.Prefix = toSockaddr(route.prefix.address);
  row.DestinationPrefix.PrefixLength = route.prefix.length;
  row.NextHop = toSockaddr(route.nextHop);
  // The route metric is an offset added to the interface's metric, so 0 leaves the interface
  // metric alone to decide the cost.
  row.Metric = 0;
  return row;
}

// Reads the settings of one interface for one family. When status is given it receives the raw
// system code on success and failure alike, for callers that must tell one failure from another.
Result<MIB_IPINTERFACE_ROW> interfaceRow(InterfaceId id, IpFamily family, DWORD* status = nullptr) {
  MIB_IPINTERFACE_ROW row;
  InitializeIpInterfaceEntry(&row);
  row.Family = addressFamily(family);
  row.InterfaceLuid = toLuid(id);
  DWORD result = GetIpInterfaceEntry(&row);
  if (status) *status = result;
  if (result != NO_ERROR) return fail(win32Error("GetIpInterfaceEntry", result));
  return row;
}

// A registration for route changes that lasts as long as the object. The system holds a raw
// pointer to it, so it must stay at one address; watchRoutes therefore puts it on the heap before
// calling start.
class WindowsRouteWatch final : public RouteWatch {
 public:
  explicit WindowsRouteWatch(RouteChangeHandler handler) : _handler(std::move(handler)) {}

  // Call once per object, since a second call would overwrite the only handle. AF_UNSPEC covers
  // both families, and FALSE asks for no initial notification, so the handler hears only of later
  // changes.
  Result<> start() {
    DWORD result = NotifyRouteChange2(AF_UNSPEC, &WindowsRouteWatch::onChange, this, FALSE, &_handle);
    if (result != NO_ERROR) return fail(win32Error("NotifyRouteChange2", result));
    return {};
  }

  // CancelMibChangeNotify2 returns only after a callback that is running has finished.
  ~WindowsRouteWatch() override {
    // Must not run inside the handler: the cancel would wait for the callback that is waiting for
    // it. The handle is null if start was never called, and then there is nothing to cancel.
    if (_handle) CancelMibChangeNotify2(_handle);
  }

 private:
  // Runs on a system thread, not on the one that called start, so the handler must do its own
  // locking.
  static VOID WINAPI onChange(PVOID context, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE) {
    auto* self = static_cast<WindowsRouteWatch*>(context);
    // Without a row there is no route to describe; the handler gets an empty value, which
    // NetworkSetup::onRouteChange ignores.
    if (!row) {
      self->_handler(std::nullopt);
      return;
    }
    // The row belongs to the system and lasts only for this call, so the needed values are copied
    // out of it.
    self->_handler(RouteChange{InterfaceId{row->InterfaceLuid.Value}, row->DestinationPrefix.PrefixLength});
  }

  RouteChangeHandler _handler;
  HANDLE _handle = nullptr;
};

class WindowsNetworkOs final : public NetworkOs {
 public:
  // Looks for an exact match with the adapter's friendly name. No match is a success with an empty
  // optional; only a failed listing is an error. NetworkSetup::waitAdapter keeps polling in both
  // cases.
  Result<std::optional<TunnelInterface>> findAdapter(std::string_view name) override {
    const std::wstring wanted = widen(name);
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    DWORD result = ERROR_BUFFER_OVERFLOW;
    // On overflow the call writes the size it needs into size, and the next pass grows the buffer
    // to that. The list can grow again between calls, hence several attempts, but a bounded
    // number. The starting value of result only lets the loop begin.
    for (int attempt = 0; attempt < 5 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
      buffer.resize(size);
      result = GetAdaptersAddresses(AF_UNSPEC,
                                    GAA_FLAG_INCLUDE_ALL_INTERFACES | GAA_FLAG_SKIP_ANYCAST |
                                        GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                    nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result == ERROR_NO_DATA) return std::optional<TunnelInterface>{};
    if (result != NO_ERROR) return fail(win32Error("GetAdaptersAddresses", result));
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next) {
      if (adapter->FriendlyName && wanted == adapter->FriendlyName) {
        return TunnelInterface{
            .name = narrow(adapter->FriendlyName), .index = adapter->IfIndex, .luid = adapter->Luid.Value};
      }
    }
    return std::optional<TunnelInterface>{};
  }

  // The LUID alone decides which interface is meant. Any index the caller passed is replaced by
  // the one Windows reports now, and a LUID that no interface has is an error here, before
  // anything is changed.
  Result<ResolvedTunnel> resolveTunnel(const TunnelInterface& tunnel) override {
    if (tunnel.luid == 0) return fail("LUID интерфейса не указан");
    NET_LUID luid;
    luid.Value = tunnel.luid;
    NET_IFINDEX index = 0;
    if (DWORD result = ConvertInterfaceLuidToIndex(&luid, &index); result != NO_ERROR) {
      return fail(win32Error(concat("ConvertInterfaceLuidToIndex ", tunnel.luid), result));
    }
    TunnelInterface complete = tunnel;
    complete.index = index;
    return ResolvedTunnel{complete, InterfaceId{tunnel.luid}};
  }

  Result<std::vector<RouteRow>> routeTable(IpFamily family) override {
    MibTable<MIB_IPFORWARD_TABLE2> table;
    if (DWORD result = GetIpForwardTable2(addressFamily(family), &table.table); result != NO_ERROR) {
      return fail(win32Error("GetIpForwardTable2", result));
    }
    std::vector<RouteRow> rows;
    for (ULONG i = 0; i < table.table->NumEntries; ++i) {
      const MIB_IPFORWARD_ROW2& route = table.table->Table[i];
      RouteRow row;
      row.luid = InterfaceId{route.InterfaceLuid.Value};
      row.prefixLength = route.DestinationPrefix.PrefixLength;
      row.nextHop = fromSockaddr(route.NextHop);
      row.loopback = route.Loopback;
      // Only default routes need their interface's metric; reading it for every row would be slow.
      if (row.prefixLength == 0) {
        // The cost of a default route is the sum of both metrics: a route metric of 5 on an
        // interface with metric 25 gives 30. If the interface can't be read, the route is still
        // listed and its cost keeps its initial value.
        if (auto ipInterface = interfaceRow(row.luid, family)) {
          row.cost = static_cast<uint32_t>(route.Metric + ipInterface->Metric);
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  // An existing route is reported apart from a new one, so the caller can tell whether this call
  // created it.
  Result<RouteAdded> addHostRoute(const PinnedRoute& route) override {
    MIB_IPFORWARD_ROW2 row = hostRouteRow(route);
    DWORD result = CreateIpForwardEntry2(&row);
    if (result == ERROR_OBJECT_ALREADY_EXISTS) return RouteAdded::alreadyExisted;
    if (result != NO_ERROR)
      return fail(win32Error(concat("CreateIpForwardEntry2 ", route.prefix.toString()), result));
    return RouteAdded::added;
  }

  Result<> deleteHostRoute(const PinnedRoute& route) override {
    MIB_IPFORWARD_ROW2 row = hostRouteRow(route);
    DWORD result = DeleteIpForwardEntry2(&row);
    // A route that is already gone counts as deleted, so teardown can be repeated or follow the
    // adapter's removal.
    if (result != NO_ERROR && result != ERROR_NOT_FOUND) {
      return fail(win32Error(concat("DeleteIpForwardEntry2 ", route.prefix.toString()), result));
    }
    return {};
  }

  // Only a missing IPv6 row means "no such family". A missing IPv4 row, or any other failure, is
  // returned as an error.
  Result<bool> hasFamily(InterfaceId tunnel, IpFamily family) override {
    DWORD status = NO_ERROR;
    auto row = interfaceRow(tunnel, family, &status);
    if (!row && family == IpFamily::v6 && status == ERROR_NOT_FOUND) return false;
    if (!row) return fail(std::move(row).error());
    return true;
  }

  // Replaces the tunnel's addresses of one family: removes all present ones, then adds the given
  // ones. An empty span just clears them. The steps are separate system calls, so an error part
  // way leaves those already made in force.
  Result<> setAddresses(InterfaceId tunnel, IpFamily family, std::span<const IpPrefix> prefixes) override {
    MibTable<MIB_UNICASTIPADDRESS_TABLE> table;
    if (DWORD result = GetUnicastIpAddressTable(addressFamily(family), &table.table); result != NO_ERROR) {
      return fail(win32Error("GetUnicastIpAddressTable", result));
    }
    for (ULONG i = 0; i < table.table->NumEntries; ++i) {
      MIB_UNICASTIPADDRESS_ROW& row = table.table->Table[i];
      // The table covers every interface of the machine; without this check other adapters would
      // lose their addresses.
      if (row.InterfaceLuid.Value != tunnel.value) continue;
      if (DWORD result = DeleteUnicastIpAddressEntry(&row); result != NO_ERROR && result != ERROR_NOT_FOUND) {
        return fail(win32Error("DeleteUnicastIpAddressEntry", result));
      }
    }
    for (const IpPrefix& prefix : prefixes) {
      MIB_UNICASTIPADDRESS_ROW row;
      InitializeUnicastIpAddressEntry(&row);
      row.InterfaceLuid = toLuid(tunnel);
      row.Address = toSockaddr(prefix.address);
      row.OnLinkPrefixLength = prefix.length;
      // Marks the address as ready at once; otherwise it could stay tentative, and unusable as a
      // source, until duplicate detection ends.
      row.DadState = IpDadStatePreferred;
      DWORD result = CreateUnicastIpAddressEntry(&row);
      if (result != NO_ERROR && result != ERROR_OBJECT_ALREADY_EXISTS) {
        return fail(win32Error(concat("CreateUnicastIpAddressEntry ", prefix.toString()), result));
      }
    }
    return {};
  }

  // Removes every route of the family on the tunnel, not only an old default one, and then adds a
  // single on-link default route. Routes Windows made for the tunnel's addresses go too if they
  // are in the table by then.
  Result<> setDefaultRoute(InterfaceId tunnel, IpFamily family) override {
    MibTable<MIB_IPFORWARD_TABLE2> table;
    if (DWORD result = GetIpForwardTable2(addressFamily(family), &table.table); result != NO_ERROR) {
      return fail(win32Error("GetIpForwardTable2", result));
    }
    for (ULONG i = 0; i < table.table->NumEntries; ++i) {
      MIB_IPFORWARD_ROW2& row = table.table->Table[i];
      if (row.InterfaceLuid.Value != tunnel.value) continue;
      if (DWORD result = DeleteIpForwardEntry2(&row); result != NO_ERROR && result != ERROR_NOT_FOUND) {
        return fail(win32Error("DeleteIpForwardEntry2", result));
      }
    }
    MIB_IPFORWARD_ROW2 row;
    InitializeIpForwardEntry(&row);
    row.InterfaceLuid = toLuid(tunnel);
    row.DestinationPrefix.Prefix = unspecified(family);
    row.DestinationPrefix.PrefixLength = 0;
    row.NextHop = unspecified(family);
    row.Metric = 0;
    DWORD result = CreateIpForwardEntry2(&row);
    if (result != NO_ERROR && result != ERROR_OBJECT_ALREADY_EXISTS) {
      return fail(win32Error("CreateIpForwardEntry2 default", result));
    }
    return {};
  }

  // Reads the current row, changes some fields and writes it back, so settings not named here keep
  // their values.
  Result<> setInterfaceParameters(InterfaceId tunnel, IpFamily family, int mtu) override {
    auto row = interfaceRow(tunnel, family);
    if (!row) return fail(std::move(row).error());
    // With router discovery and the two autoconfiguration flags off, addresses and routes on the
    // tunnel come from this code rather than from router advertisements or DHCP.
    row->RouterDiscoveryBehavior = RouterDiscoveryDisabled;
    row->DadTransmits = 0;
    row->ManagedAddressConfigurationSupported = FALSE;
    row->OtherStatefulConfigurationSupported = FALSE;
    // An mtu of 0 keeps the interface's present value.
    if (mtu > 0) row->NlMtu = static_cast<ULONG>(mtu);
    // Automatic metric must be off for the fixed one to hold. Together with the route metric 0 in
    // setDefaultRoute this gives a cost of 0, below that of a physical default route with, say, 0
    // + 25.
    row->UseAutomaticMetric = FALSE;
    row->Metric = 0;
    // SetIpInterfaceEntry refuses an IPv4 row whose SitePrefixLength is not 0, which Get may return.
    if (family == IpFamily::v4) row->SitePrefixLength = 0;
    if (DWORD result = SetIpInterfaceEntry(&*row); result != NO_ERROR) {
      return fail(win32Error("SetIpInterfaceEntry", result));
    }
    return {};
  }

  // Sets the tunnel's servers for one family as one comma-separated list, through the settings
  // call if the system has it and otherwise through the registry. An empty span writes an empty
  // list, which clears earlier servers.
  Result<> setDnsServers(InterfaceId tunnel, IpFamily family, std::span<const IpAddress> servers) override {
    NET_LUID luid = toLuid(tunnel);
    GUID guid;
    if (DWORD result = ConvertInterfaceLuidToGuid(&luid, &guid); result != NO_ERROR) {
      return fail(win32Error("ConvertInterfaceLuidToGuid", result));
    }
    std::wstring list;
    for (const IpAddress& server : servers) {
      if (!list.empty()) list += L',';
      // The zone is dropped, so only the plain address reaches the list.
      list += widen(server.withoutZone().toString());
    }
    if (auto setDns = setInterfaceDnsSettings()) {
      std::wstring noSearchList;
      DNS_INTERFACE_SETTINGS settings{};
      settings.Version = DNS_INTERFACE_SETTINGS_VERSION1;
      // Only fields whose flag is set are applied, so the search list needs its flag even though
      // it is empty. The IPv6 flag picks which family's settings are written; without it they are
      // the IPv4 ones.
      settings.Flags =
          DNS_SETTING_NAMESERVER | DNS_SETTING_SEARCHLIST | (family == IpFamily::v6 ? DNS_SETTING_IPV6 : 0);
      // The structure takes non-const pointers and owns nothing, so both strings must outlive the
      // call below.
      settings.NameServer = list.data();
      settings.SearchList = noSearchList.data();
      if (DWORD result = setDns(guid, &settings); result != NO_ERROR) {
        return fail(win32Error("SetInterfaceDnsSettings", result));
      }
      return {};
    }
    return writeDnsRegistry(guid, family, list);
  }

  // Nothing to put back: setDnsServers writes only the tunnel interface's own entries.
  void restoreDns() override {}

  // The adapter's addresses, routes and DNS servers go with the Wintun adapter. Windows keeps no mark on
  // a route that would tell an earlier run's pinned route from the user's own, so it is left to the next
  // pin of that node, which adopts it and removes it at teardown.
  std::vector<std::string> removeLeftovers(std::string_view) override { return {}; }

  Result<std::unique_ptr<RouteWatch>> watchRoutes(RouteChangeHandler handler) override {
    auto watch = std::make_unique<WindowsRouteWatch>(std::move(handler));
    if (auto started = watch->start(); !started) return fail(std::move(started).error());
    return std::unique_ptr<RouteWatch>(std::move(watch));
  }

 private:
  // iphlpapi.dll is loaded already: the process links against it.
  static SetInterfaceDnsSettingsFunction setInterfaceDnsSettings() {
    // Looked up once, on first use, and kept for the life of the process. A null result is kept as
    // well, and setDnsServers then takes the registry path.
    static const SetInterfaceDnsSettingsFunction function = [] {
      HMODULE module = GetModuleHandleW(L"iphlpapi.dll");
      return module ? reinterpret_cast<SetInterfaceDnsSettingsFunction>(
                          reinterpret_cast<void*>(GetProcAddress(module, "SetInterfaceDnsSettings")))
                    : nullptr;
    }();
    return function;
  }

  // Windows 10 before 2004: the per-interface NameServer value that the DNS client reads.
  static Result<> writeDnsRegistry(const GUID& guid, IpFamily family, const std::wstring& list) {
    // The text takes 38 characters, 32 digits with 4 hyphens and 2 braces, plus the terminator, so
    // 40 is enough. The first two bytes of Data4 form the fourth group and the other six the last.
    wchar_t guidText[40];
    // Formatted here rather than by StringFromGUID2, which would pull in ole32 for one call.
    const unsigned char* tail = guid.Data4;
    swprintf(guidText, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
             static_cast<unsigned long>(guid.Data1), unsigned{guid.Data2}, unsigned{guid.Data3},
             unsigned{tail[0]}, unsigned{tail[1]}, unsigned{tail[2]}, unsigned{tail[3]}, unsigned{tail[4]},
             unsigned{tail[5]}, unsigned{tail[6]}, unsigned{tail[7]});
    std::wstring path = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") +
                        (family == IpFamily::v4 ? L"Tcpip" : L"Tcpip6") + L"\\Parameters\\Interfaces\\" +
                        guidText;
    HKEY key = nullptr;
    if (LSTATUS result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key);
        result != ERROR_SUCCESS) {
      return fail(win32Error("RegOpenKeyExW Tcpip interface", static_cast<DWORD>(result)));
    }
    const std::wstring empty;
    // The size is in bytes and includes the terminator: a list of 7 characters is stored as (7 +
    // 1) * 2 = 16 bytes.
    LSTATUS result =
        RegSetValueExW(key, L"NameServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(list.c_str()),
                       static_cast<DWORD>((list.size() + 1) * sizeof(wchar_t)));
    // The second value is written only if the first succeeded, and result keeps the first failure.
    // It is checked after the key is closed, so the handle is released either way.
    if (result == ERROR_SUCCESS) {
      result = RegSetValueExW(key, L"SearchList", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty.c_str()),
                              sizeof(wchar_t));
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
      return fail(win32Error("RegSetValueExW NameServer", static_cast<DWORD>(result)));
    return {};
  }
};

}  // namespace

std::unique_ptr<NetworkOs> makeSystemNetworkOs() { return std::make_unique<WindowsNetworkOs>(); }

}  // namespace velmo::netsetup
