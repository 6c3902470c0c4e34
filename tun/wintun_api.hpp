#pragma once
// The Wintun API as wintun.dll exports it (Wintun 0.14, from its published wintun.h). We load the DLL at
// run time and ship no Wintun header, so the function types are declared here, letter for letter as
// the library defines them; only the functions this program calls are listed.

#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2ipdef.h>

extern "C" {

typedef struct _WINTUN_ADAPTER* WINTUN_ADAPTER_HANDLE;
typedef struct _TUN_SESSION* WINTUN_SESSION_HANDLE;

typedef enum {
  WINTUN_LOG_INFO,
  WINTUN_LOG_WARN,
  WINTUN_LOG_ERR,
} WINTUN_LOGGER_LEVEL;

typedef VOID(CALLBACK* WINTUN_LOGGER_CALLBACK)(WINTUN_LOGGER_LEVEL Level, DWORD64 Timestamp, LPCWSTR Message);

// Returns NULL on failure, with the reason in GetLastError().
typedef WINTUN_ADAPTER_HANDLE(WINAPI WINTUN_CREATE_ADAPTER_FUNC)(LPCWSTR Name, LPCWSTR TunnelType,
                                                                 const GUID* RequestedGUID);
// Also removes an adapter that WintunCreateAdapter made.
typedef VOID(WINAPI WINTUN_CLOSE_ADAPTER_FUNC)(WINTUN_ADAPTER_HANDLE Adapter);
typedef VOID(WINAPI WINTUN_GET_ADAPTER_LUID_FUNC)(WINTUN_ADAPTER_HANDLE Adapter, NET_LUID* Luid);
typedef VOID(WINAPI WINTUN_SET_LOGGER_FUNC)(WINTUN_LOGGER_CALLBACK NewLogger);

typedef WINTUN_SESSION_HANDLE(WINAPI WINTUN_START_SESSION_FUNC)(WINTUN_ADAPTER_HANDLE Adapter,
                                                                DWORD Capacity);
typedef VOID(WINAPI WINTUN_END_SESSION_FUNC)(WINTUN_SESSION_HANDLE Session);
// The session owns the event: it must not be closed.
typedef HANDLE(WINAPI WINTUN_GET_READ_WAIT_EVENT_FUNC)(WINTUN_SESSION_HANDLE Session);
// NULL with ERROR_NO_MORE_ITEMS (ring empty), ERROR_HANDLE_EOF (adapter going away) or ERROR_INVALID_DATA.
typedef BYTE*(WINAPI WINTUN_RECEIVE_PACKET_FUNC)(WINTUN_SESSION_HANDLE Session, DWORD* PacketSize);
typedef VOID(WINAPI WINTUN_RELEASE_RECEIVE_PACKET_FUNC)(WINTUN_SESSION_HANDLE Session, const BYTE* Packet);
// NULL with ERROR_HANDLE_EOF or ERROR_BUFFER_OVERFLOW (ring full).
typedef BYTE*(WINAPI WINTUN_ALLOCATE_SEND_PACKET_FUNC)(WINTUN_SESSION_HANDLE Session, DWORD PacketSize);
typedef VOID(WINAPI WINTUN_SEND_PACKET_FUNC)(WINTUN_SESSION_HANDLE Session, const BYTE* Packet);

}  // extern "C"

namespace velmo::tun {

inline constexpr DWORD kWintunMinRingCapacity = 0x20000;    // 128 KiB
inline constexpr DWORD kWintunMaxRingCapacity = 0x4000000;  // 64 MiB
inline constexpr DWORD kWintunMaxIpPacketSize = 0xFFFF;

}  // namespace velmo::tun
