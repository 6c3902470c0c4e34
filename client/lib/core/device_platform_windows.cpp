/*
 * Supplies the fixed Windows strings for the device name and platform.
 */
#include "client/lib/core/device_platform.hpp"

namespace velmo::client {

const char* deviceName() { return "Windows"; }
const char* devicePlatform() { return "windows"; }

}  // namespace velmo::client
