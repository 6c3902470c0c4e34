#pragma once
#include "common/result.hpp"
#include "tun/wintun_api.hpp"

namespace velmo::tun {

// The entry points of wintun.dll, resolved once per process and kept for its life.
struct WintunLibrary {
  WINTUN_CREATE_ADAPTER_FUNC* createAdapter = nullptr;
  WINTUN_CLOSE_ADAPTER_FUNC* closeAdapter = nullptr;
  WINTUN_GET_ADAPTER_LUID_FUNC* getAdapterLuid = nullptr;
  WINTUN_SET_LOGGER_FUNC* setLogger = nullptr;
  WINTUN_START_SESSION_FUNC* startSession = nullptr;
  WINTUN_END_SESSION_FUNC* endSession = nullptr;
  WINTUN_GET_READ_WAIT_EVENT_FUNC* getReadWaitEvent = nullptr;
  WINTUN_RECEIVE_PACKET_FUNC* receivePacket = nullptr;
  WINTUN_RELEASE_RECEIVE_PACKET_FUNC* releaseReceivePacket = nullptr;
  WINTUN_ALLOCATE_SEND_PACKET_FUNC* allocateSendPacket = nullptr;
  WINTUN_SEND_PACKET_FUNC* sendPacket = nullptr;
};

// Loads wintun.dll from the program's own folder or System32 only, never from the search path, so a
// planted DLL in the working directory cannot run as LocalSystem. Wintun's warnings and errors go to
// standard error with the prefix "wintun: " (seen in debug mode).
[[nodiscard]] Result<const WintunLibrary*> wintunLibrary();

}  // namespace velmo::tun
