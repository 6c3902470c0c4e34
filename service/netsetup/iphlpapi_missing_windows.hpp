#pragma once
// Declarations the MinGW-w64 10 headers of Debian 12 lack: per-interface DNS settings arrived with the
// Windows 10 2004 SDK (netioapi.h). Values from Microsoft's documentation of DNS_INTERFACE_SETTINGS and
// SetInterfaceDnsSettings. The function itself is looked up at run time, because Windows 10 before 2004
// does not export it (the setup then writes the interface's NameServer registry value instead).

// The IP Helper headers only compile in this order.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#ifndef DNS_INTERFACE_SETTINGS_VERSION1
#define DNS_INTERFACE_SETTINGS_VERSION1 0x0001
#define DNS_SETTING_IPV6 0x0001
#define DNS_SETTING_NAMESERVER 0x0002
#define DNS_SETTING_SEARCHLIST 0x0004

typedef struct _DNS_INTERFACE_SETTINGS {
  ULONG Version;
  ULONG64 Flags;
  PWSTR Domain;
  PWSTR NameServer;
  PWSTR SearchList;
  ULONG RegistrationEnabled;
  ULONG RegisterAdapterName;
  ULONG EnableLLMNR;
  ULONG QueryAdapterName;
  PWSTR ProfileNameServer;
} DNS_INTERFACE_SETTINGS;
#endif

namespace velmo::netsetup {

// NETIO_STATUS WINAPI SetInterfaceDnsSettings(GUID Interface, const DNS_INTERFACE_SETTINGS* Settings);
using SetInterfaceDnsSettingsFunction = DWORD(WINAPI*)(GUID, const DNS_INTERFACE_SETTINGS*);

}  // namespace velmo::netsetup
