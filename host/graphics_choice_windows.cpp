#include "host/graphics_choice.hpp"

namespace velmo::host {

// Direct3D 11 draws on the GPU, or on WARP without one, and Qt chooses it by default.
bool preferSoftwareRenderer(const GraphicsSystem&) { return false; }
bool preferSoftwareRenderer() { return false; }

}  // namespace velmo::host
