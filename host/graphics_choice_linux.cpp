#include <cstdlib>
#include <system_error>

#include "host/graphics_choice.hpp"

namespace velmo::host {
namespace {

bool setAndNotOff(const std::optional<std::string>& value) {
  return value && !value->empty() && *value != "0" && *value != "false";
}

// A GPU that Mesa or NVIDIA's driver draws on: a DRM node, or NVIDIA's control device. Without one, Mesa's
// OpenGL is a software rasterizer.
bool hasGpu(const std::filesystem::path& devices) {
  std::error_code error;
  if (std::filesystem::exists(devices / "nvidiactl", error)) return true;
  for (const auto& entry : std::filesystem::directory_iterator(devices / "dri", error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("renderD") || name.starts_with("card")) return true;
  }
  return false;
}

}  // namespace

bool preferSoftwareRenderer(const GraphicsSystem& system) {
  if (setAndNotOff(system.variable("QT_QUICK_BACKEND")) || setAndNotOff(system.variable("QSG_RHI_BACKEND")))
    return false;
  // Mesa told to rasterize in software, whatever the hardware.
  if (setAndNotOff(system.variable("LIBGL_ALWAYS_SOFTWARE"))) return true;
  const std::optional<std::string> gallium = system.variable("GALLIUM_DRIVER");
  if (gallium == "llvmpipe" || gallium == "softpipe") return true;
  return !hasGpu(system.devices);
}

bool preferSoftwareRenderer() {
  return preferSoftwareRenderer(GraphicsSystem{[](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }});
}

}  // namespace velmo::host
