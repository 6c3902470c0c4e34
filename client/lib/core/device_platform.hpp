#pragma once
// How this computer presents itself when it registers as a device of the account.

namespace velmo::client {

// The device name given at registration ("Windows", "Linux").
[[nodiscard]] const char* deviceName();
// The "platform" value of the registration request ("windows", "linux").
[[nodiscard]] const char* devicePlatform();

}  // namespace velmo::client
