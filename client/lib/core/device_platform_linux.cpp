/*
 * Supplies the fixed Linux strings for the device name and platform.
 */
#include "client/lib/core/device_platform.hpp"

namespace velmo::client {

const char* deviceName() { return "Linux"; }
const char* devicePlatform() { return "linux"; }

}  // namespace velmo::client
