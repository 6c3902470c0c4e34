#pragma once
// Whether Qt Quick draws with its software renderer rather than the graphics API Qt would pick. The
// client's screens are flat 2D (cards, text, a glow and a pulse), and where OpenGL is only a software
// rasterizer (Mesa's llvmpipe on a machine without a GPU) the software renderer draws them faster, with
// half the memory and a fraction of the processor time. Windows keeps Qt's default (Direct3D 11, which has
// WARP when there is no GPU).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmo::host {

struct GraphicsSystem {
  // An environment variable, none when unset.
  std::function<std::optional<std::string>(const char* name)> variable;
  std::filesystem::path devices = "/dev";
};

// False when the user chose a renderer (QT_QUICK_BACKEND or QSG_RHI_BACKEND), which Qt then applies.
[[nodiscard]] bool preferSoftwareRenderer(const GraphicsSystem& system);
// The same for this process's environment and devices.
[[nodiscard]] bool preferSoftwareRenderer();

}  // namespace velmo::host
